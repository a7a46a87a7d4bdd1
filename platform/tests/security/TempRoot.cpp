#include "TempRoot.h"

#include "platform/common/Text.h"
#include "platform/root/Root.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace securitytest {

namespace {

std::string MakeTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kvsec.XXXXXX").string();
    return mkdtemp(pattern.data()) != nullptr ? std::string(pattern) : std::string();
}

} // namespace

TempRoot::TempRoot(const std::string& settings) {
    m_path = MakeTempFolder();
    m_computerName = platform::FromUtf8("KVSEC" + std::to_string(getpid()));
    if (m_path.empty()) {
        return;
    }
    platform::Root::Use(m_path);
    m_ok = platform::Succeeded(platform::Root::Initialise(m_path, m_computerName));
    if (!settings.empty()) {
        AddSetting(settings);
    }
}

void TempRoot::AddSetting(const std::string& line) {
    // The temporary stream closes when the statement ends, so the line is in the file on return.
    std::ofstream(m_path + "/platform.conf", std::ios::app) << line << "\n";
}

TempRoot::~TempRoot() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

TempDir::TempDir() : m_path(MakeTempFolder()) {}

TempDir::~TempDir() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

} // namespace securitytest
