/*
 * Checks the binary layout of access control lists and the rules for building them. The tests
 * initialise a list in a raw buffer, append entries that allow access, and compare the resulting
 * bytes, count and status. Later tests fill a list to its limit, pass bad arguments, and damage
 * single bytes of a good list to see whether the validity check notices. A list must be
 * initialised before entries are added, because adding reads the header.
 */
#include "platform/security/Security.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

using namespace platform;

namespace {

// A list buffer as the service keeps one: 1024 bytes, dword aligned.
struct AclBuffer {
    // The cast in Get relies on this alignment. The zero fill also means that a buffer nobody
    // initialised reads as revision 0.
    alignas(4) uint8_t bytes[1024] = {};
    Acl* Get() { return reinterpret_cast<Acl*>(bytes); }
};

TEST(AclTest, InitializeChecksSizeAlignmentAndRevision) {
    struct Case {
        uint32_t size;
        uint32_t revision;
        Status expected;
    };
    // Size 7 is both too short and unaligned and reports InsufficientBuffer, so the minimum of 8
    // is tested before alignment. 0x10000 is aligned, but one more than the header's 16-bit size
    // field can hold.
    const Case cases[] = {
        {1024, 2, Status::Success},          {8, 2, Status::Success}, // a header alone is a list
        {7, 2, Status::InsufficientBuffer},  {0, 2, Status::InsufficientBuffer},
        {10, 2, Status::InvalidParameter}, // not dword aligned
        {1022, 2, Status::InvalidParameter}, {0x10000, 2, Status::InvalidParameter},
        {1024, 1, Status::InvalidParameter}, {1024, 4, Status::Success}, // the directory revision
        {1024, 5, Status::InvalidParameter},
    };
    for (const auto& c : cases) {
        AclBuffer buffer;
        EXPECT_EQ(InitializeAcl(buffer.Get(), c.size, c.revision), c.expected)
            << "size " << c.size << " revision " << c.revision;
    }
    EXPECT_EQ(InitializeAcl(nullptr, 1024, 2), Status::InvalidParameter);
}

TEST(AclTest, HeaderAndEntryBytes) {
    AclBuffer buffer;
    // With a filler other than zero, a zero byte that was never written differs from one that was.
    std::memset(buffer.bytes, 0xCC, sizeof buffer.bytes);
    ASSERT_EQ(InitializeAcl(buffer.Get(), 1024, AclRevision), Status::Success);
    // Numbers are stored low byte first: 1024 is 0x0400, hence 0x00, 0x04. The entry count follows
    // the size and is still 0.
    const uint8_t header[] = {2, 0, 0x00, 0x04, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(buffer.bytes, header, sizeof header));

    ASSERT_EQ(AddAccessAllowedAce(buffer.Get(), AclRevision, GenericRead, SidForUid(1000)),
              Status::Success);
    // The 24 bytes are 4 of entry header, 4 of access mask and 16 of identifier: 8 fixed bytes
    // plus two sub-authorities of 4 bytes each. 1000 is 0x3E8, stored as 0xE8, 0x03.
    const uint8_t entry[] = {
        0, 0, 24, 0,    // type allowed, no flags, 24 bytes
        0, 0, 0,  0x80, // generic read
        1, 2, 0,  0,    0, 0, 0, 22, 1, 0, 0, 0, 0xE8, 0x03, 0, 0, // S-1-22-1-1000
    };
    EXPECT_EQ(0, std::memcmp(buffer.bytes + 8, entry, sizeof entry));
    EXPECT_EQ(buffer.Get()->aceCount, 1);
    // The size field keeps the room given at initialisation, not the bytes used so far.
    EXPECT_EQ(buffer.Get()->size, 1024);
    EXPECT_TRUE(IsValidAcl(buffer.Get()));

    // A second entry follows the first; flags land in the header.
    ASSERT_EQ(AddAccessAllowedAceEx(buffer.Get(), AclRevision, 0x03, 0x001F0FFF, SidForUid(0)),
              Status::Success);
    // Uid 0 has a single sub-authority, so its identifier takes 12 bytes and the entry 4 + 4 + 12
    // = 20. It starts at offset 8 + 24 = 32 and ends before offset 52.
    const uint8_t second[] = {0, 3, 20, 0, 0xFF, 0x0F, 0x1F, 0, 1, 1,
                              0, 0, 0,  0, 0,    5,    18,   0, 0, 0};
    EXPECT_EQ(0, std::memcmp(buffer.bytes + 8 + 24, second, sizeof second));
    EXPECT_EQ(buffer.Get()->aceCount, 2);
    EXPECT_EQ(buffer.bytes[8 + 24 + 20], 0xCC); // nothing written beyond the entries
}

TEST(AclTest, AnEntryThatDoesNotFitExceedsTheAllottedSpace) {
    AclBuffer buffer;
    // Header 8 + one entry of 24 bytes: exactly one fits.
    ASSERT_EQ(InitializeAcl(buffer.Get(), 32, AclRevision), Status::Success);
    EXPECT_EQ(AddAccessAllowedAce(buffer.Get(), AclRevision, GenericRead, SidForUid(1000)),
              Status::Success);
    EXPECT_EQ(AddAccessAllowedAce(buffer.Get(), AclRevision, GenericRead, SidForUid(1001)),
              Status::AllottedSpaceExceeded);
    EXPECT_EQ(LastError(), Code(Status::AllottedSpaceExceeded));
    EXPECT_EQ(buffer.Get()->aceCount, 1);

    AclBuffer small;
    // 28 is aligned and so accepted, but leaves only 20 bytes after the header, 4 short of the
    // entry.
    ASSERT_EQ(InitializeAcl(small.Get(), 28, AclRevision), Status::Success);
    EXPECT_EQ(AddAccessAllowedAce(small.Get(), AclRevision, GenericRead, SidForUid(1000)),
              Status::AllottedSpaceExceeded);
    EXPECT_EQ(small.Get()->aceCount, 0);
}

TEST(AclTest, AddRefusesBadArguments) {
    AclBuffer buffer;
    ASSERT_EQ(InitializeAcl(buffer.Get(), 1024, AclRevision), Status::Success);
    EXPECT_EQ(AddAccessAllowedAce(buffer.Get(), AclRevision, GenericRead, Sid{1, 5}),
              Status::InvalidSid);
    EXPECT_EQ(AddAccessAllowedAce(buffer.Get(), 1, GenericRead, SidForUid(1)),
              Status::InvalidParameter);
    EXPECT_EQ(AddAccessAllowedAceEx(buffer.Get(), AclRevision, 0x40, GenericRead, SidForUid(1)),
              Status::InvalidParameter); // an audit flag on an allowing entry
    EXPECT_EQ(AddAccessAllowedAce(nullptr, AclRevision, GenericRead, SidForUid(1)),
              Status::InvalidAcl);
    // None of the refused calls above may have counted an entry.
    EXPECT_EQ(buffer.Get()->aceCount, 0);

    AclBuffer uninitialised; // all zero: revision 0
    EXPECT_EQ(AddAccessAllowedAce(uninitialised.Get(), AclRevision, GenericRead, SidForUid(1)),
              Status::InvalidAcl);
}

TEST(AclTest, ValidityOfDamagedLists) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to this plain function pointer.
        void (*damage)(uint8_t* bytes);
        bool valid;
    };
    // Each case starts from a 64-byte list holding one 24-byte entry.
    const Case cases[] = {
        {"untouched", [](uint8_t*) {}, true},
        {"revision 1", [](uint8_t* b) { b[0] = 1; }, false},
        {"revision 3", [](uint8_t* b) { b[0] = 3; }, true},
        {"reserved byte set", [](uint8_t* b) { b[1] = 1; }, false},
        {"size below the header", [](uint8_t* b) { b[2] = 4; }, false},
        {"size not aligned", [](uint8_t* b) { b[2] = 62; }, false},
        {"more entries than bytes", [](uint8_t* b) { b[4] = 3; }, false},
        {"entry size zero", [](uint8_t* b) { b[8 + 2] = 0; }, false},
        {"entry size not aligned", [](uint8_t* b) { b[8 + 2] = 22; }, false},
        {"entry beyond the list", [](uint8_t* b) { b[8 + 2] = 60; }, false},
        {"entry too short for its identifier", [](uint8_t* b) { b[8 + 2] = 20; }, false},
        {"identifier with a bad revision", [](uint8_t* b) { b[8 + 8] = 2; }, false},
        {"identifier longer than its entry", [](uint8_t* b) { b[8 + 9] = 3; }, false},
        {"unknown entry type is left alone", [](uint8_t* b) { b[8] = 0x11; }, true},
    };
    // The entry starts at offset 8 and its identifier at 16. Size 60 would end at 8 + 60 = 68,
    // beyond the 64 bytes. Size 20 leaves 12 bytes for an identifier of 16. Three sub-authorities
    // need 8 + 12 = 20 bytes where the entry has 16. With a count of 3, the second entry would
    // begin in zeroed bytes at offset 32, where its size reads 0.
    for (const auto& c : cases) {
        AclBuffer buffer;
        ASSERT_EQ(InitializeAcl(buffer.Get(), 64, AclRevision), Status::Success);
        ASSERT_EQ(AddAccessAllowedAce(buffer.Get(), AclRevision, GenericRead, SidForUid(1000)),
                  Status::Success);
        // The damage comes after both calls have succeeded, so the changed byte alone decides the
        // result.
        c.damage(buffer.bytes);
        EXPECT_EQ(IsValidAcl(buffer.Get()), c.valid) << c.name;
    }
    EXPECT_FALSE(IsValidAcl(nullptr));
}

} // namespace
