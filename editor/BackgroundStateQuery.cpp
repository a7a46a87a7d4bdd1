#include "editor/BackgroundStateQuery.h"

bool BackgroundStateQuery::Start(const std::u16string& computer, Deliver deliver) {
    if (m_running) {
        return false;
    }
    m_running = true;
    BackgroundCall::Start([this, computer, deliver = std::move(deliver)] {
        const ServiceState state = QueryServiceState(computer);
        // Runs on this object's thread, and only while it lives.
        return std::function<void()>([this, deliver, state] {
            m_running = false;
            deliver(state);
        });
    });
    return true;
}
