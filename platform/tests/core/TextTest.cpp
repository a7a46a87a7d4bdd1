#include "platform/common/Text.h"

#include <gtest/gtest.h>

#include <string>

using platform::ToUtf8;

namespace {

struct EncodingCase {
    std::u16string text;
    std::string utf8;
};

// One of each UTF-8 length, surrogate pairs, and surrogates without their
// partner anywhere in the text.
const EncodingCase kEncodings[] = {
    {u"", ""},
    {u"plain ascii", "plain ascii"},
    {u"caf\u00e9", "caf\xc3\xa9"},
    {u"\u20ac!", "\xe2\x82\xac!"},
    {u"\U0001F600", "\xf0\x9f\x98\x80"},
    {u"a\U00010000z\U0010FFFF", "a\xf0\x90\x80\x80z\xf4\x8f\xbf\xbf"},
    {std::u16string(1, char16_t(0xD800)), "\xef\xbf\xbd"},
    {std::u16string(1, char16_t(0xDC00)) + u"x", "\xef\xbf\xbdx"},
    {u"x" + std::u16string(1, char16_t(0xDBFF)) + u"y", "x\xef\xbf\xbdy"},
    // A low surrogate before its high one is two lone surrogates.
    {std::u16string{char16_t(0xDC00), char16_t(0xD800)}, "\xef\xbf\xbd\xef\xbf\xbd"},
    {std::u16string(1, u'\0') + u"after", std::string(1, '\0') + "after"},
};

TEST(Text, ToUtf8EncodesEveryLengthAndReplacesLoneSurrogates) {
    for (const auto& c : kEncodings) {
        EXPECT_EQ(ToUtf8(c.text), c.utf8) << c.utf8;
    }
}

TEST(Text, EncodeNextUtf8WritesNoMoreThanThreeBytesPerUnitRead) {
    for (const auto& c : kEncodings) {
        std::string joined;
        for (size_t position = 0; position < c.text.size();) {
            const size_t before = position;
            char bytes[4] = {};
            const size_t written = platform::EncodeNextUtf8(c.text, position, bytes);
            ASSERT_GT(position, before);
            EXPECT_LE(written, 3 * (position - before)) << c.utf8;
            joined.append(bytes, written);
        }
        EXPECT_EQ(joined, c.utf8);
    }
}

// Settings lines written on Windows keep their carriage return; blanks
// inside a value stay.
TEST(Text, TrimBlanksTakesOnlyTheEnds) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},           {" \t\r", ""},        {"key", "key"},
        {"  key ", "key"},  {"value\r", "value"}, {"\ta b\t", "a b"},
        {"\nkey", "\nkey"}, {"x = y", "x = y"},
    };
    for (const auto& [text, trimmed] : cases) {
        EXPECT_EQ(platform::TrimBlanks(text), trimmed) << text;
    }
}

} // namespace
