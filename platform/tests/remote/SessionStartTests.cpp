// How a session starts and fails, with stand-ins for ssh (the setting
// ssh_program) that behave as a far side can: a login shell that talks
// first, a refusal, garbage, silence.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// Each test puts a small shell script, or a program, in place of ssh, connects to FAKE and checks
// two things together: the status that comes back and the text that LastRemoteError gives for it.
class SessionStart : public RemoteFixture {
protected:
    // Makes `script` the ssh program of ALPHA; FAKE is a computer for it.
    void UseSsh(const std::string& script) {
        // Unlinking first gives the new script a file of its own, so a shell still reading an
        // earlier script isn't fed the new text. The path stays the same, so between the cases of
        // a loop just the content changes.
        const std::string path = m_alpha + "/fake-ssh";
        ::unlink(path.c_str());
        remotetest::WriteFile(path, "#!/bin/sh\n" + script + "\n");
        ::chmod(path.c_str(), 0755);
        AddSetting(m_alpha, "ssh_program=" + path);
    }
    Status Connect() {
        RegistryKey hive;
        return RegistryKey::Connect(u"FAKE", hive);
    }
    std::string Why() { return ToUtf8(LastRemoteError()); }
};

// The printf leaves a near match, one letter short of the KVBRIDGE that the garbage case below
// sends, right before the real bridge's output. If that output starts with the full word, the
// stream reads KVBRIDGKVBRIDGE, and the search must begin again at the second K.
TEST_F(SessionStart, WhatALoginShellPrintsFirstIsSkipped) {
    UseSsh("echo 'Welcome to the far side'; printf 'KVBRIDG'; exec " +
           remotetest::Program("platformctl") + " --root " + m_beta + " bridge");
    RegistryKey hive;
    ASSERT_EQ(RegistryKey::Connect(u"FAKE", hive), Status::Success) << Why();
    RegistryKey key;
    ASSERT_EQ(hive.Open(u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", key),
              Status::Success);
    // The name is set in BETA's own registry, so reading it back shows that the session works past
    // its start and that BETA answers, not ALPHA.
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
    ASSERT_EQ(key.QueryValue(u"ComputerName", type, data), Status::Success);
    EXPECT_EQ(DecodeRegString(data.data(), static_cast<uint32_t>(data.size())), u"BETA");
}

TEST_F(SessionStart, TheArgumentsAreSshsOwnAndTheHostComesLast) {
    AddToMap("computer FAKE ssh far.example.org user=admin port=2022\n");
    AddSetting(m_alpha, "ssh_identity=/keys/id");
    AddSetting(m_alpha, "ssh_control_path=" + m_alpha + "/cm-%C");
    // The script writes its arguments one to a line and then fails as ssh does on a refused key.
    // The shell's > empties argv on each run, so the second comparison sees the second run alone.
    UseSsh("for a in \"$@\"; do printf '%s\\n' \"$a\"; done >" + m_alpha +
           "/argv; echo 'Permission denied (publickey).' >&2; exit 255");
    // The map line's port and user arrive as -p 2022 and -l admin. The -- before the host keeps a
    // host name from being read as an option, and the far command is one argument, "platformctl
    // bridge".
    EXPECT_EQ(Connect(), Status::AccessDenied);
    EXPECT_NE(Why().find("refused the logon"), std::string::npos) << Why();
    // Keep-alives and a shared connection, unless a setting leaves them to
    // ssh's own configuration.
    EXPECT_EQ(remotetest::ReadFile(m_alpha + "/argv"),
              "-T\n-o\nBatchMode=yes\n-o\nStrictHostKeyChecking=yes\n-o\nConnectTimeout=10\n"
              "-o\nServerAliveInterval=5\n-o\nServerAliveCountMax=3\n-o\nControlMaster=auto\n"
              "-o\nControlPath=" +
                  m_alpha +
                  "/cm-%C\n-o\nControlPersist=60\n"
                  "-i\n/keys/id\n-o\nIdentitiesOnly=yes\n-p\n2022\n-l\nadmin\n--\nfar.example."
                  "org\nplatformctl bridge\n");
    // A setting with nothing after its = drops the option. ssh_control_path had a value above, and
    // the later line takes its place, so five -o pairs are gone from the second list.
    for (const char* line : {"ssh_server_alive_interval=", "ssh_server_alive_count_max=",
                             "ssh_control_master=", "ssh_control_persist=", "ssh_control_path="})
        AddSetting(m_alpha, line);
    EXPECT_EQ(Connect(), Status::AccessDenied);
    EXPECT_EQ(remotetest::ReadFile(m_alpha + "/argv"),
              "-T\n-o\nBatchMode=yes\n-o\nStrictHostKeyChecking=yes\n-o\nConnectTimeout=10\n"
              "-i\n/keys/id\n-o\nIdentitiesOnly=yes\n-p\n2022\n-l\nadmin\n--\nfar.example.org\n"
              "platformctl bridge\n");
}

// The exit status alone doesn't decide: the first two cases both end with 255, and what ssh wrote
// to stderr makes one AccessDenied and the other Unreachable.
TEST_F(SessionStart, FailuresMapToUnreachableOrAccessDenied) {
    struct Case {
        const char* what;
        std::string script;
        Status expected;
        const char* said;
    } cases[] = {
        {"host key", "echo 'Host key verification failed.' >&2; exit 255", Status::AccessDenied,
         "host key"},
        {"no route", "echo 'connect to host far port 22: No route to host' >&2; exit 255",
         Status::Unreachable, "No route to host"},
        {"no bridge", "echo 'sh: 1: platformctl: not found' >&2; exit 127", Status::Unreachable,
         "could not be started"},
        {"garbage", "printf 'KVBRIDGE\\377\\377\\377\\377'; exit 0", Status::Unreachable,
         "malformed"},
        {"nothing at all", "exit 0", Status::Unreachable, "exit status 0"},
    };
    for (const auto& c : cases) {
        // Without this a session left from the case before could answer, and the new script would
        // not run.
        CloseRemoteSessions();
        UseSsh(c.script);
        EXPECT_EQ(Connect(), c.expected) << c.what;
        EXPECT_NE(Why().find(c.said), std::string::npos) << c.what << ": " << Why();
        EXPECT_NE(Why().find("FAKE"), std::string::npos) << c.what << ": " << Why();
    }
}

TEST_F(SessionStart, ABadMapLineLeavesItsComputerUnreachable) {
    // Without the line's error the name would go to ssh as a host of its own.
    UseSsh("touch " + m_alpha + "/ssh-ran; exit 255");
    // A port above 65535, a kind that doesn't exist and a root that is not a full path. The second
    // line spells the computer fake, yet it must still be found for FAKE: names match without
    // regard to case.
    const char* const lines[] = {
        "computer FAKE ssh far.example.org port=99999\n",
        "computer fake lokal /srv/root\n",
        "computer FAKE local relative\n",
    };
    for (const char* line : lines) {
        CloseRemoteSessions();
        ::unlink((m_alpha + "/netmap").c_str());
        AddToMap(std::string("# the lab\n") + line);
        EXPECT_EQ(Connect(), Status::Unreachable) << line;
        EXPECT_NE(Why().find("netmap:2: "), std::string::npos) << line << Why();
        EXPECT_NE(Why().find("FAKE"), std::string::npos) << line << Why();
        EXPECT_FALSE(std::filesystem::exists(m_alpha + "/ssh-ran")) << line;
    }
}

TEST_F(SessionStart, AFarSideThatSaysNothingTimesOut) {
    AddSetting(m_alpha, "remote_connect_timeout_ms=300");
    // exec makes sleep the direct child. Under a shell that stays, ending the child could leave
    // the sleep running, and the last check would find it.
    UseSsh("exec sleep 30");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Connect(), Status::Unreachable);
    // Far above the 300 ms limit, for a slow machine, and far below the 30 s that the sleep would
    // take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_NE(Why().find("no answer"), std::string::npos) << Why();
    EXPECT_TRUE(remotetest::ChildrenNamed("sleep").empty()); // ended, not left behind
}

} // namespace

namespace {

// Here fake_bridge stands in for ssh itself. It is told how to misbehave by FAKE_BRIDGE_MODE,
// which it inherits from the test's environment.
class Misbehaving : public SessionStart {
protected:
    void SetUp() override {
        SessionStart::SetUp();
        AddSetting(m_alpha, "ssh_program=" + remotetest::Program("fake_bridge"));
        AddSetting(m_alpha, "remote_call_timeout_ms=500");
    }
    // The variable belongs to the whole test process, so left set it would reach the children of
    // later tests.
    void TearDown() override {
        ::unsetenv("FAKE_BRIDGE_MODE");
        SessionStart::TearDown();
    }
};

// Silence is a Timeout here but Unreachable in the test with sleep: there the limit on connecting
// ran out, here the one on a call.
TEST_F(Misbehaving, AMalformedReplyEndsTheSessionAndTheCallFails) {
    struct Case {
        const char* mode;
        Status expected;
        const char* said;
    } cases[] = {
        {"truncated", Status::Unreachable, "malformed"},
        {"wrongkind", Status::Unreachable, "wrong kind"},
        {"silent", Status::Timeout, ""},
    };
    for (const auto& c : cases) {
        CloseRemoteSessions();
        ::setenv("FAKE_BRIDGE_MODE", c.mode, 1);
        EXPECT_EQ(Connect(), c.expected) << c.mode;
        EXPECT_NE(Why().find(c.said), std::string::npos) << c.mode << ": " << Why();
    }
    // The next call makes a new session rather than using the broken one,
    // and a session that ran out of time ends its child: none stays.
    ::setenv("FAKE_BRIDGE_MODE", "silent", 1);
    CloseRemoteSessions();
    EXPECT_EQ(Connect(), Status::Timeout);
    // The limit is 500 ms, and the message gives it in whole seconds, rounded up to 1 rather than
    // down to 0.
    EXPECT_NE(Why().find("no answer from the bridge of FAKE within 1 s"), std::string::npos)
        << Why();
    // The loop and the call above have started several children by now. More than one left would
    // mean that ended sessions keep theirs.
    EXPECT_LE(remotetest::ChildrenNamed("fake_bridge").size(), 1u);
}

} // namespace
