/*
 * Checks how a security descriptor is initialised, given a discretionary list, validated and asked
 * for access. Normal setup runs in one order: initialise the descriptor, initialise a list inside
 * an aligned buffer, add its entries, attach it, then call IsValidSecurityDescriptor or AclGrants.
 * The descriptor keeps the bare pointer to its list, so the buffer has to live as long as the
 * descriptor is in use. The access tests separate a missing list, which restricts nothing, from an
 * attached one that is empty or invalid, which grants nothing.
 */
#include "platform/security/Security.h"

#include <gtest/gtest.h>

using namespace platform;

namespace {

// Zeroed storage viewed in place as an Acl, hence the alignment. Until InitializeAcl runs, the
// revision byte is 0, and the tests use such a buffer as their invalid list.
struct AclBuffer {
    alignas(4) uint8_t bytes[1024] = {};
    Acl* Get() { return reinterpret_cast<Acl*>(bytes); }
};

TEST(SecurityDescriptorTest, InitializeAndSetTheDiscretionaryList) {
    SecurityDescriptor sd;
    EXPECT_EQ(InitializeSecurityDescriptor(sd, 2), Status::InvalidParameter);
    ASSERT_EQ(InitializeSecurityDescriptor(sd, SecurityDescriptorRevision), Status::Success);
    EXPECT_EQ(sd.revision, 1);
    EXPECT_EQ(sd.control, 0);
    EXPECT_EQ(sd.dacl, nullptr);
    EXPECT_TRUE(IsValidSecurityDescriptor(&sd));

    AclBuffer acl;
    ASSERT_EQ(InitializeAcl(acl.Get(), 1024, AclRevision), Status::Success);
    ASSERT_EQ(SetSecurityDescriptorDacl(sd, true, acl.Get(), false), Status::Success);
    EXPECT_EQ(sd.control, SeDaclPresent);
    EXPECT_EQ(sd.dacl, acl.Get());
    // The flags are rebuilt by each call on the same descriptor, so the defaulted bit joins the
    // present bit here and both are gone after the next call.
    ASSERT_EQ(SetSecurityDescriptorDacl(sd, true, acl.Get(), true), Status::Success);
    EXPECT_EQ(sd.control, SeDaclPresent | SeDaclDefaulted);
    // With present false the other two arguments count for nothing: a list and the defaulted flag
    // are passed, yet control returns to 0 and the pointer to null.
    ASSERT_EQ(SetSecurityDescriptorDacl(sd, false, acl.Get(), true), Status::Success);
    EXPECT_EQ(sd.control, 0);
    EXPECT_EQ(sd.dacl, nullptr);

    SecurityDescriptor never{}; // revision 0: never initialised
    EXPECT_EQ(SetSecurityDescriptorDacl(never, true, acl.Get(), false),
              Status::InvalidSecurityDescriptor);
}

TEST(SecurityDescriptorTest, Validity) {
    AclBuffer good;
    ASSERT_EQ(InitializeAcl(good.Get(), 1024, AclRevision), Status::Success);
    ASSERT_EQ(AddAccessAllowedAce(good.Get(), AclRevision, GenericRead, SidForUid(1000)),
              Status::Success);
    AclBuffer bad; // revision 0
    const Sid owner = SidForUid(1000);
    // The second byte claims 0x20, that is 32 sub-authorities, where fifteen is the limit. The
    // descriptor holds only a pointer without a length, so the count itself has to give this
    // identifier away.
    const Sid badOwner = {1, 0x20, 0, 0, 0, 0, 0, 5};

    struct Case {
        const char* name;
        // Makes one change to a fresh descriptor. The lambdas capture nothing, so that they
        // convert to this plain function pointer, and the buffers they need arrive as parameters.
        void (*change)(SecurityDescriptor& sd, Acl* good, Acl* bad, void* owner, void* badOwner);
        bool valid;
    };
    const Case cases[] = {
        {"fresh", [](SecurityDescriptor&, Acl*, Acl*, void*, void*) {}, true},
        {"with a valid list",
         [](SecurityDescriptor& sd, Acl* g, Acl*, void*, void*) {
             SetSecurityDescriptorDacl(sd, true, g, false);
         },
         true},
        {"null list, present",
         [](SecurityDescriptor& sd, Acl*, Acl*, void*, void*) {
             SetSecurityDescriptorDacl(sd, true, nullptr, false);
         },
         true},
        {"invalid list, present",
         [](SecurityDescriptor& sd, Acl*, Acl* b, void*, void*) {
             // The expected false shows that the setter stores the list without checking it. The
             // next case puts the same list in the field with the present flag clear, and there
             // validation ignores it.
             SetSecurityDescriptorDacl(sd, true, b, false);
         },
         false},
        {"invalid list, not present",
         [](SecurityDescriptor& sd, Acl*, Acl* b, void*, void*) { sd.dacl = b; }, true},
        {"revision 2", [](SecurityDescriptor& sd, Acl*, Acl*, void*, void*) { sd.revision = 2; },
         false},
        {"marked self-relative",
         [](SecurityDescriptor& sd, Acl*, Acl*, void*, void*) { sd.control |= SeSelfRelative; },
         false},
        {"valid owner", [](SecurityDescriptor& sd, Acl*, Acl*, void* o, void*) { sd.owner = o; },
         true},
        {"invalid owner",
         [](SecurityDescriptor& sd, Acl*, Acl*, void*, void* bo) { sd.owner = bo; }, false},
        {"invalid group",
         [](SecurityDescriptor& sd, Acl*, Acl*, void*, void* bo) { sd.group = bo; }, false},
    };
    for (const auto& c : cases) {
        // A new descriptor for each case keeps one case's change from deciding the next one's
        // result.
        SecurityDescriptor sd;
        ASSERT_EQ(InitializeSecurityDescriptor(sd, SecurityDescriptorRevision), Status::Success);
        // The owner and group fields take mutable untyped pointers, hence the casts. The
        // descriptor then points into these two vectors, which stay alive to the end of the test.
        c.change(sd, good.Get(), bad.Get(), const_cast<uint8_t*>(owner.data()),
                 const_cast<uint8_t*>(badOwner.data()));
        EXPECT_EQ(IsValidSecurityDescriptor(&sd), c.valid) << c.name;
    }
    EXPECT_FALSE(IsValidSecurityDescriptor(nullptr));
}

// The descriptor the service gives each account's tasks: one list of 1024
// bytes granting generic read to the owner of the entry.
class ProcessDescriptor {
public:
    // Setup is checked with EXPECT because the ASSERT macros return from the function, which a
    // constructor does not allow.
    explicit ProcessDescriptor(const Sid& owner) {
        EXPECT_EQ(InitializeSecurityDescriptor(m_sd, SecurityDescriptorRevision), Status::Success);
        EXPECT_EQ(InitializeAcl(m_acl.Get(), 1024, AclRevision), Status::Success);
        EXPECT_EQ(AddAccessAllowedAce(m_acl.Get(), AclRevision, GenericRead, owner),
                  Status::Success);
        // From here m_sd points into m_acl of this same object. A copied object would still refer
        // to the first one's buffer, so the tests use each instance where it was built.
        EXPECT_EQ(SetSecurityDescriptorDacl(m_sd, true, m_acl.Get(), false), Status::Success);
    }
    const SecurityDescriptor* Get() const { return &m_sd; }
    Acl* List() { return m_acl.Get(); }

private:
    SecurityDescriptor m_sd;
    AclBuffer m_acl;
};

// One shared bit between the request and a matching entry is enough: asking for read or write
// succeeds on a list that grants only read. GenericAll is compared as a bit of its own and not
// expanded, so the same list refuses it. A null descriptor grants whatever is asked.
TEST(SecurityDescriptorTest, GrantsCompareIdentifiersAndMaskBits) {
    ProcessDescriptor first(SidForUid(1000));
    ProcessDescriptor second(SidForUid(1001));
    struct Case {
        const char* name;
        const SecurityDescriptor* sd;
        Sid sid;
        uint32_t mask;
        bool granted;
    };
    const Case cases[] = {
        {"owner reads", first.Get(), SidForUid(1000), GenericRead, true},
        {"owner asks read or write", first.Get(), SidForUid(1000), GenericRead | GenericWrite,
         true},
        {"owner writes", first.Get(), SidForUid(1000), GenericWrite, false},
        {"owner asks all", first.Get(), SidForUid(1000), GenericAll, false},
        {"other account reads", first.Get(), SidForUid(1001), GenericRead, false},
        {"second account's list", second.Get(), SidForUid(1001), GenericRead, true},
        {"first account on second's list", second.Get(), SidForUid(1000), GenericRead, false},
        {"root is not special", first.Get(), SidForUid(0), GenericRead, false},
        {"no descriptor", nullptr, SidForUid(1001), GenericAll, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AclGrants(c.sd, c.sid, c.mask), c.granted) << c.name;
    }
}

TEST(SecurityDescriptorTest, NullAbsentAndEmptyLists) {
    SecurityDescriptor sd;
    ASSERT_EQ(InitializeSecurityDescriptor(sd, SecurityDescriptorRevision), Status::Success);
    EXPECT_TRUE(AclGrants(&sd, SidForUid(5), GenericAll)); // no list: no restriction

    ASSERT_EQ(SetSecurityDescriptorDacl(sd, true, nullptr, false), Status::Success);
    EXPECT_TRUE(AclGrants(&sd, SidForUid(5), GenericAll)); // null list: everyone, everything

    AclBuffer empty;
    // The list is told it has 64 bytes although the buffer holds 1024; the size given may be
    // smaller than the storage.
    ASSERT_EQ(InitializeAcl(empty.Get(), 64, AclRevision), Status::Success);
    ASSERT_EQ(SetSecurityDescriptorDacl(sd, true, empty.Get(), false), Status::Success);
    EXPECT_FALSE(AclGrants(&sd, SidForUid(5), GenericRead)); // empty list: nobody

    AclBuffer broken; // revision 0
    // Only the pointer is replaced, so the present flag from the previous call still stands. The
    // invalid list therefore counts as attached and refuses access, instead of being passed over
    // as absent.
    sd.dacl = broken.Get();
    EXPECT_FALSE(AclGrants(&sd, SidForUid(5), GenericRead));
}

TEST(SecurityDescriptorTest, EveryoneAndInheritOnlyEntries) {
    Sid everyone;
    ASSERT_EQ(SidFromText(u"S-1-1-0", everyone), Status::Success);
    AclBuffer acl;
    ASSERT_EQ(InitializeAcl(acl.Get(), 1024, AclRevision), Status::Success);
    // An inherit-only entry does not apply to the object itself.
    ASSERT_EQ(AddAccessAllowedAceEx(acl.Get(), AclRevision, 0x08, GenericWrite, SidForUid(7)),
              Status::Success);
    ASSERT_EQ(AddAccessAllowedAce(acl.Get(), AclRevision, GenericRead, everyone), Status::Success);
    SecurityDescriptor sd;
    ASSERT_EQ(InitializeSecurityDescriptor(sd, SecurityDescriptorRevision), Status::Success);
    ASSERT_EQ(SetSecurityDescriptorDacl(sd, true, acl.Get(), false), Status::Success);
    // User 7 reads through the entry for everyone, as does user 12345, who has no entry. The write
    // bit appears only in user 7's inherit-only entry, so the last request finds nothing that
    // applies.
    EXPECT_TRUE(AclGrants(&sd, SidForUid(7), GenericRead));
    EXPECT_TRUE(AclGrants(&sd, SidForUid(12345), GenericRead));
    EXPECT_FALSE(AclGrants(&sd, SidForUid(7), GenericWrite));
}

} // namespace
