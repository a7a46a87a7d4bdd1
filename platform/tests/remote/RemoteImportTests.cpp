// platformctl reg import --computer: the file goes to the other computer's
// registry as one transaction there and lands as it would on that computer
// itself; a file with an error, a failure during the apply or a bridge that
// cannot take an import so changes nothing there.
#include "RemoteFixture.h"

#include <chrono>
#include <string>
#include <vector>

namespace {

struct FarSide {
    const char* name;
    const char* fakeMode; // nullptr: BETA's own bridge
};

// Test names stay the same from build to build.
void PrintTo(const FarSide& side, std::ostream* os) {
    *os << side.name;
}

constexpr const char* kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

class RemoteImport : public RemoteFixture, public ::testing::WithParamInterface<FarSide> {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        MapFarSide(GetParam().fakeMode);
        // Both computers start with the same tree, so that an import on one
        // can be compared with the same import on the other.
        const std::vector<std::vector<std::string>> adds = {
            {"SOFTWARE\\Tree", "--value", "Old", "--data", "old"},
            {"SOFTWARE\\Tree", "--value", "Kept", "--type", "REG_DWORD", "--data", "1"},
            {"SOFTWARE\\Tree\\Gone\\Below", "--value", "v", "--data", "x"},
            {"SOFTWARE\\Tree\\Stays", "--value", "Gone", "--data", "y"},
        };
        for (const std::string& root : {m_alpha, m_beta}) {
            for (auto args : adds) {
                args.insert(args.begin(), {"reg", "add"});
                const auto result = CtlOn(root, args);
                ASSERT_EQ(result.exitStatus, 0) << result.err;
            }
        }
    }
    void TearDown() override {
        ::unsetenv("FAKE_BRIDGE_MODE");
        RemoteFixture::TearDown();
    }
    remotetest::RunResult CtlOn(const std::string& root, std::vector<std::string> args) {
        args.insert(args.begin(), {remotetest::Program("platformctl"), "--root", root});
        return remotetest::Run(args);
    }
    // Imports the text on FAR (BETA through the transport).
    remotetest::RunResult ImportOnFar(const std::string& text) {
        const std::string file = m_alpha + "/import.reg";
        std::remove(file.c_str());
        remotetest::WriteFile(file, text);
        return CtlOn(m_alpha, {"--computer", "FAR", "reg", "import", file});
    }
    // The tree as BETA's own tool exports it.
    std::string Tree(const std::string& root) {
        return CtlOn(root, {"reg", "export", "HKLM\\SOFTWARE\\Tree", "-", "--utf8"}).out;
    }
    bool TakesImports() const {
        return GetParam().fakeMode == nullptr || std::string(GetParam().fakeMode) == "version4";
    }
    // Whether the far side takes a transaction in parts (version 5).
    bool TakesParts() const { return GetParam().fakeMode == nullptr; }
    // What a refused import must say.
    void ExpectRefused(const remotetest::RunResult& result) {
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find("as one transaction"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("nothing was imported"), std::string::npos) << result.err;
    }
};

TEST_P(RemoteImport, AnImportLandsAsOnTheComputerItself) {
    // Deletions of what is not there, a key made and deleted in one file,
    // the default value, every value type.
    const std::string text = std::string(kHeader) +
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Gone]\r\n"
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Never\\Was]\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree]\r\n"
                             "@=\"the default\"\r\n"
                             "\"Old\"=-\r\n"
                             "\"NeverThere\"=-\r\n"
                             "\"n\"=dword:0000000a\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\New\\Deep]\r\n"
                             "\"text\"=\"sch\xc3\xb6n \\\\ \\\"q\\\"\"\r\n"
                             "\"bin\"=hex:00,ff\r\n"
                             "\"exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
                             "\"Gone\"=-\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Stays]\r\n"
                             "\"Gone\"=-\r\n\r\n"
                             "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Brief]\r\n"
                             "\"x\"=dword:00000001\r\n\r\n"
                             "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Brief]\r\n";
    const std::string before = Tree(m_beta);
    const std::string file = m_alpha + "/local.reg";
    remotetest::WriteFile(file, text);
    const auto local = CtlOn(m_alpha, {"reg", "import", file});
    ASSERT_EQ(local.exitStatus, 0) << local.err;
    ASSERT_NE(Tree(m_alpha), before);

    const auto far = ImportOnFar(text);
    if (!TakesImports()) {
        ExpectRefused(far);
        EXPECT_EQ(Tree(m_beta), before);
        return;
    }
    ASSERT_EQ(far.exitStatus, 0) << far.err;
    EXPECT_EQ(Tree(m_beta), Tree(m_alpha));
}

TEST_P(RemoteImport, AFailedImportChangesNothingThere) {
    const std::string before = Tree(m_beta);
    // An error in the file: refused before anything is sent.
    auto result =
        ImportOnFar(std::string(kHeader) + "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Gone]\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree]\r\n"
                                           "\"broken\"=hex:01,zz\r\n");
    EXPECT_EQ(result.exitStatus, 2) << result.err;
    EXPECT_NE(result.err.find("import.reg:6:17:"), std::string::npos) << result.err;
    EXPECT_EQ(Tree(m_beta), before);

    // A write that the far registry refuses after others have been done.
    RefuseValuesNamed(m_beta, "Refused");
    const std::string failing = std::string(kHeader) +
                                "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Gone]\r\n\r\n"
                                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Made]\r\n"
                                "\"First\"=dword:00000001\r\n"
                                "\"Refused\"=\"no\"\r\n";
    result = ImportOnFar(failing);
    if (TakesImports()) {
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find("nothing was imported"), std::string::npos) << result.err;
    } else {
        ExpectRefused(result);
    }
    EXPECT_EQ(Tree(m_beta), before);

    // More writes than one request carries.
    std::string large = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree\\Large]\r\n";
    for (int i = 0; i < 5000; ++i) {
        large += "\"v" + std::to_string(i) + "\"=dword:00000001\r\n";
    }
    result = ImportOnFar(large);
    if (TakesParts()) {
        // A bridge of this version takes it as one transaction of several
        // requests.
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        const std::string tree = Tree(m_beta);
        EXPECT_NE(tree.find("\"v0\"=dword:00000001"), std::string::npos);
        EXPECT_NE(tree.find("\"v4999\"=dword:00000001"), std::string::npos);
        ASSERT_EQ(CtlOn(m_beta, {"reg", "delete", "HKLM\\SOFTWARE\\Tree\\Large"}).exitStatus, 0);
        // A write of its last part refused: the parts before it are taken
        // back too.
        result = ImportOnFar(large + "\"Refused\"=\"no\"\r\n");
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find("nothing was imported"), std::string::npos) << result.err;
    } else {
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find("nothing was imported"), std::string::npos) << result.err;
        if (TakesImports()) {
            EXPECT_NE(result.err.find("import it in parts"), std::string::npos) << result.err;
        }
    }
    EXPECT_EQ(Tree(m_beta), before);

    // The same far side takes a good file afterwards.
    if (TakesImports()) {
        result = ImportOnFar(std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tree]\r\n"
                                                    "\"After\"=dword:00000002\r\n");
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_NE(Tree(m_beta).find("\"After\"=dword:00000002"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(FarSides, RemoteImport,
                         ::testing::Values(FarSide{"ThisVersion", nullptr},
                                           FarSide{"Version4", "version4"},
                                           FarSide{"Version1", "version1"},
                                           FarSide{"Refusing", "refusing"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The far side commits the import and the answer is lost with the
// connection: the message says that the outcome is unknown, not that
// nothing was imported, and the far registry holds the whole import (a
// second run is the same change). Once in one request, once in parts.
class RemoteImportLost : public RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        MapFarSide("lose-commit");
    }
    void TearDown() override {
        ::unsetenv("FAKE_BRIDGE_MODE");
        RemoteFixture::TearDown();
    }
};

TEST_F(RemoteImportLost, TheOutcomeIsUnknownAndTheImportWhole) {
    for (int values : {3, 5000}) {
        SCOPED_TRACE(std::to_string(values) + " values");
        const std::string key = "Lost" + std::to_string(values);
        std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\" + key + "]\r\n";
        for (int i = 0; i < values; ++i) {
            text += "\"v" + std::to_string(i) + "\"=dword:00000001\r\n";
        }
        const std::string file = m_alpha + "/" + key + ".reg";
        remotetest::WriteFile(file, text);
        const auto result = remotetest::Run({remotetest::Program("platformctl"), "--root", m_alpha,
                                             "--computer", "FAR", "reg", "import", file});
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_NE(result.err.find("the outcome on FAR is unknown: the connection was lost after "
                                  "the change was sent; running the same command again is safe"),
                  std::string::npos)
            << result.err;
        EXPECT_EQ(result.err.find("nothing was imported"), std::string::npos) << result.err;
        const auto far = remotetest::Run({remotetest::Program("platformctl"), "--root", m_beta,
                                          "reg", "export", "HKLM\\SOFTWARE\\" + key, "-", "--utf8"});
        EXPECT_NE(far.out.find("\"v0\"=dword:00000001"), std::string::npos)
            << far.err << result.err;
        EXPECT_NE(far.out.find("\"v" + std::to_string(values - 1) + "\"=dword:00000001"),
                  std::string::npos);
    }
}

} // namespace

namespace {

// A far side that greets and then says nothing: the command's one deadline
// ends it, with the bridge named, and no request waits a second time.
class SilentBridge : public RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        MapFarSide("silent");
    }
    void TearDown() override {
        ::unsetenv("FAKE_BRIDGE_MODE");
        RemoteFixture::TearDown();
    }
};

TEST_F(SilentBridge, TheCommandsDeadlineEndsItOnce) {
    const auto start = std::chrono::steady_clock::now();
    const auto result =
        remotetest::Run({remotetest::Program("platformctl"), "--root", m_alpha, "--computer", "FAR",
                         "--timeout", "2", "reg", "query", "HKLM\\SOFTWARE"});
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count() /
                         1000.0;
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_NE(result.err.find("no answer from the bridge of FAR within 2 s"), std::string::npos)
        << result.err;
    EXPECT_LT(seconds, 10.0) << result.err;
}

} // namespace
