#include "platform/process/OutputDrain.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kReadsPerWake = 16;

std::atomic<int> g_openPipes{0};

// What the epoll set holds for one pipe; the drain's thread deletes it.
struct Sink {
    int fd = -1;
    std::shared_ptr<TaskOutput> keeper;
};

} // namespace

OutputDrain& OutputDrain::Instance() {
    // Never destroyed: its thread runs as long as the process.
    static OutputDrain* drain = new OutputDrain();
    return *drain;
}

OutputDrain::OutputDrain() {
    m_epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (m_epollFd >= 0) {
        std::thread([this] { Run(); }).detach();
    }
}

Status OutputDrain::OpenSink(int& writeFd, std::shared_ptr<TaskOutput> keeper) {
    if (m_epollFd < 0) {
        return Fail(Status::OutOfMemory);
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return Fail(errno == EMFILE || errno == ENFILE ? Status::OutOfMemory : Status::Failed);
    }
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    auto* sink = new Sink{ends[0], std::move(keeper)};
    event.data.ptr = sink;
    ++g_openPipes;
    if (epoll_ctl(m_epollFd, EPOLL_CTL_ADD, ends[0], &event) != 0) {
        --g_openPipes;
        delete sink;
        close(ends[0]);
        close(ends[1]);
        return Fail(Status::Failed);
    }
    writeFd = ends[1];
    return Status::Success;
}

int OutputDrain::OpenPipes() const {
    return g_openPipes;
}

void OutputDrain::Run() {
    epoll_event events[64];
    char buffer[65536];
    for (;;) {
        const int n = epoll_wait(m_epollFd, events, 64, -1);
        for (int i = 0; i < n; ++i) {
            auto* sink = static_cast<Sink*>(events[i].data.ptr);
            const int fd = sink->fd;
            // A few reads per wake-up, so that one child that writes without
            // pause cannot starve the others; the rest waits for the next
            // round. End of file means every writer (the child and whatever
            // it started) has gone.
            ssize_t got = -1;
            for (int round = 0; round < kReadsPerWake; ++round) {
                got = read(fd, buffer, sizeof buffer);
                if (got <= 0 && !(got < 0 && errno == EINTR)) {
                    break;
                }
                if (got > 0 && sink->keeper) {
                    sink->keeper->Append(buffer, static_cast<size_t>(got));
                }
            }
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                // Removed before it is closed: a child being forked may
                // hold a copy of the read end for a moment, and closing
                // alone would then leave it in the set, its sink deleted.
                epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
                close(fd);
                --g_openPipes;
                if (sink->keeper) {
                    sink->keeper->Close();
                }
                delete sink;
            }
        }
    }
}

} // namespace platform
