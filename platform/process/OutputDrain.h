#pragma once

#include "platform/common/Status.h"
#include "platform/process/TaskOutput.h"

#include <memory>

namespace platform {

// Where the output of a detached process goes: a pipe whose read end this
// process keeps and empties, so that the child never blocks on a full pipe
// and never holds a file of its starter. One thread serves every pipe
// (epoll), whatever the number of children. What comes through goes to the
// pipe's TaskOutput, which keeps its start, or is dropped.
class OutputDrain {
public:
    static OutputDrain& Instance();

    // A new pipe: its write end (close-on-exec) for the child's standard
    // output and error. The caller closes it once the child holds it; the
    // drain closes the read end when the last writer has gone, and then
    // closes `keeper` (null: the output is dropped).
    Status OpenSink(int& writeFd, std::shared_ptr<TaskOutput> keeper = nullptr);

    // The pipes still open (tests: a pipe whose writers ended is closed).
    int OpenPipes() const;

private:
    OutputDrain();
    void Run();

    int m_epollFd = -1;
};

} // namespace platform
