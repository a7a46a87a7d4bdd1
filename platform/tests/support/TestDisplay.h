#pragma once

#include "platform/process/Process.h"

#include <string>

// A real X server for one test: Xvfb on a display it picks itself (so tests
// that run at the same time never share one), with an authority file of its
// own. Stopped by its process id when the object goes.
class TestDisplay {
public:
    // Keeps the authority file and the server's log in `folder`. A uid
    // other than 0 runs the server as that account (gid its group), which
    // then owns the authority file; it must be able to reach `folder`.
    explicit TestDisplay(const std::string& folder, uint32_t uid = 0, uint32_t gid = 0);
    ~TestDisplay();
    TestDisplay(const TestDisplay&) = delete;
    TestDisplay& operator=(const TestDisplay&) = delete;

    bool IsRunning() const { return !m_display.empty(); }
    const std::string& Display() const { return m_display; } // ":N"
    int Number() const { return m_number; }
    const std::string& AuthFile() const { return m_authFile; }
    int32_t ServerPid() const { return m_server.processId; }

    // Whether a window of that name is on the display, as xdotool finds it.
    bool HasWindowNamed(const std::string& name) const;
    // The display's window tree as xwininfo prints it.
    std::string WindowTree() const;

private:
    std::string Query(const std::string& command, int* status) const;

    std::string m_folder;
    std::string m_authFile;
    std::string m_cookie;
    std::string m_display;
    int m_number = -1;
    platform::ProcessInfo m_server;
};
