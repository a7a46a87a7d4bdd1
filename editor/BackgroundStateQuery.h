#pragma once

#include "editor/ServiceState.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>

// Reads the service's state on a thread of its own, so that a manager that
// hangs never blocks the window, and hands the result back on the thread
// that owns this object. One read at a time; the read is bounded like the
// window's own calls. A result that arrives after the object has gone is
// dropped.
class BackgroundStateQuery : public QObject {
    Q_OBJECT
public:
    using Deliver = std::function<void(ServiceState)>;

    explicit BackgroundStateQuery(QObject* parent = nullptr);
    ~BackgroundStateQuery() override;

    // Starts a read of the state on `computer` unless one is running; false
    // when one was. `deliver` gets the result.
    bool Start(const std::u16string& computer, Deliver deliver);
    bool Running() const { return m_running; }

private:
    struct Channel;
    std::shared_ptr<Channel> m_channel; // shared with the reading thread
    bool m_running = false;
};
