// Transaction scopes on the local registry: all of a scope's writes or none,
// whatever way the scope ends, and nobody else's writes inside it.
#include "platform/tests/core/TempRoot.h"

#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

namespace {

// The fixture opens one hive handle, and the tests begin their scopes on it. The helpers use the
// same handle, so what they read and write goes through the connection that holds the scope.
class RegistryTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m_root.InitStatus(), Status::Success);
        ASSERT_EQ(RegistryKey::Connect(u"", m_hive), Status::Success);
    }
    // Writes a key with two values inside whatever scope is open.
    void WriteTwo(const std::u16string& path) {
        // No scope is passed in: a write belongs to the open scope because it is made on the
        // thread that began it. A failed assertion leaves only this helper, not the calling test.
        RegistryKey key;
        ASSERT_EQ(m_hive.Create(path, u"REG_SZ", key), Status::Success);
        ASSERT_EQ(key.SetDword(u"One", 1), Status::Success);
        ASSERT_EQ(key.SetString(u"Two", u"two"), Status::Success);
    }
    // Without a value name only the key is looked for. The unnamed value can therefore not be
    // asked about here, as an empty name means that none was given.
    bool Exists(const std::u16string& path, const std::u16string& value = u"") {
        RegistryKey key;
        if (!Succeeded(m_hive.Open(path, key))) {
            return false;
        }
        ValueType type = ValueType::None;
        std::vector<uint8_t> data;
        return value.empty() || Succeeded(key.QueryValue(value, type, data));
    }

    TempRoot m_root;
    RegistryKey m_hive;
};

TEST_F(RegistryTransactionTest, ACommittedScopeKeepsEveryWrite) {
    RegistryTransaction scope;
    ASSERT_EQ(RegistryTransaction::Begin(m_hive, scope), Status::Success);
    WriteTwo(u"SOFTWARE\\Kept");
    ASSERT_EQ(scope.Commit(), Status::Success);
    // A successful Commit ends the scope, so its destructor has nothing left to roll back.
    EXPECT_FALSE(scope.IsActive());
    EXPECT_TRUE(Exists(u"SOFTWARE\\Kept", u"One"));
    EXPECT_TRUE(Exists(u"SOFTWARE\\Kept", u"Two"));
}

TEST_F(RegistryTransactionTest, EveryOtherEndTakesBackEveryWrite) {
    // Each row ends the scope in its own way. The lambdas capture nothing, so they convert to
    // plain function pointers and receive the scope and the hive as arguments.
    struct Case {
        const char* how;
        void (*end)(RegistryTransaction& scope, RegistryKey& hive);
        Status commit; // what Commit then says (Success: not called)
    } cases[] = {
        {"abandoned", [](RegistryTransaction&, RegistryKey&) {}, Status::Success},
        {"rolled back", [](RegistryTransaction& scope, RegistryKey&) { scope.Rollback(); },
         Status::Success},
        {"nested",
         [](RegistryTransaction&, RegistryKey& hive) {
             RegistryTransaction inner;
             // Scopes do not nest. The refused Begin also dooms the outer scope, whose Commit then
             // returns the same InvalidParameter.
             EXPECT_EQ(RegistryTransaction::Begin(hive, inner), Status::InvalidParameter);
         },
         Status::InvalidParameter},
        {"a write failed",
         [](RegistryTransaction&, RegistryKey& hive) {
             RegistryKey gone;
             ASSERT_EQ(hive.Create(u"SOFTWARE\\Gone", u"", gone), Status::Success);
             ASSERT_EQ(hive.DeleteKey(u"SOFTWARE\\Gone"), Status::Success);
             // Writing through a handle whose key has been deleted fails, and this one failure
             // dooms the whole scope.
             EXPECT_EQ(gone.SetDword(u"X", 1), Status::KeyDeleted);
             // Nothing more is written once the scope is doomed.
             RegistryKey software;
             // Reading still works in a doomed scope. The write that follows is refused with the
             // status of the first failure, although SOFTWARE itself exists.
             ASSERT_EQ(hive.Open(u"SOFTWARE", software), Status::Success);
             EXPECT_EQ(software.SetDword(u"After", 1), Status::KeyDeleted);
         },
         Status::KeyDeleted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        {
            // The inner block makes the destructor run before the checks below. In the abandoned
            // case that destructor is the only thing that takes the writes back.
            RegistryTransaction scope;
            ASSERT_EQ(RegistryTransaction::Begin(m_hive, scope), Status::Success);
            WriteTwo(u"SOFTWARE\\Lost\\Below");
            c.end(scope, m_hive);
            if (c.commit != Status::Success) {
                EXPECT_EQ(scope.Commit(), c.commit);
            }
        }
        // Looks for the parent and not for Lost\Below, because Create made both levels and both
        // must be gone.
        EXPECT_FALSE(Exists(u"SOFTWARE\\Lost"));
        EXPECT_FALSE(Exists(u"SOFTWARE", u"After"));
        // The connection works on as before.
        RegistryKey software;
        ASSERT_EQ(m_hive.Open(u"SOFTWARE", software), Status::Success);
        EXPECT_EQ(software.SetDword(u"Outside", 1), Status::Success);
        EXPECT_TRUE(Exists(u"SOFTWARE", u"Outside"));
    }
}

TEST_F(RegistryTransactionTest, AnotherThreadsWritesWaitAndAreNotPartOfTheScope) {
    RegistryTransaction scope;
    ASSERT_EQ(RegistryTransaction::Begin(m_hive, scope), Status::Success);
    WriteTwo(u"SOFTWARE\\Mine");
    // Starts as a failure, so a thread that never reached its calls could not pass. It is read
    // only after the join, so no lock is needed.
    Status other = Status::Failed;
    std::thread writer([&] {
        RegistryKey hive;
        RegistryKey key;
        other = RegistryKey::Connect(u"", hive);
        if (Succeeded(other)) {
            other = hive.Create(u"SOFTWARE\\Theirs", u"", key);
        }
    });
    // The scope must end before the join: a writer waiting for it could otherwise never finish,
    // and the test would hang. If the thread comes late and finds no scope, the expected result is
    // the same.
    scope.Rollback();
    writer.join();
    EXPECT_EQ(other, Status::Success);
    EXPECT_TRUE(Exists(u"SOFTWARE\\Theirs"));
    EXPECT_FALSE(Exists(u"SOFTWARE\\Mine"));
}

TEST_F(RegistryTransactionTest, ABeginNeedsAnOpenKeyAndACommitAnOpenScope) {
    RegistryKey closed;
    RegistryTransaction scope;
    // A refused Begin leaves the scope inactive, so the Commit after it has nothing to act on and
    // returns InvalidHandle too.
    EXPECT_EQ(RegistryTransaction::Begin(closed, scope), Status::InvalidHandle);
    EXPECT_EQ(scope.Commit(), Status::InvalidHandle);
    scope.Rollback(); // nothing to do, nothing done
}

} // namespace
