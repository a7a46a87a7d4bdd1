/*
 * Gives each service test a clean start and end, and offers helpers to write settings, read back
 * events and log lines, and call the notification pipe. Set-up builds the test computer first and
 * then resets the service's process-wide state; tear-down flushes and resets that state before the
 * computer goes. Event readers flush the service's queue first, so a test sees what it has just
 * caused.
 */
#include "ServiceFixture.h"

#include "platform/paths/Paths.h"
#include "platform/pipes/NamedPipe.h"
#include "service/AccountListAccess.h"
#include "service/Logging.h"
#include "service/Notification.h"
#include "service/ServiceStatus.h"
#include "service/SharedObjects.h"
#include "store/CronEntry.h"
#include "store/ServiceKeys.h"

#include <fstream>
#include <iterator>

using platform::Succeeded;

void ServiceFixture::SetUp() {
    ComputerFixture::SetUp();
    // A fatal assertion leaves only the function it is in, so a failed base set-up has to be
    // detected here.
    if (HasFatalFailure()) {
        return;
    }
    SetDebugMode(false);
    SetTraceMode(false);
    SetLogfileMode(false);
    CloseLogFile();
    SharedObjects::Get().ResetForTesting();
    ResetStatusRecordForTesting();
    SetStatusSink({});
}

void ServiceFixture::TearDown() {
    // Queued records belong to this test's computer, not to the next one's.
    FlushEventLog(60000);
    CloseLogFile();
    SetDebugMode(false);
    SetTraceMode(false);
    SetLogfileMode(false);
    SetStatusSink({});
    SharedObjects::Get().ResetForTesting();
    AccountListAccess access = AccountListAccess::WithoutWorkers();
    // The list is deleted before the base tear-down takes the test computer away.
    access.DeleteList();
    ComputerFixture::TearDown();
}

// A failed assertion ends only this helper; the calling test carries on unless it checks for fatal
// failures.
void ServiceFixture::SetDword(const std::u16string& path, const std::u16string& name,
                              uint32_t value) const {
    platform::RegistryKey key;
    ASSERT_TRUE(Succeeded(Hive().Create(path, StoreKeyClass, key)));
    ASSERT_TRUE(Succeeded(key.SetDword(name, value)));
}

std::vector<platform::EventRecord> ServiceFixture::ServiceEvents() const {
    // The service's records reach the log through its queue.
    EXPECT_TRUE(FlushEventLog(60000));
    std::vector<platform::EventRecord> records;
    platform::ReadEventLog(ServiceName, records);
    return records;
}

std::vector<uint32_t> ServiceFixture::ServiceEventIds() const {
    std::vector<uint32_t> ids;
    for (const auto& record : ServiceEvents()) {
        ids.push_back(record.eventId);
    }
    return ids;
}

std::string ServiceFixture::LogFileLinuxPath() const {
    std::string path;
    // ASSERT macros need a void function, so a failed conversion is recorded here without stopping
    // the test.
    EXPECT_TRUE(Succeeded(platform::ToLinuxPath(LogFilePath, path)));
    return path;
}

// Joins byte pairs, low byte first, into UTF-16 units: 41 00 0A 00 gives the line "A". An odd last
// byte is ignored, and a carriage return stays in the line.
std::vector<std::u16string> ServiceFixture::LogFileLines() const {
    std::ifstream in(LogFileLinuxPath(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::u16string> lines;
    std::u16string line;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                                    (static_cast<uint8_t>(bytes[i + 1]) << 8));
        if (unit == u'\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(unit);
        }
    }
    // Text after the last newline gets a marker, so a comparison with the expected line fails if
    // its end was never written.
    if (!line.empty()) {
        lines.push_back(line + u"<no line end>");
    }
    return lines;
}

void SetEveryMinute(CCronEntry& entry) {
    for (uint8_t& b : entry.Minute) {
        b = 0xFF;
    }
    for (uint8_t& b : entry.Hour) {
        b = 0xFF;
    }
    for (uint8_t& b : entry.DOM) {
        b = 0xFF;
    }
    // Seven weekday bits, then twelve month bits: eight in the first byte and four in the second.
    entry.DOW[0] = 0x7F;
    entry.Month[0] = 0xFF;
    entry.Month[1] = 0x0F;
}

platform::Status CallServicePipe(void* response, uint32_t responseSize, uint32_t& bytes,
                                 uint32_t timeoutMs) {
    uint8_t request[80] = {};
    // Only NotFound is retried, as the pipe may not exist yet. Any other status, including a
    // failure, ends the wait and is returned.
    platform::Status status = platform::Status::NotFound;
    Eventually([&] {
        status = platform::CallNamedPipe(NotificationPipeName, request, sizeof request, response,
                                         responseSize, bytes, timeoutMs);
        return status != platform::Status::NotFound;
    });
    return status;
}
