#pragma once

#include "platform/eventlog/EventLog.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBox.h"
#include "store/tests/support/ComputerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// A small computer of its own for each test (see ComputerFixture; the
// service's keys as `install` leaves them), the output modes off, the shared
// objects and the status record as at process start, and a recorder that
// answers the store's message boxes.
class ServiceFixture : public ComputerFixture {
protected:
    static constexpr char16_t LocalName[] = u"SVCTEST";

    ServiceFixture() : ComputerFixture("svc-test", LocalName) {}
    void SetUp() override;
    void TearDown() override;

    void SetDword(const std::u16string& path, const std::u16string& name, uint32_t value) const;

    // The records of the service's event source, oldest first.
    std::vector<platform::EventRecord> ServiceEvents() const;
    std::vector<uint32_t> ServiceEventIds() const;

    // The Linux path of the logfile mode's file, and its lines.
    std::string LogFileLinuxPath() const;
    std::vector<std::u16string> LogFileLines() const;

    platform::MessageRecorder m_messages;
};

// Polls until `done` holds or the time is up; the default leaves a loaded
// machine room, and only a test that fails waits that long.
template <class Predicate> bool Eventually(Predicate done, int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The editor's call of the service's pipe: 80 zero bytes out, the answer
// into `response`. The listener makes the pipe on a thread of its own, so
// running is reported with the pipe on its way; until it is there a client
// finds nothing (and nothing is counted as a notification), so the call is
// made again.
platform::Status CallServicePipe(void* response, uint32_t responseSize, uint32_t& bytes,
                                 uint32_t timeoutMs = 0);

// An entry whose masks admit every minute.
class CCronEntry;
void SetEveryMinute(CCronEntry& entry);
