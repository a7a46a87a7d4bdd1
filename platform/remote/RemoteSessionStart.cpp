// The start of a bridge session: the child is started, whatever a login
// shell prints before the bridge is skipped, the hello agrees on a version,
// and a failed start is told in ssh's own words.
#include "platform/remote/RemoteSession.h"

#include "platform/remote/SessionShared.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

namespace platform::remote {

using namespace session;

namespace {

constexpr size_t kMaxNoiseBytes = 65536; // what a login shell may print before the bridge

// Whether the hello's answer lets the session go on, and in which version. A
// bridge of version 1 refuses any other version but still serves its own.
bool AgreedVersion(const Reply& hello, uint32_t& version) {
    version = hello.version;
    if (version < MinProtocolVersion || version > ProtocolVersion) {
        return false;
    }
    return Succeeded(hello.status) || (hello.status == Status::NotSupported && version == 1);
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1000000));
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// What a failed start of the session means, from ssh's own words.
Status Classify(const std::string& errors, int exitStatus, const std::string& description,
                std::string& why) {
    const std::string said = Tail(errors);
    if (Contains(errors, "Host key verification failed") ||
        Contains(errors, "HOST IDENTIFICATION HAS CHANGED") ||
        Contains(errors, "No matching host key") || Contains(errors, "host key is known")) {
        why = description +
              ": the far computer's host key is unknown or has changed, so the connection was "
              "refused (" +
              said + ")";
        return Status::AccessDenied;
    }
    if (Contains(errors, "Permission denied") || Contains(errors, "Too many authentication")) {
        why = description + ": the far computer refused the logon (" + said + ")";
        return Status::AccessDenied;
    }
    if (exitStatus == 127 || Contains(errors, "not found") || Contains(errors, "No such file")) {
        why = description + ": the bridge could not be started there" +
              (said.empty() ? "" : " (" + said + ")");
        return Status::Unreachable;
    }
    why = description + ": " +
          (said.empty() ? "the connection ended (exit status " + std::to_string(exitStatus) + ")"
                        : said);
    return Status::Unreachable;
}

} // namespace

Status RemoteSession::Open(const SessionPlan& plan, std::shared_ptr<RemoteSession>& session,
                           std::string& why) {
    std::shared_ptr<RemoteSession> made(new RemoteSession());
    made->m_plan = plan;
    made->m_trees = std::make_unique<RemoteTreeCache>(plan.cacheMs);
    if (!Succeeded(made->m_process.Start(plan.argv))) {
        why = plan.description + ": cannot start " + (plan.argv.empty() ? "" : plan.argv[0]);
        return Status::Unreachable;
    }
    const Status s = made->Handshake(why);
    if (!Succeeded(s)) {
        made->m_dead = true;
        return s;
    }
    made->m_reader = std::thread([raw = made.get()] { raw->ReadLoop(); });
    session = std::move(made);
    return Status::Success;
}

Status RemoteSession::Handshake(std::string& why) {
    const BoundedWait bounded = Bounded(m_plan.connectTimeoutMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded.ms);
    std::vector<uint8_t> noise; // bytes before the preamble
    bool preamble = false;
    bool outputEnded = false;
    std::string failure;
    for (;;) {
        if (preamble) {
            std::vector<uint8_t> message;
            const Status next = m_frames.Next(message);
            if (next == Status::BadFormat) {
                failure = "the far side sent a malformed hello";
                break;
            }
            if (Succeeded(next)) {
                Reply hello;
                if (!Succeeded(DecodeReply(message.data(), message.size(), hello)) ||
                    hello.kind != MessageKind::Hello || hello.id != 1) {
                    failure = "the far side sent a malformed hello";
                    break;
                }
                if (!AgreedVersion(hello, m_version)) {
                    why = m_plan.description + ": the far side's bridge speaks version " +
                          std::to_string(hello.version) + " of the protocol, this one " +
                          std::to_string(MinProtocolVersion) + " to " +
                          std::to_string(ProtocolVersion);
                    m_process.Finish(kFinishMs);
                    return Status::Unreachable;
                }
                m_farComputer = hello.computer;
                m_farUser = hello.user;
                return Status::Success;
            }
        }
        const int wait = RemainingMs(deadline);
        if (wait == 0) {
            failure = (preamble ? "no answer from the bridge of " + m_plan.computer + " within "
                                : std::string("no answer within ")) +
                      Seconds(bounded.toldMs);
            break;
        }
        pollfd fds[2] = {{m_process.Output(), POLLIN, 0},
                         {m_errorsOpen ? m_process.Errors() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, wait);
        if (ready < 0 && errno != EINTR) {
            failure = "cannot wait for the far side";
            break;
        }
        if (fds[1].revents != 0) {
            ReadErrors();
        }
        if (fds[0].revents != 0) {
            uint8_t buffer[8192];
            const ssize_t n = ::read(m_process.Output(), buffer, sizeof buffer);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                outputEnded = true;
                break;
            }
            if (n < 0) {
                continue;
            }
            if (preamble) {
                m_frames.Append(buffer, static_cast<size_t>(n));
                continue;
            }
            noise.insert(noise.end(), buffer, buffer + n);
            const auto found = std::search(noise.begin(), noise.end(), std::begin(BridgePreamble),
                                           std::end(BridgePreamble));
            if (found == noise.end()) {
                if (noise.size() > kMaxNoiseBytes) {
                    failure = "the far side did not start a bridge";
                    break;
                }
                continue;
            }
            preamble = true;
            const auto rest = found + sizeof BridgePreamble;
            m_frames.Append(&*rest, static_cast<size_t>(noise.end() - rest));
            noise.clear();
            Request hello;
            hello.kind = MessageKind::Hello;
            hello.id = 1;
            hello.version = ProtocolVersion;
            m_nextId = 2;
            // A far side that has already gone fails this write; what it
            // sent before going is still read and judged.
            Send(EncodeRequest(hello));
        }
    }
    // Whatever ssh says last, it says before it exits: read its stderr to the
    // end (bounded) before judging what happened. A child still running
    // after a failure of ours has nothing more to say.
    m_process.CloseInput();
    if (!outputEnded) {
        m_process.Kill();
    }
    const auto drainUntil = Clock::now() + std::chrono::milliseconds(kFinishMs);
    while (m_errorsOpen) {
        pollfd fd = {m_process.Errors(), POLLIN, 0};
        const int wait = RemainingMs(drainUntil);
        if (wait == 0 || ::poll(&fd, 1, wait) <= 0) {
            break;
        }
        ReadErrors();
    }
    const int exitStatus = m_process.Finish(outputEnded ? kFinishMs : 0);
    const std::string errors = ErrorText();
    if (failure.empty()) {
        return Classify(errors, exitStatus, m_plan.description, why);
    }
    // A refusal ssh reported explains more than the time-out or noise it led to.
    std::string refusal;
    if (Classify(errors, exitStatus, m_plan.description, refusal) == Status::AccessDenied) {
        why = refusal;
        return Status::AccessDenied;
    }
    const std::string said = Tail(errors);
    why = m_plan.description + ": " + failure + (said.empty() ? "" : " (" + said + ")");
    return Status::Unreachable;
}

} // namespace platform::remote
