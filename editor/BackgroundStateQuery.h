#pragma once

#include "editor/BackgroundCall.h"
#include "editor/ServiceState.h"

#include <functional>
#include <string>

// Reads the service's state in the background (see BackgroundCall), one
// read at a time.
class BackgroundStateQuery : public BackgroundCall {
    Q_OBJECT
public:
    using Deliver = std::function<void(ServiceState)>;

    explicit BackgroundStateQuery(QObject* parent = nullptr) : BackgroundCall(parent) {}

    // Starts a read of the state on `computer` unless one is running; false
    // when one was. `deliver` gets the result.
    bool Start(const std::u16string& computer, Deliver deliver);
    bool Running() const { return m_running; }

private:
    bool m_running = false;
};
