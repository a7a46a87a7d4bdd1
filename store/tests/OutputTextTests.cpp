/*
 * Runs ShowableOutput over a table of byte strings and compares each result with the exact text
 * expected, so a new case is one new row.
 */
#include "store/OutputText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a hostile task writes is shown, not obeyed; ordinary text, lines
// and every language's letters stay as they are.
TEST(OutputText, ControlCharactersAndStrayBytesAreShownEscaped) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    // The literals break after \x9b because a hex escape swallows every hex digit that follows,
    // here the 31. The NUL row passes its length, 7, since the string would otherwise end at the
    // NUL.
    const Case cases[] = {
        {"plain line\n\ttabbed\n", "plain line\n\ttabbed\n"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"\x1b[2J\x1b[6n", "\\x1b[2J\\x1b[6n"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"over\rwrite\r\n", "over\\x0dwrite\r\n"},
        {"del\x7f", "del\\x7f"},
        {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xc2\\x9b31m"},
        {"8-bit \x9b"
         "31m",
         "8-bit \\x9b31m"},
        {"cut \xe2\x82", "cut \\xe2\\x82"},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80",
         "overlong \\xc0\\xaf surrogate \\xed\\xa0\\x80"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ShowableOutput(c.bytes), c.shown) << c.shown;
    }
}

} // namespace
