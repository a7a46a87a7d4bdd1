#pragma once

#include <cstdint>
#include <string>

// What a mask's elements stand for, with the numbers callers pass.
enum MaskKind : int {
    MaskDayOfWeek = 1,  // "Sun " ... "Sat "
    MaskDayOfMonth = 2, // "1 " ... "31 "
    MaskMonth = 3,      // "Jan " ... "Dec "
    MaskHour = 4,       // "0 " ... "23 "
    MaskMinute = 5,     // "0 " ... "59 "
};

// Replaces `text` with one token per set bit of the mask, in ascending
// element order, each token ending in a space. Returns 1. A set bit that has
// no name (DOW bit 7, Month bits 12-15) makes the whole text "INVALID!"; an
// unknown kind does too, and then the result is 0. Numbers have no upper
// limit: DOM bit 31 gives "32 ", Minute bit 63 gives "63 ".
int FormatMask(int kind, std::u16string& text, const uint8_t* mask, uint32_t bytes);
