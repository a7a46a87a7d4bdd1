/*
 * Builds the two-root test bed and the process and file helpers that the remote tests stand on.
 * SetUp initialises both roots, makes ALPHA the root of this process and writes the map line
 * through which BETA is found. Tests then extend ALPHA's map and settings, and because the text is
 * appended, earlier lines stay in force. TearDown works from the outside in: sessions first, then
 * daemons, then the folders they used.
 */
#include "RemoteFixture.h"

#include "platform/remote/Remote.h"
#include "platform/root/Root.h"
#include "platform/tests/support/TestFolder.h"

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace remotetest {

pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath,
            const std::string& root) {
    return testsupport::Spawn(argv, logPath, logPath, root);
}

void WriteFile(const std::string& path, const std::string& text) {
    // Opens in append mode, so a second call on one path adds to the text. AddToMap and AddSetting
    // rely on this; a caller that wants a new file must remove the old one first.
    std::ofstream out(path, std::ios::app);
    out << text;
}

RunResult Run(const std::vector<std::string>& argv, const std::string& root) {
    const std::string dir = testsupport::MakeTestFolder("kv-run");
    RunResult result;
    // The output goes to two files that are read only after the wait, so a program that writes a
    // lot cannot block on a full pipe.
    result.exitStatus =
        testsupport::Wait(testsupport::Spawn(argv, dir + "/out", dir + "/err", root));
    result.out = ReadFile(dir + "/out");
    result.err = ReadFile(dir + "/err");
    testsupport::RemoveTestFolder(dir);
    return result;
}

std::string MakeTempFolder(const std::string& prefix) {
    const std::string folder = testsupport::MakeTestFolder(prefix);
    if (!folder.empty()) {
        ::chmod(folder.c_str(), 0755);
    }
    return folder;
}

std::vector<pid_t> ChildrenNamed(const std::string& name) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return found;
    }
    while (dirent* entry = ::readdir(proc)) {
        // Entries that are not processes, such as "self", convert to 0 and are skipped.
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) {
            continue;
        }
        // /proc/PID/stat: "PID (COMM) STATE PPID ..."
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t open = stat.find('(');
        // Searches from the end because a program name may itself contain a closing bracket.
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string comm = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        // The kernel keeps only 15 characters of a program name, so the wanted name is cut to
        // match. A zombie has ended but is not yet reaped, and does not count.
        if (parent == ::getpid() && comm == name.substr(0, 15) && state != "Z") {
            found.push_back(pid);
        }
    }
    ::closedir(proc);
    return found;
}

} // namespace remotetest

void RemoteFixture::SetUp() {
    m_alpha = remotetest::MakeTempFolder("kv-alpha");
    m_beta = remotetest::MakeTempFolder("kv-beta");
    ASSERT_FALSE(m_alpha.empty());
    ASSERT_FALSE(m_beta.empty());
    ASSERT_EQ(Root::Initialise(m_beta, u"BETA"), Status::Success);
    ASSERT_EQ(Root::Initialise(m_alpha, u"ALPHA"), Status::Success);
    Root::Use(m_alpha);
    AddToMap("workgroup LAB\ncomputer BETA local " + m_beta + "\n");
}

void RemoteFixture::TearDown() {
    CloseRemoteSessions();
    for (pid_t pid : m_daemons) {
        remotetest::Stop(pid);
    }
    m_daemons.clear();
    testsupport::RemoveTestFolder(m_alpha);
    testsupport::RemoveTestFolder(m_beta);
}

pid_t RemoteFixture::StartDaemon(const std::string& root) {
    const std::string log = root + "/platformd.log";
    bool published = false;
    const pid_t pid =
        testsupport::StartPlatformd(root,
                                    {"--start-timeout-ms", "5000", "--control-timeout-ms", "5000",
                                     "--shutdown-timeout-ms", "5000"},
                                    log, log, published);
    // Recorded before the check, so that TearDown also stops a daemon that never published its
    // socket.
    m_daemons.push_back(pid);
    if (!published) {
        ADD_FAILURE() << "platformd did not publish its socket: " << remotetest::ReadFile(log);
    }
    return pid;
}

void RemoteFixture::AddToMap(const std::string& lines) {
    remotetest::WriteFile(m_alpha + "/netmap", lines);
}

void RemoteFixture::MapFarSide(const char* fakeMode) {
    if (fakeMode == nullptr) {
        AddToMap("computer FAR local " + m_beta + "\n");
        return;
    }
    ::setenv("FAKE_BRIDGE_MODE", fakeMode, 1);
    // The setting goes to ALPHA because its side starts the ssh program; the fake then runs in
    // place of ssh.
    AddSetting(m_alpha, "ssh_program=" + remotetest::Program("fake_bridge"));
    AddToMap("computer FAR ssh far.example bridge=" + remotetest::Program("platformctl") +
             " root=" + m_beta + "\n");
}

void RemoteFixture::RefuseValuesNamed(const std::string& root, const std::string& name) {
    sqlite3* db = nullptr;
    // The name becomes part of the trigger's own name as well as a quoted literal. ABORT undoes
    // only the failing statement, so earlier writes of the transaction remain until the writer
    // rolls back.
    const std::string trigger = "CREATE TRIGGER refuse_" + name +
                                " BEFORE INSERT ON reg_values WHEN NEW.name = '" + name +
                                "' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;";
    ASSERT_EQ(sqlite3_open((root + "/registry.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    // Not a fatal check, so the database is still closed after a failure.
    EXPECT_EQ(sqlite3_exec(db, trigger.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
}

void RemoteFixture::AddSetting(const std::string& root, const std::string& line) {
    remotetest::WriteFile(root + "/platform.conf", line + "\n");
}
