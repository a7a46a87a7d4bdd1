#pragma once

#include "platform/common/Status.h"
#include "platform/tests/support/TestFolder.h"
#include "platform/tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {
// Failed expectations name the status by its number.
inline void PrintTo(Status s, std::ostream* os) {
    *os << "Status(" << Code(s) << ")";
}
} // namespace platform

namespace remotetest {

using testsupport::Program;
using testsupport::ReadFile;
using testsupport::Stop;

// Starts argv with stdout and stderr appended to `logPath` (stdin from
// /dev/null), optionally with PLATFORM_ROOT set to `root`; its pid.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logPath,
            const std::string& root = "");
// Runs argv to its end; exit status and what it wrote.
struct RunResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};
RunResult Run(const std::vector<std::string>& argv, const std::string& root = "");
void WriteFile(const std::string& path, const std::string& text);
// A temporary folder of its own, readable by every account.
std::string MakeTempFolder(const std::string& prefix);

// The processes whose parent is this process and whose program is `name`.
std::vector<pid_t> ChildrenNamed(const std::string& name);

} // namespace remotetest

// Two computers on one machine: ALPHA, the process's own root, and BETA, a
// second root that ALPHA's network map names as `local ROOT`. Each test gets
// fresh ones; sessions, daemons and folders go when it ends.
class RemoteFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts platformd on a root and waits for its socket; its pid.
    pid_t StartDaemon(const std::string& root);
    // Adds lines to ALPHA's network map or its platform.conf.
    void AddToMap(const std::string& lines);
    void AddSetting(const std::string& root, const std::string& line);
    // Makes the registry of `root` refuse to store a value named `name` (a
    // plain word), as a full disk refuses a write in mid-transaction.
    void RefuseValuesNamed(const std::string& root, const std::string& name);
    // Names BETA a second time, as FAR: through its own bridge when
    // `fakeMode` is null, else through fake_bridge in that mode (set in
    // FAKE_BRIDGE_MODE, which the caller unsets).
    void MapFarSide(const char* fakeMode);

    std::string m_alpha; // the local computer's root
    std::string m_beta;  // the second computer's root
    std::vector<pid_t> m_daemons;
};
