#include "editor/BackgroundStateQuery.h"

#include "editor/InteractiveCalls.h"
#include "platform/remote/Remote.h"

#include <mutex>
#include <thread>

// The reading thread reaches the object only through this, and only while
// the object lives.
struct BackgroundStateQuery::Channel {
    std::mutex lock;
    BackgroundStateQuery* receiver = nullptr; // guarded by lock; null once the object has gone
};

BackgroundStateQuery::BackgroundStateQuery(QObject* parent)
    : QObject(parent), m_channel(std::make_shared<Channel>()) {
    m_channel->receiver = this;
}

BackgroundStateQuery::~BackgroundStateQuery() {
    std::lock_guard<std::mutex> guard(m_channel->lock);
    m_channel->receiver = nullptr;
}

bool BackgroundStateQuery::Start(const std::u16string& computer, Deliver deliver) {
    if (m_running) {
        return false;
    }
    m_running = true;
    std::shared_ptr<Channel> channel = m_channel;
    const uint32_t timeoutMs = InteractiveCalls::TimeoutMs();
    std::thread([channel, computer, deliver = std::move(deliver), timeoutMs] {
        // A hung computer must not keep the thread (and the program's end)
        // waiting for minutes either.
        platform::CallBound bound;
        bound.timeoutMs = timeoutMs;
        platform::ScopedCallBound scope(bound);
        const ServiceState state = QueryServiceState(computer);
        std::lock_guard<std::mutex> guard(channel->lock);
        if (channel->receiver == nullptr) {
            return;
        }
        // Queued while the lock holds the object alive; an event for an
        // object deleted before it is delivered is dropped by Qt.
        QMetaObject::invokeMethod(
            channel->receiver,
            [query = channel->receiver, deliver, state] {
                query->m_running = false;
                deliver(state);
            },
            Qt::QueuedConnection);
    }).detach();
    return true;
}
