#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace securitytest {

// A Unix group made for one test, removed when the object goes.
class TestGroup {
public:
    static std::unique_ptr<TestGroup> Create();
    ~TestGroup();
    const std::string& Name() const { return m_name; }
    uint32_t Gid() const { return m_gid; }

private:
    std::string m_name;
    uint32_t m_gid = 0;
};

// A passwd account with a fresh random password, made for one test and
// removed when the object goes, so a failing test leaves nothing behind.
struct TestAccountOptions {
    std::string primaryGroup; // empty: the system's default group
    std::vector<std::string> supplementaryGroups;
    std::string gecos;
};

class TestAccount {
public:
    static std::unique_ptr<TestAccount> Create(const TestAccountOptions& options = {});
    ~TestAccount();
    const std::string& Name() const { return m_name; }
    const std::string& Password() const { return m_password; }
    uint32_t Uid() const { return m_uid; }
    uint32_t Gid() const { return m_gid; }

private:
    std::string m_name;
    std::string m_password;
    uint32_t m_uid = 0;
    uint32_t m_gid = 0;
};

} // namespace securitytest
