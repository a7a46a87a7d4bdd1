#pragma once

#include <string>

namespace securitytest {

// A small computer of its own for one test: a platform root in a fresh
// temporary folder, used by this process, with the given platform.conf
// lines appended. Removed when the object goes.
class TempRoot {
public:
    explicit TempRoot(const std::string& settings = {});
    ~TempRoot();
    bool Ok() const { return m_ok; }
    const std::string& Path() const { return m_path; }
    const std::u16string& ComputerName() const { return m_computerName; }
    void AddSetting(const std::string& line);

private:
    std::string m_path;
    std::u16string m_computerName;
    bool m_ok = false;
};

// A temporary folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace securitytest
