#pragma once

#include "ServiceFixture.h"

#include "platform/process/Process.h"
#include "platform/scm/ServiceControl.h"

#include <string>
#include <vector>

// A computer with the real manager (platformd from KV_BIN_DIR, on the test's
// own root) and the real kelvand2, copied to the system directory as
// kelvand2.exe as an installation leaves it. Times come from libfaketime:
// the manager, and with it every service it starts, can run on a clock that
// starts at a chosen moment, so a minute boundary is seconds away.
class ManagedComputer : public ServiceFixture {
protected:
    ManagedComputer() { m_createServiceKeys = false; }
    void SetUp() override;
    void TearDown() override;

    // Starts platformd; with a time ("2026-01-05 10:30:57") every process it
    // starts has its clock start at that moment (an offset, "+86400s", moves
    // the real clock instead: no local reading to be ambiguous); `environment` ("NAME=value
    // ...", quoted for the shell) is added to its own. False when it does not
    // come up.
    bool StartManager(const std::string& fakeTime = "", const std::string& environment = "");
    // Ends platformd with SIGTERM (the computer shuts down) and waits for it.
    bool StopManager();

    // Runs the installed program with one argument and returns what it
    // printed; `status` gets its exit status.
    std::string RunProgram(const std::string& argument, int* status = nullptr) const;
    // Runs a shell command line and returns what it printed.
    std::string RunCommand(const std::string& commandLine, int* status = nullptr) const;
    // One call on the service's pipe from the pipe_call helper, as the
    // account `uid`: what it printed, "STATUS BYTES_READ".
    std::string CallPipeAs(uint32_t uid) const;
    // Starts a command of our own in the background (its pid in `info`).
    bool StartBackground(const std::string& command, platform::ProcessInfo& info) const;
    static bool Signal(const platform::ProcessInfo& info, const char* signal);

    // install, then start with the given start parameters; true once
    // running.
    bool InstallAndStart(const std::vector<std::u16string>& parameters = {});
    platform::ServiceHandle OpenKelvand() const;
    uint32_t State() const;
    bool WaitForState(uint32_t state, uint32_t timeoutMs) const;
    // Sends `control` and polls the service every 10 ms until it reads
    // `state`: the milliseconds from the request until the query that first
    // read it was sent, or -1 when the state was not reached in `timeoutMs`.
    // So only the service's own way to the state is counted, not the
    // polling nor the test's start-up on a loaded machine.
    int64_t TimeToState(uint32_t control, uint32_t state, uint32_t timeoutMs) const;

    // An entry of `account` due every day at 10:`minute`, running `command`.
    void WriteEntryAt(const std::u16string& account, uint32_t number, int minute,
                      const std::string& command, uint32_t enabled = 1, uint32_t impersonate = 0,
                      const std::string& user = "", const std::string& password = "",
                      uint32_t interact = 0) const;
    // Connects to the service's pipe as the editor does.
    platform::Status Notify() const;

    // A folder anyone may write to, for the marks that tasks leave.
    std::string Mark(const std::string& name) const { return m_work + "/" + name; }
    static bool Exists(const std::string& path);
    static std::string FirstLine(const std::string& path);
    static int LineCount(const std::string& path);

    // Shell commands run before the manager, in a mount namespace of its
    // own that the manager and its services then share (a test's private
    // /run/systemd/journal, say); empty: none.
    std::string m_managerSetup;

    std::string m_program; // <system dir>/kelvand2.exe as a Linux path
    std::string m_work;
    platform::ProcessInfo m_manager;
};

// The library that fakes the clock, as Debian installs it.
inline constexpr char FakeTimeLibrary[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
