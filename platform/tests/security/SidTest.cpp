/*
 * Checks identifiers in their byte form, their text form and their mapping to user ids. The bytes
 * are a revision, a count of sub-authorities, a six-byte authority with the high byte first, then
 * four bytes for each sub-authority with the low byte first. Text and bytes must convert both ways
 * without loss, and a failed conversion must leave the caller's output as it was.
 */
#include "platform/common/Text.h"
#include "platform/security/Security.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

struct SidCase {
    const char* name;
    Sid sid;
    Sid bytes;
    const char16_t* text;
};

// User 1000 is 0x3E8, stored as E8 03 00 00 after the sub-authority 1. User 0 does not follow that
// pattern and maps to S-1-5-18.
TEST(SidTest, LayoutAndTextOfTheLayersIdentifiers) {
    const SidCase cases[] = {
        {"user 1000",
         SidForUid(1000),
         {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 0x03, 0, 0},
         u"S-1-22-1-1000"},
        {"large uid",
         SidForUid(0x12345678),
         {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12},
         u"S-1-22-1-305419896"},
        {"root is local system", SidForUid(0), {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, u"S-1-5-18"},
        {"administrators",
         AdministratorsSid(),
         {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0},
         u"S-1-5-32-544"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.sid, c.bytes);
        EXPECT_TRUE(IsValidSid(c.sid));
        EXPECT_EQ(SidToText(c.sid), c.text);
        Sid parsed;
        ASSERT_EQ(SidFromText(c.text, parsed), Status::Success);
        EXPECT_EQ(parsed, c.bytes);
    }
}

TEST(SidTest, UidRoundTrip) {
    for (uint32_t uid : {0u, 1u, 1000u, 60000u, 4294967294u}) {
        // Starts at a value outside the list, so a call that reports success without writing the
        // result is noticed.
        uint32_t back = 12345;
        ASSERT_TRUE(UidForSid(SidForUid(uid), back)) << uid;
        EXPECT_EQ(back, uid);
    }
    uint32_t uid = 7;
    EXPECT_FALSE(UidForSid(AdministratorsSid(), uid));
    EXPECT_EQ(uid, 7u); // untouched on failure
    Sid group;
    ASSERT_EQ(SidFromText(u"S-1-22-2-1000", group), Status::Success); // a Unix group, not a user
    EXPECT_FALSE(UidForSid(group, uid));
}

TEST(SidTest, AuthorityBeyondThirtyTwoBitsIsWrittenInHex) {
    Sid sid;
    ASSERT_EQ(SidFromText(u"S-1-0x123456789ABC-7", sid), Status::Success);
    // The authority keeps its written byte order, 12 to BC, while the sub-authority 7 is stored
    // low byte first.
    EXPECT_EQ(sid, (Sid{1, 1, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 7, 0, 0, 0}));
    EXPECT_EQ(SidToText(sid), u"S-1-0x123456789ABC-7");
}

TEST(SidTest, TextThatIsNoIdentifierIsRefused) {
    const char16_t* bad[] = {
        u"",
        u"S",
        u"S-1",
        u"X-1-5-18",
        u"S-2-5-18", // only revision 1 exists
        u"S-1--18",
        u"S-1-5-",
        u"S-1-5-18x",
        u"S-1-5-4294967296",      // sub-authority beyond 32 bits
        u"S-1-281474976710656-1", // authority beyond 48 bits
        u"S-1-5--1",
        u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", // sixteen sub-authorities
    };
    for (const char16_t* text : bad) {
        // The marker byte 9 must survive each refusal, which shows that nothing is written before
        // the whole text has been accepted.
        Sid sid = {9};
        EXPECT_EQ(SidFromText(text, sid), Status::InvalidSid) << ToUtf8(text);
        EXPECT_EQ(sid, Sid{9});
    }
    Sid fifteen;
    EXPECT_EQ(SidFromText(u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", fifteen), Status::Success);
    // Eight header bytes plus fifteen sub-authorities of four bytes, the largest identifier
    // allowed.
    EXPECT_EQ(fifteen.size(), 8u + 60u);
}

// The length must be exactly 8 + 4 * count. A count of 2 needs 16 bytes, so 12 are refused, and a
// count of 1 needs 12, so 13 are refused too.
TEST(SidTest, Validity) {
    struct Case {
        const char* name;
        Sid sid;
        bool valid;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"header only, no sub-authorities", {1, 0, 0, 0, 0, 0, 0, 5}, true},
        {"short header", {1, 0, 0, 0, 0, 0, 0}, false},
        {"revision 2", {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, false},
        {"count says more than there is", {1, 2, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}, false},
        {"trailing bytes", {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0, 0}, false},
        {"sixteen sub-authorities", Sid(8 + 64, 0), false},
    };
    for (const auto& c : cases) {
        Sid sid = c.sid;
        // Picks out the sixteen sub-authority case by its length. With count 16 the 72 bytes match
        // the count exactly, leaving the limit of fifteen as the reason for refusal.
        if (sid.size() == 72) {
            sid[0] = 1;
            sid[1] = 16;
        }
        EXPECT_EQ(IsValidSid(sid), c.valid) << c.name;
    }
}

} // namespace
