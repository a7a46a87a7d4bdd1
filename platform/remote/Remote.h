#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Remote computers. Every facility that names a computer (the registry's
// Connect, the service control manager, named pipes, users and groups)
// reaches a computer other than this one through the remote transport: one
// bridge session per computer per process (over OpenSSH, or a local bridge
// subprocess for another root of this machine, as the network map says),
// which all threads share. A failure to reach a computer is Unreachable, a
// refusal (an unknown or changed host key, a refused logon) AccessDenied.

// What went wrong, in words, the last time this thread could not reach a
// computer or lost its session; empty when nothing did.
std::u16string LastRemoteError();
// Forgets it, so that a later LastRemoteError() speaks of a later failure.
void ClearLastRemoteError();

// Ends every session of this process (they are made again when needed).
void CloseRemoteSessions();
// Ends this process's session to one computer, if it has one. Calls still
// running on it keep it until they return.
void CloseRemoteSession(const std::u16string& computer);

// A bound on the calls this thread makes to other computers, for a program
// whose user waits for them. A call (and the start of a session) gives up
// with Timeout after `timeoutMs`, or after the session's own bound when that
// is shorter; `onSlow` runs on this thread, once per call, when a call has
// taken `slowAfterMs`. Zero fields mean no bound and no notice.
// `deadline`, when set, is one bound for everything the thread does
// remotely (a command's --timeout): every call and start ends by it, and a
// call that runs into it ends its session, so nothing waits twice;
// `timeoutMs` is then the bound the messages name.
struct CallBound {
    uint32_t timeoutMs = 0;
    uint32_t slowAfterMs = 0;
    std::function<void()> onSlow;
    std::chrono::steady_clock::time_point deadline{};
};

// A bound of `timeoutMs` from now for the whole of what the thread does.
CallBound DeadlineBound(uint32_t timeoutMs);

// What the programs say when a change was sent to a computer and the answer
// was lost (Status::CallFailed): the change may or may not have been made.
// `againIsSafe`: whether the same command run again makes the same change
// (not one more of it).
std::string OutcomeUnknownText(const std::u16string& computer, bool againIsSafe = true);

// Sets this thread's bound for the object's lifetime, then puts the previous
// one back.
class ScopedCallBound {
public:
    explicit ScopedCallBound(CallBound bound);
    ~ScopedCallBound();
    ScopedCallBound(const ScopedCallBound&) = delete;
    ScopedCallBound& operator=(const ScopedCallBound&) = delete;

private:
    CallBound m_previous;
};

// This thread's bound (all zero unless a ScopedCallBound is in force).
const CallBound& ThreadCallBound();

} // namespace platform
