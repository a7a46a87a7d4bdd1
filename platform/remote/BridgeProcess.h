#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform::remote {

// The child that carries a session: ssh, or a local bridge. Its standard
// input and output are stream sockets of ours (so a write to a child that
// has gone fails instead of raising SIGPIPE), its standard error a pipe we
// read. Owned: the destructor ends and reaps the child.
class BridgeProcess {
public:
    BridgeProcess() = default;
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    // Starts argv[0] (a path, or a name looked up in PATH) with argv, in a
    // process group of its own, with default signal handling and only the
    // three standard descriptors. Unreachable when it cannot be started.
    Status Start(const std::vector<std::string>& argv);

    pid_t Pid() const { return m_pid; }
    int Input() const { return m_input; }   // we write, the child reads
    int Output() const { return m_output; } // the child writes, we read
    int Errors() const { return m_errors; } // the child's standard error

    // Writes all of it; false when the child no longer reads.
    bool Write(const uint8_t* bytes, size_t size) const;
    // The end of the child's input: a bridge then finishes and exits.
    void CloseInput();
    // Ends the child and its group at once; Finish still reaps it.
    void Kill() const;
    // Waits up to timeoutMs for the child to end, then kills its group and
    // reaps it. The exit status (128 + signal), or -1 when there was none.
    int Finish(uint32_t timeoutMs);

private:
    pid_t m_pid = 0;
    int m_input = -1;
    int m_output = -1;
    int m_errors = -1;
    int m_exitStatus = -1;
};

} // namespace platform::remote
