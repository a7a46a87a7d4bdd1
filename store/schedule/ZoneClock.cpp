#include "store/schedule/ZoneClock.h"

#include "platform/common/Text.h"
#include "platform/sync/TimeZone.h"

#include <memory>

ZoneClock NamedZone(const std::u16string& name) {
    // This computer's own zone by the same name converts as the service
    // here does, without reading the database's file a second time.
    if (!name.empty() && name == platform::FromUtf8(platform::LocalZoneName())) {
        return platform::LocalTimeAt;
    }
    std::shared_ptr<const platform::TimeZone> zone =
        platform::TimeZone::Load(platform::ToUtf8(name));
    if (!zone) {
        return {};
    }
    return [zone](int64_t utcSeconds) { return zone->At(utcSeconds); };
}

ZoneClock OffsetZone(int32_t utcOffset) {
    return [utcOffset](int64_t utcSeconds) {
        return platform::ReadingAtOffset(utcSeconds, utcOffset);
    };
}
