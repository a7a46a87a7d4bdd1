#include "editor/BackgroundCall.h"

#include "editor/InteractiveCalls.h"
#include "platform/remote/Remote.h"

#include <mutex>
#include <thread>

// A call's thread reaches the object only through this, and only while the
// object lives.
struct BackgroundCall::Channel {
    std::mutex lock;
    BackgroundCall* receiver = nullptr; // guarded by lock; null once the object has gone
};

BackgroundCall::BackgroundCall(QObject* parent)
    : QObject(parent), m_channel(std::make_shared<Channel>()) {
    m_channel->receiver = this;
}

BackgroundCall::~BackgroundCall() {
    std::lock_guard<std::mutex> guard(m_channel->lock);
    m_channel->receiver = nullptr;
}

void BackgroundCall::Start(Work work) {
    std::shared_ptr<Channel> channel = m_channel;
    const uint32_t timeoutMs = InteractiveCalls::TimeoutMs();
    std::thread([channel, work = std::move(work), timeoutMs] {
        // A hung computer must not keep the thread (and the program's end)
        // waiting for minutes either.
        platform::CallBound bound;
        bound.timeoutMs = timeoutMs;
        platform::ScopedCallBound scope(bound);
        std::function<void()> deliver = work();
        std::lock_guard<std::mutex> guard(channel->lock);
        if (channel->receiver == nullptr) {
            return;
        }
        // Queued while the lock holds the object alive; an event for an
        // object deleted before it is delivered is dropped by Qt.
        QMetaObject::invokeMethod(channel->receiver, std::move(deliver), Qt::QueuedConnection);
    }).detach();
}
