#pragma once

#include <QObject>

#include <functional>
#include <memory>

// Runs calls to other computers on threads of their own, so that a computer
// that hangs never blocks the window, and hands each result back on the
// thread that owns this object. Each call is bounded like the window's own
// calls. A result that arrives after the object has gone is dropped.
class BackgroundCall : public QObject {
    Q_OBJECT
public:
    // What runs on the call's thread; it returns what then runs on the
    // object's thread with its result.
    using Work = std::function<std::function<void()>()>;

    explicit BackgroundCall(QObject* parent = nullptr);
    ~BackgroundCall() override;

    void Start(Work work);

private:
    struct Channel;
    std::shared_ptr<Channel> m_channel; // shared with the calls' threads
};
