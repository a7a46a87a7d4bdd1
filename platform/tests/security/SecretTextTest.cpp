#include "platform/process/SecretText.h"
#include "platform/common/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A password reaches the system calls with the same bytes that ToUtf8 gives
// any other text, whatever its characters.
TEST(SecretText, HoldsTheUtf8FormWithATerminatingZero) {
    const std::u16string passwords[] = {
        u"",
        u"simple",
        u"p\u00e4ss w\u00f6rd",
        u"\u20ac\u20ac\u20ac",
        u"\U0001F511key",
        u"lone" + std::u16string(1, char16_t(0xD83D)),
    };
    for (const auto& password : passwords) {
        const std::string expected = platform::ToUtf8(password);
        platform::SecretText secret(password);
        ASSERT_EQ(secret.Size(), expected.size());
        EXPECT_EQ(std::string(secret.CString(), secret.Size()), expected);
        EXPECT_EQ(secret.CString()[secret.Size()], '\0');
    }
}

} // namespace
