#include "store/ScheduleText.h"

namespace {

const char16_t* const DayNames[] = {u"Sun ", u"Mon ", u"Tue ", u"Wed ", u"Thu ", u"Fri ", u"Sat "};
const char16_t* const MonthNames[] = {u"Jan ", u"Feb ", u"Mar ", u"Apr ", u"May ", u"Jun ",
                                      u"Jul ", u"Aug ", u"Sep ", u"Oct ", u"Nov ", u"Dec "};
constexpr char16_t InvalidText[] = u"INVALID!";

void AppendNumber(std::u16string& text, uint32_t number) {
    for (char c : std::to_string(number))
        text.push_back(static_cast<char16_t>(c));
    text.push_back(u' ');
}

// Appends the token of element k; false when the element has no name.
bool AppendToken(int kind, uint32_t k, std::u16string& text) {
    switch (kind) {
    case MaskDayOfWeek:
        if (k >= 7)
            return false;
        text += DayNames[k];
        return true;
    case MaskMonth:
        if (k >= 12)
            return false;
        text += MonthNames[k];
        return true;
    case MaskDayOfMonth:
        AppendNumber(text, k + 1);
        return true;
    default: // hour and minute
        AppendNumber(text, k);
        return true;
    }
}

} // namespace

int FormatMask(int kind, std::u16string& text, const uint8_t* mask, uint32_t bytes) {
    text.clear();
    if (kind < MaskDayOfWeek || kind > MaskMinute) {
        text = InvalidText;
        return 0;
    }
    uint32_t k = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        for (int bit = 0; bit < 8; ++bit, ++k) {
            if ((mask[i] & (1u << bit)) == 0)
                continue;
            if (!AppendToken(kind, k, text)) {
                // A value the editor cannot set: show that the mask is damaged
                // rather than leave the bit out of sight.
                text = InvalidText;
                return 1;
            }
        }
    }
    return 1;
}
