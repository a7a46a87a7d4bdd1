/*
 * Manages the memory of an entry and words its schedule for display. Deleting an entry runs the
 * destructor first, so the password is wiped before the pool takes the memory back. The text
 * getters share LabelledMask, which takes each mask's size from its array type.
 */
#include "store/CronEntry.h"

#include "store/RecordPool.h"
#include "store/ScheduleText.h"

#include <cstring>
#include <sodium.h>

namespace {

// A schedule line as the editor shows it: the label, then the tokens.
template <size_t Size>
std::u16string LabelledMask(const char16_t* label, MaskKind kind, const uint8_t (&mask)[Size]) {
    std::u16string tokens;
    FormatMask(kind, tokens, mask, Size);
    return label + tokens;
}

} // namespace

// A plain memset on a buffer about to be freed may be optimized away; sodium_memzero is not.
CCronEntry::~CCronEntry() {
    // A clear password must not linger in freed memory.
    if (!Password.empty())
        sodium_memzero(Password.data(), Password.size() * sizeof(char16_t));
}

void* CCronEntry::operator new(size_t size) {
    return NewFromPool<CCronEntry>(size);
}

void CCronEntry::operator delete(void* entry, size_t size) {
    DeleteFromPool<CCronEntry>(entry, size);
}

void CCronEntry::ClearSchedule() {
    // Clears all five masks at once: 4 + 1 + 3 + 8 + 2 = 18 bytes from DOM on.
    std::memset(Schedule(), 0, ScheduleSize);
}

int CCronEntry::GetDOMText(std::u16string& text) const {
    text = LabelledMask(u"DOM:  ", MaskDayOfMonth, DOM);
    return 0;
}

int CCronEntry::GetDOWText(std::u16string& text) const {
    text = LabelledMask(u"DOW:  ", MaskDayOfWeek, DOW);
    return 0;
}

int CCronEntry::GetHourText(std::u16string& text) const {
    text = LabelledMask(u"Hour:  ", MaskHour, Hour);
    return 0;
}

int CCronEntry::GetMinuteText(std::u16string& text) const {
    text = LabelledMask(u"Minute:  ", MaskMinute, Minute);
    return 0;
}

int CCronEntry::GetMonthText(std::u16string& text) const {
    text = LabelledMask(u"Month:  ", MaskMonth, Month);
    return 0;
}
