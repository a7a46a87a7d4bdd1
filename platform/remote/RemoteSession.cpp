#include "platform/remote/RemoteSession.h"

#include "platform/remote/Remote.h"
#include "platform/remote/SessionShared.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace platform::remote {

namespace session {

BoundedWait Bounded(uint32_t sessionMs) {
    const CallBound& bound = ThreadCallBound();
    BoundedWait wait{sessionMs, sessionMs};
    if (bound.timeoutMs != 0 && bound.timeoutMs < wait.ms) {
        wait = {bound.timeoutMs, bound.timeoutMs};
    }
    if (bound.deadline != Clock::time_point{}) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(bound.deadline - Clock::now())
                .count();
        const uint32_t leftMs = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, UINT32_MAX));
        if (leftMs < wait.ms) {
            wait = {leftMs, bound.timeoutMs};
        }
    }
    return wait;
}

std::string Seconds(uint32_t ms) {
    return std::to_string(std::max<uint32_t>(1, (ms + 500) / 1000)) + " s";
}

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

} // namespace session

using namespace session;

namespace {

constexpr size_t kMaxErrorText = 4096; // what is kept of the child's stderr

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

} // namespace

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
    const BoundedWait wait = Bounded(m_plan.callTimeoutMs);
    const auto deadline = start + std::chrono::milliseconds(wait.ms);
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
        if (answered) {
            return Status::Unreachable;
        }
        lock.unlock();
        // A far side that did not answer in time is not waited for again:
        // the session ends, and every later call learns why at once.
        Die("no answer from the bridge of " + m_plan.computer + " within " +
            Seconds(wait.toldMs));
        std::lock_guard<std::mutex> guard(m_writeLock);
        m_process.Kill();
        return Status::Timeout;
    }
    lock.unlock();
    if (answer.kind != request.kind) {
        Die(m_plan.description + ": the far side answered with the wrong kind of message");
        return Status::Unreachable;
    }
    reply = std::move(answer);
    return reply.status;
}

void RemoteSession::CallInOrder(std::vector<Request>& requests, std::vector<Reply>& replies,
                                std::vector<Status>& statuses, size_t& sentCount) {
    const size_t count = requests.size();
    replies.assign(count, Reply());
    statuses.assign(count, Status::Unreachable);
    sentCount = 0;
    std::vector<Reply> answers(count);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_dead.load()) {
            return;
        }
        for (size_t i = 0; i < count; ++i) {
            requests[i].id = m_nextId++;
            if (m_nextId == 0) {
                m_nextId = 2;
            }
            m_waiting[requests[i].id] = &answers[i];
        }
    }
    auto forget = [&] {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const Request& request : requests) {
            m_waiting.erase(request.id);
            m_answered.erase(request.id);
        }
    };
    ++m_writeGeneration;
    for (size_t i = 0; i < count; ++i) {
        bool inBounds = false;
        const std::vector<uint8_t> message = EncodeRequest(requests[i], &inBounds);
        if (!inBounds) {
            statuses[i] = Status::InvalidParameter;
            break;
        }
        if (!Send(message)) {
            Die(m_plan.description + ": the connection ended");
            break;
        }
        ++sentCount;
        ++m_roundTrips;
    }
    const BoundedWait wait = Bounded(m_plan.callTimeoutMs);
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait.ms);
    auto done = [&] {
        for (size_t i = 0; i < sentCount; ++i) {
            if (m_answered.count(requests[i].id) == 0) {
                return m_dead.load();
            }
        }
        return true;
    };
    std::unique_lock<std::mutex> lock(m_lock);
    const bool ended = m_replied.wait_until(lock, deadline, done);
    bool wrongKind = false;
    for (size_t i = 0; i < sentCount; ++i) {
        if (m_answered.count(requests[i].id) == 0) {
            continue;
        }
        if (answers[i].kind != requests[i].kind) {
            wrongKind = true;
            continue;
        }
        replies[i] = std::move(answers[i]);
        statuses[i] = replies[i].status;
    }
    lock.unlock();
    forget();
    ++m_writeGeneration;
    if (wrongKind) {
        Die(m_plan.description + ": the far side answered with the wrong kind of message");
    } else if (!ended) {
        Die("no answer from the bridge of " + m_plan.computer + " within " +
            Seconds(wait.toldMs));
        std::lock_guard<std::mutex> guard(m_writeLock);
        m_process.Kill();
    }
}

void RemoteSession::Post(Request& request) {
    if (m_dead.load()) {
        return;
    }
    request.id = 0;
    Send(EncodeRequest(request));
}

} // namespace platform::remote
