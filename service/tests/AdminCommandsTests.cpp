#include "platform/common/Status.h"
#include "service/AdminCommands.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatLastError, SystemTextWithoutLineEndAndTheCodeInHex) {
    const uint32_t code = platform::Code(platform::Status::Unreachable);
    const std::u16string system = platform::FormatStatusText(code);
    ASSERT_GE(system.size(), 2u);
    platform::SetLastError(code);
    EXPECT_EQ(FormatLastError(), system.substr(0, system.size() - 2) + u" (0x35)");
}

// The text and " (0x...)" must fit the 256-character buffer with room to
// spare: length plus 14 over the size gives the empty text.
TEST(FormatLastError, TextThatDoesNotFitIsEmpty) {
    const uint32_t code = platform::Code(platform::Status::AccessDenied);
    const size_t length = platform::FormatStatusText(code).size();
    platform::SetLastError(code);
    EXPECT_FALSE(FormatLastError(length + 14).empty());
    platform::SetLastError(code);
    EXPECT_TRUE(FormatLastError(length + 13).empty());
}

TEST(FormatLastError, CodeWithoutTextIsEmpty) {
    platform::SetLastError(0x7FFF1234);
    EXPECT_TRUE(FormatLastError().empty());
}

} // namespace
