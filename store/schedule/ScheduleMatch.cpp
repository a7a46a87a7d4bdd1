#include "store/schedule/ScheduleMatch.h"

namespace {

// Element k of a mask is bit (k mod 8) of byte (k div 8), least significant
// bit first. `size` keeps a value outside the mask (a clock reading that is
// out of range) from reading past it.
bool MaskHas(const uint8_t* mask, unsigned size, unsigned element) {
    if (element / 8 >= size) {
        return false;
    }
    return (mask[element / 8] & (1u << (element % 8))) != 0;
}

} // namespace

bool IsEntryDueAt(const CCronEntry& entry, const platform::LocalTime& now) {
    if (now.month < 1 || !MaskHas(entry.Month, sizeof entry.Month, now.month - 1u)) {
        return false;
    }
    // Both day tests come from the same reading. The entry dialog always
    // sets at least one bit in each mask, so requiring both to match is what
    // lets "the 13th, if it is a Friday" be said at all.
    bool dayOfWeek = now.dayOfWeek < 7 && MaskHas(entry.DOW, sizeof entry.DOW, now.dayOfWeek);
    bool dayOfMonth = now.day >= 1 && MaskHas(entry.DOM, sizeof entry.DOM, now.day - 1u);
    if (!dayOfWeek || !dayOfMonth) {
        return false;
    }
    if (!MaskHas(entry.Hour, sizeof entry.Hour, now.hour)) {
        return false;
    }
    return MaskHas(entry.Minute, sizeof entry.Minute, now.minute);
}

bool IsEntryDue(const CCronEntry& entry) {
    return IsEntryDueAt(entry, platform::GetLocalTime());
}
