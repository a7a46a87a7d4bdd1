#include "platform/console/Console.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// SIGINT and SIGTERM arrive on any thread at any moment, where almost nothing
// may be called. The signal handler only writes the signal's number into a
// pipe; a dispatcher thread of our own reads it and calls the program's
// handler as an ordinary function, free to lock, log and wait.
struct ControlDispatch {
    std::mutex lock;
    ConsoleControlHandler handler; // empty: the default action
    bool started = false;
    int readEnd = -1;
};

ControlDispatch& Dispatch() {
    static ControlDispatch* dispatch = new ControlDispatch;
    return *dispatch;
}

std::atomic<int> g_writeEnd{-1};

void OnSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // The write end does not block: with the pipe full a signal is dropped
    // rather than the interrupted thread hung.
    ssize_t ignored = write(g_writeEnd.load(), &number, 1);
    (void)ignored;
    errno = savedErrno;
}

uint32_t EventOf(int signalNumber) {
    return signalNumber == SIGINT ? CtrlCEvent : CtrlShutdownEvent;
}

// The action the signal would have had without a handler: the process ends,
// killed by that signal, so its parent sees the usual status.
[[noreturn]] void EndByDefault(int signalNumber) {
    signal(signalNumber, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signalNumber);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signalNumber);
    _exit(128 + signalNumber);
}

void RunDispatcher(int readEnd) {
    for (;;) {
        unsigned char number = 0;
        const ssize_t got = read(readEnd, &number, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got != 1) {
            return;
        }
        ConsoleControlHandler handler;
        {
            ControlDispatch& dispatch = Dispatch();
            std::lock_guard held(dispatch.lock);
            handler = dispatch.handler;
        }
        if (!handler || !handler(EventOf(number))) {
            EndByDefault(number);
        }
    }
}

// Called with the dispatch lock held. False when the pipe or the thread
// cannot be had; the signals then keep their default action.
bool StartDispatcher(ControlDispatch& dispatch) {
    if (dispatch.started) {
        return true;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
    try {
        std::thread(RunDispatcher, ends[0]).detach();
    } catch (const std::system_error&) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    dispatch.readEnd = ends[0];
    g_writeEnd.store(ends[1]);
    dispatch.started = true;
    return true;
}

} // namespace

void SetConsoleControlHandler(ConsoleControlHandler handler) {
    ControlDispatch& dispatch = Dispatch();
    std::lock_guard held(dispatch.lock);
    const bool install = handler && StartDispatcher(dispatch);
    dispatch.handler = install ? std::move(handler) : ConsoleControlHandler();

    struct sigaction action = {};
    action.sa_handler = install ? OnSignal : SIG_DFL;
    sigemptyset(&action.sa_mask);
    // Blocking calls of other threads carry on after the handler's write.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace platform
