#pragma once

#include "store/ControlProtocol.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

// The control pipe, \\.\pipe\kelvand2.control (its format is in
// store/ControlProtocol.h): Run Now and the run history, for the
// administrators only, on a thread of its own beside the three workers, so
// that the notification pipe stays as it is. It serves one client at a
// time; a bad request gets an error reply and the pipe serves on.
class ControlPipe {
public:
    static ControlPipe& Instance();

    // Creates the pipe and its users' door (ControlUsersPipeName) and starts
    // serving both, each on a thread of its own, so that users never stand
    // before an administrator; false after logging why.
    bool Start();
    // Ends serving and waits for the thread.
    void Stop();

    // One request's reply, `client` being who asked (Run Now records it).
    static ControlReply Handle(const ControlRequest& request, const std::u16string& client);

private:
    ControlPipe() = default;
    struct Server;
    void Serve(Server& server);

    std::unique_ptr<Server> m_server;
    std::unique_ptr<Server> m_users;
    std::unique_ptr<std::thread> m_thread;
    std::unique_ptr<std::thread> m_usersThread;
    std::atomic<bool> m_stop{false};
};
