// The platform.conf that `platformctl init` writes: every setting the README
// documents is there, commented out with the default the README gives.

#include "platform/tests/ctl/CtlRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

struct DocumentedSetting {
    std::string name;
    std::string defaultValue; // as the README's table gives it; "-" for none
};

// The rows of the README's "| Setting | Default | Meaning |" tables. A row
// may name several settings that share a default.
std::vector<DocumentedSetting> ReadmeSettings() {
    std::ifstream in(KV_SOURCE_DIR "/README.md");
    std::vector<DocumentedSetting> settings;
    bool inTable = false;
    const std::regex row(R"(^\| ([^|]+) \| ([^|]+) \|)");
    const std::regex name("`([^`]+)`");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| Setting | Default |", 0) == 0) {
            inTable = true;
            continue;
        }
        if (line.empty() || line[0] != '|') {
            inTable = false;
        }
        std::smatch cells;
        if (!inTable || line.rfind("|---", 0) == 0 || !std::regex_search(line, cells, row)) {
            continue;
        }
        std::string value = cells[2].str();
        if (value.size() > 2 && value.front() == '`' && value.back() == '`') {
            value = value.substr(1, value.size() - 2);
        }
        const std::string names = cells[1].str();
        for (std::sregex_iterator it(names.begin(), names.end(), name), end; it != end; ++it) {
            settings.push_back({(*it)[1].str(), value});
        }
    }
    return settings;
}

TEST(InitSettingsTest, EveryDocumentedSettingIsWrittenCommentedOutWithItsDefault) {
    const std::vector<DocumentedSetting> documented = ReadmeSettings();
    std::set<std::string> names;
    for (const DocumentedSetting& setting : documented) {
        names.insert(setting.name);
    }
    // The tables this test reads are the ones an administrator reads.
    for (const char* known : {"admin_groups", "systemroot", "ssh_identity", "remote_cache_ms",
                              "desktop.data", "desktop.config"}) {
        ASSERT_EQ(names.count(known), 1u) << known << " is not in the README's tables";
    }

    const std::string root = testsupport::MakeTestFolder("kv-initconf");
    const CtlResult init = RunCtl({"--root", root, "init", "--computer", "CONFBOX"});
    ASSERT_EQ(init.exitCode, 0) << init.err;
    std::ifstream in(root + "/platform.conf");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    testsupport::RemoveTestFolder(root);

    // Nothing is set: a fresh computer runs on the defaults.
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.empty() || line[0] == '#') << line;
    }
    for (const DocumentedSetting& setting : documented) {
        SCOPED_TRACE(setting.name);
        // drive.X and task_env.NAME stand for one setting per letter or name;
        // their line is an example.
        const std::size_t dot = setting.name.find('.');
        const bool pattern = setting.name == "drive.X" || setting.name == "task_env.NAME";
        const std::string prefix =
            "#" + (pattern ? setting.name.substr(0, dot + 1) : setting.name + "=");
        const std::string expected =
            "#" + setting.name + "=" + (setting.defaultValue == "-" ? "" : setting.defaultValue);
        bool found = false;
        for (const std::string& line : lines) {
            if (line.rfind(prefix, 0) == 0) {
                found = true;
                if (!pattern) {
                    EXPECT_EQ(line, expected);
                }
            }
        }
        EXPECT_TRUE(found) << "no line " << prefix;
    }
}

} // namespace
