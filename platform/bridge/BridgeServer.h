#pragma once

#include "platform/bridge/BridgeKeys.h"
#include "platform/remote/BridgeProtocol.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform::bridge {

// The far computer's side of a session: reads requests from `input`,
// answers on `output`, as this computer's own calls made by the account the
// process runs as. Registry requests are answered in order as they come;
// the slower ones (the manager, pipes, users, the event log) each on a
// thread of their own, so that a start waiting for its service does not
// hold up the rest.
class BridgeServer {
public:
    BridgeServer(int input, int output) : m_input(input), m_output(output) {}
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    // Serves until the input ends (Success) or carries something malformed
    // (BadFormat, with `why`). Requests still running are waited for, and
    // the keys the session left open are closed.
    Status Serve(std::string& why);

private:
    void Dispatch(remote::Request request);
    void Answer(remote::Reply& reply);
    void WriteMessage(const std::vector<uint8_t>& message);
    bool WriteAll(const uint8_t* bytes, size_t size);
    void WaitForWorkers(size_t atMost);

    int m_input;
    int m_output;
    BridgeKeys m_keys;
    std::mutex m_writeLock;      // one reply at a time on the output
    bool m_outputBroken = false; // guarded by m_writeLock

    std::mutex m_lock;
    std::condition_variable m_workerEnded;
    size_t m_workers = 0; // guarded by m_lock: requests running on threads
};

} // namespace platform::bridge
