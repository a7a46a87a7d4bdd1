#pragma once

#include "platform/scm/ServiceControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// A computer of its own for each test: a platform root in a temporary folder
// with its own platformd, started as a child process and stopped by its
// process id.
class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts platformd on the root and waits for its socket.
    void StartDaemon(const std::vector<std::string>& extraArgs = {});
    // SIGTERM, then waits for it to end (SIGKILL after `limitMs`); its exit status.
    int StopDaemon(int limitMs = 15000);
    bool DaemonAlive();

    // Registers test_service (or another helper program) under `name`.
    platform::Status Register(const std::string& name, uint32_t startType = platform::StartDemand,
                              const std::string& program = "test_service");
    platform::ServiceHandle OpenManager();
    platform::ServiceHandle Open(const std::string& name,
                                 uint32_t access = platform::ServiceAllAccess);
    // Waits up to limitMs for the state; the status last read.
    platform::ServiceStatusRecord WaitForState(const std::string& name, uint32_t state,
                                               int limitMs = 10000);
    platform::ServiceStatusRecord Query(const std::string& name);

    // The lines test_service wrote for the service so far.
    std::vector<std::string> Trace(const std::string& name);
    // Waits until a trace line starting with `prefix` appears.
    bool WaitForTrace(const std::string& name, const std::string& prefix, int limitMs = 10000);
    // Polls until `done` holds; false when limitMs passed first.
    static bool WaitUntil(const std::function<bool()>& done, int limitMs = 10000);
    std::string ReadFile(const std::string& path);

    // Runs a program of the build with arguments; exit status and outputs.
    struct ProgramResult {
        int exitStatus = -1;
        std::string out;
        std::string err;
    };
    // With uid, the program runs as that user (and group nogroup).
    ProgramResult Run(const std::string& program, const std::vector<std::string>& args,
                      uint32_t uid = 0);
    ProgramResult Ctl(const std::vector<std::string>& args, uint32_t uid = 0);

    static std::string Program(const std::string& name);

    std::string m_root;
    int m_daemonPid = 0;
    int m_runs = 0; // numbers the output files of Run
};
