#include "store/CronEntry.h"

#include "platform/registry/Registry.h"
#include "store/ScheduleText.h"
#include "store/ServiceKeys.h"
#include "store/StoreMessage.h"
#include "store/TabEntry.h"

#include <cstring>
#include <sodium.h>

CCronEntry::~CCronEntry() {
    // A clear password must not linger in freed memory.
    if (!Password.empty())
        sodium_memzero(Password.data(), Password.size() * sizeof(char16_t));
}

void CCronEntry::ClearSchedule() {
    std::memset(Schedule(), 0, ScheduleSize);
}

int CCronEntry::SetEnabled(uint32_t value, const CTabEntry& tab, const std::u16string& computer) {
    platform::RegistryKey hive;
    if (!platform::Succeeded(platform::RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"TE0003");
        return 2;
    }
    // The flag changes before the registry does, and stays changed when
    // the registry fails: the editor's tree shows what the user asked for.
    Enabled = value;
    platform::RegistryKey entryKey;
    if (!IsSingleKeyName(tab.AccountName) || !IsSingleKeyName(KeyName) ||
        !platform::Succeeded(hive.Open(
            std::u16string(EntriesKey) + u'\\' + tab.AccountName + u'\\' + KeyName, entryKey))) {
        ShowErrorCode(u"TE0004");
        return 1;
    }
    if (!platform::Succeeded(entryKey.SetDword(u"Enabled", value))) {
        ShowErrorCode(u"TE0005");
        return 1;
    }
    return 0;
}

int CCronEntry::GetDOMText(std::u16string& text) const {
    std::u16string tokens;
    FormatMask(MaskDayOfMonth, tokens, DOM, sizeof(DOM));
    text = u"DOM:  " + tokens;
    return 0;
}

int CCronEntry::GetDOWText(std::u16string& text) const {
    std::u16string tokens;
    FormatMask(MaskDayOfWeek, tokens, DOW, sizeof(DOW));
    text = u"DOW:  " + tokens;
    return 0;
}

int CCronEntry::GetHourText(std::u16string& text) const {
    std::u16string tokens;
    FormatMask(MaskHour, tokens, Hour, sizeof(Hour));
    text = u"Hour:  " + tokens;
    return 0;
}

int CCronEntry::GetMinuteText(std::u16string& text) const {
    std::u16string tokens;
    FormatMask(MaskMinute, tokens, Minute, sizeof(Minute));
    text = u"Minute:  " + tokens;
    return 0;
}

int CCronEntry::GetMonthText(std::u16string& text) const {
    std::u16string tokens;
    FormatMask(MaskMonth, tokens, Month, sizeof(Month));
    text = u"Month:  " + tokens;
    return 0;
}
