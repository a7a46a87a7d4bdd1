#include "platform/remote/RemoteSession.h"

#include "platform/remote/Remote.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace platform::remote {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxErrorText = 4096;   // what is kept of the child's stderr
constexpr size_t kMaxNoiseBytes = 65536; // what a login shell may print before the bridge
constexpr uint32_t kFinishMs = 2000;     // how long an ending child may take

// Whether a request of this kind only reads: any other may change the far
// computer's registry (the manager's requests write service keys there).
bool OnlyReads(MessageKind kind) {
    switch (kind) {
    case MessageKind::Hello:
    case MessageKind::RegConnect:
    case MessageKind::RegOpenKey:
    case MessageKind::RegOpenKeyRead:
    case MessageKind::RegOpenKeys:
    case MessageKind::RegCloseKey:
    case MessageKind::RegEnumKey:
    case MessageKind::RegEnumKeys:
    case MessageKind::RegEnumValue:
    case MessageKind::RegEnumValues:
    case MessageKind::RegQueryValue:
    case MessageKind::RegQueryValues:
    case MessageKind::RegScanTree:
    case MessageKind::RegQueryValueName:
    case MessageKind::UserEnum:
    case MessageKind::GroupMembers:
    case MessageKind::AccountLookup:
    case MessageKind::EventRead:
        return true;
    default:
        return false;
    }
}

// Whether the hello's answer lets the session go on, and in which version. A
// bridge of version 1 refuses any other version but still serves its own.
bool AgreedVersion(const Reply& hello, uint32_t& version) {
    version = hello.version;
    if (version < MinProtocolVersion || version > ProtocolVersion) {
        return false;
    }
    return Succeeded(hello.status) || (hello.status == Status::NotSupported && version == 1);
}

// A session's own time-out, or the calling thread's bound when shorter.
uint32_t BoundedMs(uint32_t sessionMs) {
    const uint32_t bound = ThreadCallBound().timeoutMs;
    return bound != 0 && bound < sessionMs ? bound : sessionMs;
}

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1000000));
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// The last non-empty lines of what the child wrote, on one line.
std::string Tail(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty() && line.find_first_not_of("@ ") != std::string::npos) {
            out += (out.empty() ? "" : " ") + line;
        }
        start = end + 1;
    }
    constexpr size_t kShown = 600;
    return out.size() > kShown ? "..." + out.substr(out.size() - kShown) : out;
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
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(BoundedMs(m_plan.connectTimeoutMs));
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
            failure = "no answer within " + std::to_string(m_plan.connectTimeoutMs / 1000) + " s";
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

RemoteSession::~RemoteSession() {
    m_closing = true;
    {
        std::lock_guard<std::mutex> guard(m_writeLock);
        m_process.CloseInput();
    }
    if (m_reader.joinable()) {
        m_reader.join();
    }
    m_process.Finish(0);
}

void RemoteSession::ReadLoop() {
    Clock::time_point closingSince{};
    std::string reason;
    bool forced = false; // a closing session whose bridge would not end
    for (;;) {
        if (m_closing.load()) {
            // The bridge ends when its input does; one that does not is ended.
            if (closingSince == Clock::time_point{}) {
                closingSince = Clock::now();
            } else if (Clock::now() - closingSince > std::chrono::milliseconds(kFinishMs)) {
                reason = "the session was closed";
                forced = true;
                break;
            }
        }
        pollfd fds[2] = {{m_process.Output(), POLLIN, 0},
                         {m_errorsOpen ? m_process.Errors() : -1, POLLIN, 0}};
        const int ready = ::poll(fds, 2, 100);
        if (ready < 0 && errno != EINTR) {
            reason = "cannot wait for the far side";
            break;
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[1].revents != 0) {
            ReadErrors();
        }
        if (fds[0].revents == 0) {
            continue;
        }
        uint8_t buffer[65536];
        const ssize_t n = ::read(m_process.Output(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            reason = m_closing.load() ? "the session was closed" : "the connection ended";
            break;
        }
        m_frames.Append(buffer, static_cast<size_t>(n));
        std::vector<uint8_t> message;
        Status next;
        bool malformed = false;
        while (Succeeded(next = m_frames.Next(message))) {
            Reply reply;
            if (!Succeeded(DecodeReply(message.data(), message.size(), reply))) {
                malformed = true;
                break;
            }
            const uint32_t id = reply.id;
            std::lock_guard<std::mutex> guard(m_lock);
            auto waiting = m_waiting.find(id);
            if (waiting != m_waiting.end() && waiting->second != nullptr) {
                *waiting->second = std::move(reply);
                waiting->second = nullptr;
                m_answered[id] = true;
                m_replied.notify_all();
            }
            // A reply nobody waits for any more (its caller timed out) is dropped.
        }
        if (malformed || next == Status::BadFormat) {
            reason = "the far side sent a malformed message";
            break;
        }
    }
    int exitStatus = -1;
    {
        // The destructor closes the child's input under the same lock.
        std::lock_guard<std::mutex> guard(m_writeLock);
        exitStatus = m_process.Finish(forced ? 0 : kFinishMs);
    }
    const std::string said = Tail(ErrorText());
    std::string full = m_plan.description + ": " + reason;
    if (!said.empty()) {
        full += " (" + said + ")";
    } else if (exitStatus > 0) {
        full += " (exit status " + std::to_string(exitStatus) + ")";
    }
    Die(full);
}

void RemoteSession::Die(const std::string& reason) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_deathReason.empty()) {
        m_deathReason = reason;
    }
    m_dead = true;
    m_replied.notify_all();
}

std::string RemoteSession::DeathReason() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_deathReason;
}

bool RemoteSession::Send(const std::vector<uint8_t>& message) {
    const std::vector<uint8_t> framed = Frame(message);
    std::lock_guard<std::mutex> guard(m_writeLock);
    return m_process.Input() >= 0 && m_process.Write(framed.data(), framed.size());
}

void RemoteSession::ReadErrors() {
    char buffer[1024];
    const ssize_t n = ::read(m_process.Errors(), buffer, sizeof buffer);
    if (n > 0) {
        KeepErrorText(buffer, static_cast<size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        m_errorsOpen = false; // closed: the output alone still counts
    }
}

void RemoteSession::KeepErrorText(const char* bytes, size_t size) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_errorText.append(bytes, size);
    if (m_errorText.size() > kMaxErrorText) {
        m_errorText.erase(0, m_errorText.size() - kMaxErrorText);
    }
}

std::string RemoteSession::ErrorText() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_errorText;
}

Status RemoteSession::Call(Request& request, Reply& reply, bool* sent) {
    if (sent != nullptr) {
        *sent = false;
    }
    Reply answer;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_dead.load()) {
            return Status::Unreachable;
        }
        request.id = m_nextId++;
        if (m_nextId == 0) {
            m_nextId = 2; // 0 means "no reply" and 1 was the hello
        }
        m_waiting[request.id] = &answer;
    }
    const uint32_t id = request.id;
    const bool writes = !OnlyReads(request.kind);
    // Moved on before the request leaves and again once it has been
    // answered, so that no batch read meanwhile counts as current.
    struct WriteMark {
        std::atomic<uint64_t>* generation;
        explicit WriteMark(std::atomic<uint64_t>* g) : generation(g) {
            if (generation != nullptr) {
                ++*generation;
            }
        }
        ~WriteMark() {
            if (generation != nullptr) {
                ++*generation;
            }
        }
    } mark(writes ? &m_writeGeneration : nullptr);
    bool inBounds = false;
    const std::vector<uint8_t> message = EncodeRequest(request, &inBounds);
    // A field beyond the protocol's bounds would make the bridge end the
    // session: it is the caller's mistake, refused here.
    if (!inBounds) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_waiting.erase(id);
        return Status::InvalidParameter;
    }
    if (!Send(message)) {
        // The far side no longer reads: the session is over, though the
        // reader may still be collecting the process. The caller must see it
        // dead, with the reader's reason, or it would neither say why nor
        // make a new session.
        std::unique_lock<std::mutex> lock(m_lock);
        m_waiting.erase(id);
        m_replied.wait_for(lock, std::chrono::milliseconds(2 * kFinishMs),
                           [&] { return m_dead.load(); });
        lock.unlock();
        Die(m_plan.description + ": the connection ended");
        return Status::Unreachable;
    }
    if (sent != nullptr) {
        *sent = true;
    }
    ++m_roundTrips;
    const CallBound& bound = ThreadCallBound();
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(BoundedMs(m_plan.callTimeoutMs));
    auto done = [&] { return m_answered.count(id) != 0 || m_dead.load(); };
    std::unique_lock<std::mutex> lock(m_lock);
    if (bound.onSlow && bound.slowAfterMs > 0) {
        // The notice runs without the lock: it may draw on the caller's
        // screen, and the reply must still be taken meanwhile.
        const auto slow = std::min(deadline, start + std::chrono::milliseconds(bound.slowAfterMs));
        if (!m_replied.wait_until(lock, slow, done) && slow < deadline) {
            lock.unlock();
            bound.onSlow();
            lock.lock();
        }
    }
    const bool answered = m_replied.wait_until(lock, deadline, done);
    const bool delivered = m_answered.erase(id) != 0;
    m_waiting.erase(id);
    if (!delivered) {
        return answered ? Status::Unreachable : Status::Timeout;
    }
    lock.unlock();
    if (answer.kind != request.kind) {
        Die(m_plan.description + ": the far side answered with the wrong kind of message");
        return Status::Unreachable;
    }
    reply = std::move(answer);
    return reply.status;
}

void RemoteSession::Post(Request& request) {
    if (m_dead.load()) {
        return;
    }
    request.id = 0;
    Send(EncodeRequest(request));
}

} // namespace platform::remote
