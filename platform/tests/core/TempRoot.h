#pragma once

#include "platform/root/Root.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

namespace platform {
// Failed expectations name the status by its number.
inline void PrintTo(Status s, std::ostream* os) {
    *os << "Status(" << Code(s) << ")";
}
} // namespace platform

// A small computer for one test: a fresh platform root in a temporary folder,
// initialised and made the process's root for the test's lifetime.
class TempRoot {
public:
    explicit TempRoot(const std::u16string& computerName = u"TESTPC", bool initialise = true) {
        const char* previous = std::getenv("PLATFORM_ROOT");
        m_previous = previous != nullptr ? previous : "";
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-root-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
        platform::Root::Use(m_path);
        if (initialise) {
            m_status = platform::Root::Initialise(m_path, computerName);
        }
    }
    ~TempRoot() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        if (m_previous.empty()) {
            unsetenv("PLATFORM_ROOT");
        } else {
            platform::Root::Use(m_previous);
        }
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& Path() const { return m_path; }
    platform::Status InitStatus() const { return m_status; }

private:
    std::string m_path;
    std::string m_previous;
    platform::Status m_status = platform::Status::Success;
};
