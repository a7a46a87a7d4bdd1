/*
 * Checks how a computer name is stripped of its leading backslashes and compared with the local
 * name, which a TempRoot supplies for as long as it lives.
 */
#include "platform/tests/core/TempRoot.h"

#include "platform/common/Text.h"
#include "platform/remote/Computer.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

TEST(ComputerTest, BareNamesLoseTheirLeadingBackslashes) {
    // Only the leading run goes: \\a\b keeps its inner backslash and becomes a\b.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"\\\\HOST", u"HOST"}, {u"\\HOST", u"HOST"}, {u"HOST", u"HOST"},
        {u"\\\\", u""},         {u"", u""},           {u"\\\\a\\b", u"a\\b"},
    };
    for (const auto& [name, bare] : cases) {
        EXPECT_EQ(BareComputerName(name), bare) << ToUtf8(name);
    }
}

TEST(ComputerTest, LocalNamesInAnyCase) {
    TempRoot root(u"Alpha1");
    ASSERT_EQ(root.InitStatus(), Status::Success);
    EXPECT_EQ(LocalComputerName(), u"Alpha1");
    for (const char16_t* name : {u"", u".", u"\\\\.", u"ALPHA1", u"alpha1", u"\\\\Alpha1"}) {
        EXPECT_TRUE(IsLocalComputer(name)) << ToUtf8(name);
    }
    // ALPHA and ALPHA12 differ from Alpha1 only in length, so a comparison of prefixes would fail
    // here.
    for (const char16_t* name : {u"BETA", u"ALPHA", u"ALPHA12", u"\\\\BETA"}) {
        EXPECT_FALSE(IsLocalComputer(name)) << ToUtf8(name);
    }
}

TEST(ComputerTest, TheNameFollowsTheRoot) {
    {
        // This root ends with the block, so a name cached across roots would still read FIRST
        // below.
        TempRoot first(u"FIRST");
        EXPECT_EQ(LocalComputerName(), u"FIRST");
    }
    TempRoot second(u"SECOND");
    EXPECT_EQ(LocalComputerName(), u"SECOND");
    EXPECT_FALSE(IsLocalComputer(u"FIRST"));
}

TEST(ComputerTest, AnUninitialisedRootUsesTheHostName) {
    TempRoot root(u"", false);
    const std::u16string name = LocalComputerName();
    EXPECT_FALSE(name.empty());
    // The host's name differs by machine, so only its upper-case form can be checked.
    EXPECT_EQ(name, UpperCase(name));
    EXPECT_TRUE(IsLocalComputer(name));
}

} // namespace
