/*
 * Checks how the bit masks of a schedule become text: FormatMask writes a token for each set bit,
 * and the text getters of CCronEntry put a label before such tokens. The cases are rows of two
 * tables, run by one parametrised test each. The output string is filled with old content
 * beforehand, because both must replace it and not append to it.
 */
#include "store/CronEntry.h"
#include "store/ScheduleText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Both ends are included, and a space follows each number, the last one too, just as FormatMask
// writes them.
std::u16string Numbers(int from, int to) {
    std::u16string text;
    for (int n = from; n <= to; ++n) {
        for (char c : std::to_string(n))
            text.push_back(static_cast<char16_t>(c));
        text.push_back(u' ');
    }
    return text;
}

// Bit n of a mask is bit n % 8 of byte n / 8. `name` becomes part of the test's name, so it must
// be unique in its table and hold only letters and digits.
struct MaskCase {
    const char* name;
    int kind;
    std::vector<uint8_t> mask;
    std::u16string expected;
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const MaskCase& c, std::ostream* os) {
    *os << c.name;
}

class FormatMaskCases : public ::testing::TestWithParam<MaskCase> {};

TEST_P(FormatMaskCases, GivesTheTokensOfTheSetBitsInOrder) {
    const MaskCase& c = GetParam();
    std::u16string text = u"previous content";
    // The result is 1 for a known kind even if the mask has an unnamed bit; only the text tells of
    // that.
    EXPECT_EQ(FormatMask(c.kind, text, c.mask.data(), static_cast<uint32_t>(c.mask.size())), 1);
    EXPECT_EQ(text, c.expected);
}

// 0x2A sets bits 1, 3 and 5, and with Sunday at bit 0 these are Mon, Wed and Fri. A bit without a
// name replaces the whole text: 0x81 gives no "Sun " before INVALID!. Numbers are not held to the
// calendar, so day bit 31 gives 32 and minute bits 60 to 63 are written too. Days count from 1,
// hours and minutes from 0.
INSTANTIATE_TEST_SUITE_P(
    Masks, FormatMaskCases,
    ::testing::Values(
        MaskCase{"DowMonWedFri", MaskDayOfWeek, {0x2A}, u"Mon Wed Fri "},
        MaskCase{"DowEveryDay", MaskDayOfWeek, {0x7F}, u"Sun Mon Tue Wed Thu Fri Sat "},
        MaskCase{"DowNone", MaskDayOfWeek, {0x00}, u""},
        MaskCase{"DowUnnamedBit7", MaskDayOfWeek, {0x81}, u"INVALID!"},
        MaskCase{"DomFirstAndLast", MaskDayOfMonth, {0x01, 0x00, 0x00, 0x40}, u"1 31 "},
        MaskCase{"DomBit31", MaskDayOfMonth, {0x00, 0x00, 0x00, 0x80}, u"32 "},
        MaskCase{"DomTenth", MaskDayOfMonth, {0x00, 0x02, 0x00, 0x00}, u"10 "},
        MaskCase{"MonthJanDec", MaskMonth, {0x01, 0x08}, u"Jan Dec "},
        MaskCase{"MonthAll",
                 MaskMonth,
                 {0xFF, 0x0F},
                 u"Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec "},
        MaskCase{"MonthUnnamedBit12", MaskMonth, {0x00, 0x10}, u"INVALID!"},
        MaskCase{"HourMidnightAndNoon", MaskHour, {0x01, 0x10, 0x00}, u"0 12 "},
        MaskCase{"HourLast", MaskHour, {0x00, 0x00, 0x80}, u"23 "},
        MaskCase{"MinuteAllSixty",
                 MaskMinute,
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
                 Numbers(0, 59)},
        MaskCase{"MinuteAllSixtyFour",
                 MaskMinute,
                 {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 Numbers(0, 63)},
        MaskCase{"MinuteFiftyNine", MaskMinute, {0, 0, 0, 0, 0, 0, 0, 0x08}, u"59 "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatMask, UnknownKindGivesInvalid) {
    uint8_t mask[1] = {0x01};
    std::u16string text = u"x";
    // An unknown kind gives the same text as an unnamed bit, but with the result 0 instead of 1.
    EXPECT_EQ(FormatMask(6, text, mask, 1), 0);
    EXPECT_EQ(text, u"INVALID!");
    EXPECT_EQ(FormatMask(0, text, mask, 1), 0);
}

// `offset` counts bytes from the start of the entry's whole schedule, not within one mask, so a
// case may also set a byte that its getter does not read.
struct LineCase {
    const char* name;
    int (CCronEntry::*get)(std::u16string&) const;
    size_t offset;
    uint8_t byte;
    std::u16string expected;
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class EntryTextCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(EntryTextCases, LabelThenTokens) {
    const LineCase& c = GetParam();
    CCronEntry entry;
    entry.Schedule()[c.offset] = c.byte;
    std::u16string text = u"left over from before";
    // The getters return 0 here even when the text is INVALID!, unlike FormatMask with its 1. The
    // parentheses are needed because a call binds tighter than .* does.
    EXPECT_EQ((entry.*c.get)(text), 0);
    EXPECT_EQ(text, c.expected);
}

// Byte 3 with 0x40 is bit 3 * 8 + 6 = 30, the 31st day; byte 7 with 0x08 is bit 59, minute 59. The
// bare label comes from setting a day-of-month byte and asking for the hours.
INSTANTIATE_TEST_SUITE_P(
    Lines, EntryTextCases,
    ::testing::Values(
        LineCase{"Dom", &CCronEntry::GetDOMText, CCronEntry::DomOffset + 3, 0x40, u"DOM:  31 "},
        LineCase{"Dow", &CCronEntry::GetDOWText, CCronEntry::DowOffset, 0x2A,
                 u"DOW:  Mon Wed Fri "},
        LineCase{"Hour", &CCronEntry::GetHourText, CCronEntry::HourOffset + 1, 0x10, u"Hour:  12 "},
        LineCase{"Minute", &CCronEntry::GetMinuteText, CCronEntry::MinuteOffset + 7, 0x08,
                 u"Minute:  59 "},
        LineCase{"Month", &CCronEntry::GetMonthText, CCronEntry::MonthOffset + 1, 0x08,
                 u"Month:  Dec "},
        LineCase{"EmptyMaskIsTheBareLabel", &CCronEntry::GetHourText, CCronEntry::DomOffset, 0x01,
                 u"Hour:  "},
        LineCase{"UnnamedBitFollowsTheLabel", &CCronEntry::GetDOWText, CCronEntry::DowOffset, 0x80,
                 u"DOW:  INVALID!"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
