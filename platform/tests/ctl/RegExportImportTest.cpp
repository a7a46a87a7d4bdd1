// platformctl reg export and import as an administrator uses them: a subtree
// goes out as a file and comes back the same, in either encoding; a file
// with an error is refused with its place and changes nothing.
#include "platform/tests/ctl/CtlRunner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

class RegExportImportTest : public ::testing::Test {
protected:
    RegExportImportTest() { m_root = testsupport::MakeTestFolder("kv-regfile"); }
    ~RegExportImportTest() override {
        testsupport::RemoveTestFolder(m_root);
    }
    void SetUp() override {
        ASSERT_EQ(Ctl({"init", "--computer", "TESTBOX"}).exitCode, 0);
        const std::vector<std::vector<std::string>> adds = {
            {"SOFTWARE\\Tree", "--value", "", "--data", "default"},
            {"SOFTWARE\\Tree\\Sub", "--value", "q\"u\\ote", "--data", "sch\xc3\xb6n \\ \"x\""},
            {"SOFTWARE\\Tree\\Sub", "--value", "n", "--type", "REG_DWORD", "--data", "10"},
            {"SOFTWARE\\Tree\\Sub\\Deeper", "--value", "e", "--type", "REG_EXPAND_SZ", "--data",
             "%SystemRoot%"},
            {"SOFTWARE\\Tree\\Bin", "--value", "b", "--type", "REG_BINARY", "--data", "00ff10"},
        };
        for (auto args : adds) {
            args.insert(args.begin(), {"reg", "add"});
            ASSERT_EQ(Ctl(args).exitCode, 0) << Ctl(args).err;
        }
    }
    CtlResult Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", m_root});
        return RunCtl(args);
    }
    std::string Read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Write(const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    }
    // The subtree as `reg export` shows it in UTF-8.
    std::string Tree() { return Ctl({"reg", "export", "HKLM\\SOFTWARE\\Tree", "-", "--utf8"}).out; }

    std::string m_root;
};

TEST_F(RegExportImportTest, AnExportImportsBackToTheSameTree) {
    const std::string before = Tree();
    ASSERT_NE(before.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Sub\\Deeper]"), std::string::npos);
    for (bool utf8 : {false, true}) {
        const std::string file = m_root + (utf8 ? "/tree8.reg" : "/tree16.reg");
        std::vector<std::string> args = {"reg", "export", "HKLM\\SOFTWARE\\Tree", file};
        if (utf8) {
            args.push_back("--utf8");
        }
        const CtlResult exported = Ctl(args);
        ASSERT_EQ(exported.exitCode, 0) << exported.err;
        const std::string bytes = Read(file);
        // UTF-16LE with its mark unless asked otherwise.
        EXPECT_EQ(bytes.substr(0, 2) == "\xFF\xFE", !utf8);
        // Without the delete, an import that did nothing would still leave a matching tree.
        ASSERT_EQ(Ctl({"reg", "delete", "SOFTWARE\\Tree"}).exitCode, 0);
        const CtlResult imported = Ctl({"reg", "import", file});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_EQ(Tree(), before);
    }
}

TEST_F(RegExportImportTest, AFileWithAnErrorChangesNothing) {
    const std::string before = Tree();
    const std::string file = m_root + "/bad.reg";
    // The deletion of Sub and the value "new" are both valid and come before the error, so an
    // import that applied lines as it read them would change the tree.
    Write(file, "Windows Registry Editor Version 5.00\r\n\r\n"
                "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Sub]\r\n\r\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree]\r\n"
                "\"new\"=dword:00000001\r\n"
                "\"broken\"=hex:01,zz\r\n");
    const CtlResult result = Ctl({"reg", "import", file});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_NE(result.err.find(file + ":7:17:"), std::string::npos) << result.err;
    EXPECT_EQ(Tree(), before);
}

TEST_F(RegExportImportTest, BadUsageAndMissingThingsAreTold) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // Exit code 2 stands for a command line that is incomplete or has an unknown option, 1 for a
    // well-formed command whose key, folder or file is missing.
    const Case cases[] = {
        {{"reg", "export", "HKLM\\SOFTWARE\\Tree"}, 2},
        {{"reg", "export", "HKLM\\SOFTWARE\\Tree", "x.reg", "--bad"}, 2},
        {{"reg", "export", "HKLM\\SOFTWARE\\Missing", m_root + "/m.reg"}, 1},
        {{"reg", "export", "HKLM\\SOFTWARE\\Tree", m_root + "/no/such/folder.reg"}, 1},
        {{"reg", "import"}, 2},
        {{"reg", "import", m_root + "/missing.reg"}, 1},
    };
    for (const Case& c : cases) {
        const CtlResult result = Ctl(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.args.back() << ": " << result.err;
        EXPECT_EQ(result.err.find("platformctl reg: "), 0u) << result.err;
    }
}

} // namespace
