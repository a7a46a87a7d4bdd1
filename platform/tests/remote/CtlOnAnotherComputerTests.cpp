// platformctl --computer NAME: the administrator's tool on a second computer,
// as a real process, through the same transport.
#include "RemoteFixture.h"

#include <filesystem>
#include <sys/stat.h>

using namespace platform;

namespace {

// Runs platformctl as a child process and judges it by exit status, output and error text. The
// tool works from the root m_alpha, so a call with --computer BETA goes through alpha's network
// map to the registry, services and events kept under m_beta. Most tests then ask one side
// directly, without --computer, to show on which computer a change landed. The last tests turn to
// failures: a host that cannot be reached, a bad map line, and a map whose file mode rules it out.
class CtlOnAnotherComputer : public RemoteFixture {
protected:
    remotetest::RunResult Ctl(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {remotetest::Program("platformctl"), "--root", m_alpha};
        argv.insert(argv.end(), args.begin(), args.end());
        return remotetest::Run(argv);
    }
    remotetest::RunResult CtlOn(const std::string& root, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {remotetest::Program("platformctl"), "--root", root};
        argv.insert(argv.end(), args.begin(), args.end());
        return remotetest::Run(argv);
    }
};

TEST_F(CtlOnAnotherComputer, RegWritesAndReadsTheOtherRegistry) {
    auto r = Ctl({"--computer", "BETA", "reg", "add", "HKLM\\SOFTWARE\\Ctl", "--value", "Count",
                  "--type", "REG_DWORD", "--data", "42"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The other spelling, lower case with leading backslashes, must reach the same computer, or
    // the key just written would not be found.
    r = Ctl({"--computer", "\\\\beta", "reg", "query", "HKLM\\SOFTWARE\\Ctl"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // The data went in as decimal and comes back in hexadecimal: 42 = 2 * 16 + 10 = 0x2a.
    EXPECT_EQ(r.out, "Count\tREG_DWORD\t0x2a\n");
    EXPECT_EQ(CtlOn(m_beta, {"reg", "query", "HKLM\\SOFTWARE\\Ctl"}).out, r.out);
    // Alpha's own registry must not have the key; had the add fallen back to the local computer,
    // this would exit with 0.
    EXPECT_EQ(Ctl({"reg", "query", "HKLM\\SOFTWARE\\Ctl"}).exitStatus, 1);
}

TEST_F(CtlOnAnotherComputer, ScDrivesTheOtherManager) {
    StartDaemon(m_beta);
    auto r = Ctl({"--computer", "BETA", "sc", "create", "ctlsvc", "--binpath",
                  remotetest::Program("test_service")});
    ASSERT_EQ(r.exitStatus, 0) << r.err << r.out;
    r = Ctl({"--computer", "BETA", "sc", "start", "ctlsvc", "--wait"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    // With --wait the line shows the settled state, 4 here and 1 after the stop, and the delete
    // below then meets a stopped service.
    EXPECT_EQ(r.out, "ctlsvc\t4\tRUNNING\n");
    r = Ctl({"--computer", "BETA", "sc", "stop", "ctlsvc", "--wait"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "ctlsvc\t1\tSTOPPED\n");
    EXPECT_EQ(Ctl({"--computer", "BETA", "sc", "delete", "ctlsvc"}).exitStatus, 0);
}

TEST_F(CtlOnAnotherComputer, UsersAndEventsComeFromTheOtherComputer) {
    // Other tests add and remove accounts meanwhile: compare only a remote
    // listing that the local ones before and after it agree with.
    auto local = Ctl({"users"});
    auto remote = Ctl({"--computer", "BETA", "users"});
    // The condition takes a fresh local listing after the remote one, so the loop ends once the
    // listings on both sides of it match. After 50 attempts the last pair is compared as it is,
    // which bounds the wait.
    for (int attempt = 0; attempt < 50 && Ctl({"users"}).out != local.out; ++attempt) {
        local = Ctl({"users"});
        remote = Ctl({"--computer", "BETA", "users"});
    }
    EXPECT_EQ(remote.exitStatus, 0) << remote.err;
    EXPECT_EQ(remote.out, local.out); // one machine, one passwd

    ASSERT_EQ(remotetest::Run({remotetest::Program("msgtable_demo"), "Far"}, m_beta).exitStatus, 0);
    const auto events = Ctl({"--computer", "BETA", "events"});
    EXPECT_EQ(events.exitStatus, 0) << events.err;
    EXPECT_NE(events.out.find("\tFar\t-\tfrom the demo\n"), std::string::npos) << events.out;
    // Alpha's own log stays empty, so the event above can only have come from beta.
    EXPECT_EQ(Ctl({"events"}).out, "");
}

TEST_F(CtlOnAnotherComputer, FailuresNameTheComputerAndWhy) {
    // The .invalid domain is reserved and never resolves. The map has no line for this name, so it
    // is tried as an ssh host, and the error must carry that attempt.
    const auto r = Ctl({"--computer", "NOWHERE.invalid", "reg", "query", "HKLM\\SOFTWARE"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("'NOWHERE.invalid'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ssh to NOWHERE.invalid"), std::string::npos) << r.err;
}

TEST_F(CtlOnAnotherComputer, NetListsTheMapAndTheLinesItSkipped) {
    AddToMap("computer GAMMA ssh gamma.example.org user=admin port=2200\n"
             "computer\n"
             "workgroup OFFICE\n"
             "computer DELTA local /srv/delta\n");
    const auto r = Ctl({"net"});
    // A skipped line turns the exit status to 1 even though the good computers are still listed.
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "LAB\tBETA\tlocal " + m_beta +
                         "\n"
                         "LAB\tGAMMA\tssh gamma.example.org user=admin port=2200\n"
                         "OFFICE\tDELTA\tlocal /srv/delta\n");
    EXPECT_NE(r.err.find("netmap:4: a computer line needs a name"), std::string::npos) << r.err;
}

// A map that every account may write could send a session anywhere with
// any bridge: none of its computers is reached, and both the call and
// `net` say why.
TEST_F(CtlOnAnotherComputer, AMapOthersMayWriteReachesNoComputer) {
    // The same query works before the mode changes, so the failure below comes from the mode and
    // not from the map's text.
    ASSERT_EQ(Ctl({"--computer", "BETA", "reg", "query", "HKLM\\SOFTWARE"}).exitStatus, 0);
    ASSERT_EQ(::chmod((m_alpha + "/netmap").c_str(), 0666), 0);
    auto r = Ctl({"--computer", "BETA", "reg", "query", "HKLM\\SOFTWARE"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("the network map is not used"), std::string::npos) << r.err;
    r = Ctl({"net"});
    EXPECT_EQ(r.exitStatus, 1);
    // Not even BETA is listed: a bad line costs only itself, a refused file costs the whole map.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("may be written by others"), std::string::npos) << r.err;
}

} // namespace
