#include "platform/tests/ctl/CtlRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <pwd.h>
#include <random>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Runs an account tool, retrying while a parallel test holds the lock of
// the account database.
int RunTool(const std::string& command) {
    // Waits grow from 50 to 149 ms, so a lock that stays held costs about ten seconds before the
    // result is -1.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int status = std::system((command + " >/dev/null 2>&1").c_str());
        // A command ended by a signal gives -1, which is returned at once and not retried.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // With useradd and userdel, 1 and 10 mean that the password or the group file could not be
        // updated, as happens while another process has it locked. Other codes, 0 included, are
        // final.
        if (code != 1 && code != 10) {
            return code;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + attempt));
    }
    return -1;
}

// An account with a full name, made for this test and removed with it.
class NamedAccount {
public:
    // A random part, not the pid alone, which comes round again.
    NamedAccount() : m_name("kvc" + std::to_string(getpid()) + "x" + RandomPart()) {
        m_made = RunTool("useradd -M -N -c 'Ctl Tester,Room 1' " + m_name) == 0;
    }
    ~NamedAccount() { RunTool("userdel " + m_name); }
    bool Made() const { return m_made; }
    const std::string& Name() const { return m_name; }

private:
    static std::string RandomPart() {
        std::random_device device;
        return std::to_string(device() % 1000000);
    }

    std::string m_name;
    bool m_made = false;
};

class UsersCommandTest : public ::testing::Test {
protected:
    UsersCommandTest() { m_root = testsupport::MakeTestFolder("kv-ctl-users"); }
    ~UsersCommandTest() override {
        testsupport::RemoveTestFolder(m_root);
    }
    CtlResult Ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--root", m_root});
        return RunCtl(args);
    }
    std::string m_root;
};

TEST_F(UsersCommandTest, ListsTheNormalAccountsWithTheirFullNames) {
    ASSERT_EQ(Ctl({"init", "--computer", "USERSBOX"}).exitCode, 0);
    NamedAccount account;
    ASSERT_TRUE(account.Made());
    const CtlResult result = Ctl({"users"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");

    std::istringstream lines(result.out);
    std::string line;
    std::vector<std::string> names;
    bool found = false;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // A second tab would mean an extra column: each line is a name, one tab and the full name,
        // which may be empty.
        EXPECT_EQ(line.find('\t', tab + 1), std::string::npos) << line;
        names.push_back(line.substr(0, tab));
        if (names.back() == account.Name()) {
            EXPECT_EQ(line.substr(tab + 1), "Ctl Tester"); // the first GECOS field
            found = true;
        }
    }
    EXPECT_TRUE(found);
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "root");
    EXPECT_EQ(std::count(names.begin(), names.end(), "nobody"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "daemon"), 0);
}

TEST_F(UsersCommandTest, FailuresSayWhy) {
    ASSERT_EQ(Ctl({"init", "--computer", "USERSBOX"}).exitCode, 0);
    // FARAWAY is not the name given to init, so the command has to look for another computer. The
    // option stands before the command word.
    const CtlResult remote = Ctl({"--computer", "FARAWAY", "users"});
    EXPECT_EQ(remote.exitCode, 1);
    EXPECT_EQ(remote.out, "");
    // The system's text first, then the transport's own words for why.
    EXPECT_EQ(remote.err.rfind("platformctl: The network path was not found.\nplatformctl: ", 0),
              0u)
        << remote.err;

    const CtlResult extra = Ctl({"users", "everyone"});
    // A surplus argument is a usage error with code 2, unlike the failed connection above with
    // code 1.
    EXPECT_EQ(extra.exitCode, 2);
    EXPECT_FALSE(extra.err.empty());
}

} // namespace
