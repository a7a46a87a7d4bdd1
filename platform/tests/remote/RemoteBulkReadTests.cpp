// The bulk reads through the transport give what the far computer's own
// registry gives, and what the single calls give one at a time: to a bridge
// of this version (one request each, a scan too large for one reply in
// several), to one of version 1 and to one that refuses the newer kinds
// (both made of single requests), before and after writes.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"
#include "platform/remote/SessionPool.h"
#include "platform/tests/support/BulkReadReference.h"

#include <cstdlib>

using namespace platform;

namespace {

// Alike on both computers: a schedule's shape (accounts with numbered entry
// keys of thirteen values), names outside ASCII, the default value, and
// values large enough that one scan needs several replies and one key's
// values do not fit a reply at all.
void Fill(const RegistryKey& hive) {
    RegistryKey top;
    ASSERT_EQ(hive.Create(u"SOFTWARE\\Bulk", u"", top), Status::Success);
    for (const char16_t* account : {u"alice", u"Bob", u"\u00e9mile"}) {
        for (int entry = 1; entry <= 12; ++entry) {
            RegistryKey key;
            ASSERT_EQ(top.Create(std::u16string(u"Entries\\") + account + u"\\" +
                                     FromUtf8(std::to_string(entry)),
                                 u"REG_SZ", key),
                      Status::Success);
            for (const char16_t* name : {u"CmdString", u"UserName", u"Domain", u"Password"}) {
                ASSERT_EQ(key.SetString(name, u"text of " + std::u16string(name)), Status::Success);
            }
            for (const char16_t* name : {u"Enabled", u"Impersonate", u"Priority", u"Interact"}) {
                ASSERT_EQ(key.SetDword(name, static_cast<uint32_t>(entry)), Status::Success);
            }
            const uint8_t mask[8] = {0xFF, 1, 2, 3, 4, 5, 6, 7};
            for (const char16_t* name : {u"DOM", u"DOW", u"Hour", u"Minute", u"Month"}) {
                ASSERT_EQ(key.SetValue(name, ValueType::Binary, mask, 3), Status::Success);
            }
        }
    }
    // A schedule whose names are all ASCII, which the transport may read
    // whole (names outside ASCII only the far side compares).
    RegistryKey key;
    ASSERT_EQ(top.Create(u"Sched\\Allow", u"", key), Status::Success);
    ASSERT_EQ(key.SetDword(u"alice", 1), Status::Success);
    ASSERT_EQ(key.SetDword(u"Bob", 1), Status::Success);
    for (const char16_t* account : {u"alice", u"Bob"}) {
        ASSERT_EQ(top.Create(u"Sched\\Entries", u"", key), Status::Success);
        ASSERT_EQ(key.SetDword(account, 1), Status::Success);
        for (const char16_t* entry : {u"1", u"2", u"10"}) {
            ASSERT_EQ(
                top.Create(std::u16string(u"Sched\\Entries\\") + account + u"\\" + entry, u"", key),
                Status::Success);
            ASSERT_EQ(key.SetString(u"CmdString", u"run " + std::u16string(entry)),
                      Status::Success);
        }
    }
    ASSERT_EQ(top.Create(u"Odd", u"", key), Status::Success);
    ASSERT_EQ(key.SetString(u"", u"the default"), Status::Success);
    ASSERT_EQ(key.SetString(u"Caf\u00e9", u"cr\u00e8me", ValueType::ExpandString), Status::Success);
    const std::vector<uint8_t> large(900 * 1024, 0x5A);
    for (const char16_t* path : {u"Large\\a", u"Large\\b", u"Large\\c", u"Large\\d"}) {
        ASSERT_EQ(top.Create(path, u"", key), Status::Success);
        ASSERT_EQ(key.SetValue(u"Blob", ValueType::Binary, large.data(), large.size()),
                  Status::Success);
    }
    ASSERT_EQ(top.Create(u"Huge", u"", key), Status::Success);
    for (const char16_t* name : {u"p", u"q", u"r", u"s"}) {
        ASSERT_EQ(key.SetValue(name, ValueType::Binary, large.data(), large.size()),
                  Status::Success);
    }
}

uint64_t RoundTrips() {
    std::shared_ptr<remote::RemoteSession> session;
    EXPECT_EQ(remote::SessionPool::Instance().Get(u"FAR", session), Status::Success);
    return session ? session->RoundTrips() : 0;
}

struct FarSide {
    const char* name;
    const char* fakeMode; // null: the bridge itself
};
void PrintTo(const FarSide& side, std::ostream* os) {
    *os << side.name;
}

class RemoteBulkReads : public RemoteFixture, public ::testing::WithParamInterface<FarSide> {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        MapFarSide(GetParam().fakeMode);
        ASSERT_EQ(RegistryKey::Connect(u"", m_localHive), Status::Success);
        ASSERT_EQ(RegistryKey::Connect(u"FAR", m_farHive), Status::Success)
            << ToUtf8(LastRemoteError());
        Fill(m_localHive);
        Fill(m_farHive);
        ASSERT_EQ(m_localHive.Open(u"SOFTWARE\\Bulk", m_local), Status::Success);
        ASSERT_EQ(m_farHive.Open(u"SOFTWARE\\Bulk", m_far), Status::Success);
    }
    void TearDown() override {
        ::unsetenv("FAKE_BRIDGE_MODE");
        RemoteFixture::TearDown();
    }

    // Every bulk read of the far tree equals the local one and the single
    // calls on the far one.
    void ExpectAlike() {
        for (uint32_t depth : {1u, 2u, 3u, 10u}) {
            std::vector<RegTreeKey> far;
            std::vector<RegTreeKey> local;
            ASSERT_EQ(m_far.ScanTree(depth, far), Status::Success);
            ASSERT_EQ(m_local.ScanTree(depth, local), Status::Success);
            EXPECT_EQ(far, local) << "depth " << depth;
            EXPECT_EQ(far, TreeOneByOne(m_far, depth)) << "depth " << depth;
        }
        for (const char16_t* path : {u"Odd", u"Huge", u"Entries\\Bob\\7", u"Entries"}) {
            RegistryKey far;
            RegistryKey local;
            ASSERT_EQ(m_far.Open(path, far), Status::Success);
            ASSERT_EQ(m_local.Open(path, local), Status::Success);
            std::vector<RegValue> farValues;
            std::vector<RegValue> localValues;
            ASSERT_EQ(far.QueryValues(farValues), Status::Success);
            ASSERT_EQ(local.QueryValues(localValues), Status::Success);
            EXPECT_EQ(farValues, localValues);
            EXPECT_EQ(farValues, ValuesOneByOne(far));
            EXPECT_EQ(SubkeysByScan(far), SubkeysByScan(local));
            EXPECT_EQ(SubkeysByScan(far), TreeOneByOne(far, 1));
        }
    }

    bool ThisVersion() const { return GetParam().fakeMode == nullptr; }

    RegistryKey m_localHive;
    RegistryKey m_farHive;
    RegistryKey m_local;
    RegistryKey m_far;
};

TEST_P(RemoteBulkReads, TheyGiveWhatTheFarRegistryGives) {
    ExpectAlike();
}

TEST_P(RemoteBulkReads, WritesBetweenReadsShowInTheNextOne) {
    ExpectAlike();
    for (RegistryKey* top : {&m_local, &m_far}) {
        RegistryKey key;
        ASSERT_EQ(top->Open(u"Entries\\Bob\\7", key), Status::Success);
        ASSERT_EQ(key.SetDword(u"Enabled", 99), Status::Success);
        ASSERT_EQ(key.DeleteValue(u"Domain"), Status::Success);
        ASSERT_EQ(top->DeleteTree(u"Entries\\alice"), Status::Success);
        ASSERT_EQ(top->Create(u"Entries\\Bob\\70", u"", key), Status::Success);
    }
    ExpectAlike();
}

TEST_P(RemoteBulkReads, ValueNamesComeAsStored) {
    RegistryKey far;
    ASSERT_EQ(m_far.Open(u"Odd", far), Status::Success);
    std::u16string stored;
    ASSERT_EQ(far.QueryValueName(u"CAF\u00c9", stored), Status::Success);
    EXPECT_EQ(stored, u"Caf\u00e9");
    EXPECT_EQ(far.QueryValueName(u"Cafe", stored), Status::NotFound);
}

TEST_P(RemoteBulkReads, EachIsOneRequestOfABridgeThatHasThem) {
    if (!ThisVersion()) {
        GTEST_SKIP() << "made of single requests";
    }
    RegistryKey account;
    ASSERT_EQ(m_far.Open(u"Entries\\Bob", account), Status::Success);
    uint64_t before = RoundTrips();
    std::vector<RegTreeKey> keys;
    ASSERT_EQ(account.ScanTree(1, keys), Status::Success);
    EXPECT_EQ(keys.size(), 12u);
    EXPECT_EQ(RoundTrips() - before, 1u);
    before = RoundTrips();
    std::vector<RegValue> values;
    RegistryKey entry;
    ASSERT_EQ(account.Open(u"3", entry), Status::Success);
    ASSERT_EQ(entry.QueryValues(values), Status::Success);
    EXPECT_EQ(values.size(), 13u);
    std::u16string stored;
    ASSERT_EQ(entry.QueryValueName(u"cmdstring", stored), Status::Success);
    EXPECT_LE(RoundTrips() - before, 3u);
    // The four large keys make 3.6 MB: two replies.
    RegistryKey large;
    ASSERT_EQ(m_far.Open(u"Large", large), Status::Success);
    before = RoundTrips();
    ASSERT_EQ(large.ScanTree(1, keys), Status::Success);
    EXPECT_EQ(RoundTrips() - before, 2u);
}

// What the store does for each account of a schedule: connect, look the
// account up under Allow and under Entries, read its entry keys. The
// answers are the local registry's, whatever was read before; against a
// bridge of this version the whole schedule takes a few requests.
std::vector<std::string> LoadSchedule(const std::u16string& computer) {
    std::vector<std::string> seen;
    for (const char16_t* account : {u"alice", u"ALICE", u"Bob", u"nobody"}) {
        for (const char16_t* list :
             {u"SOFTWARE\\Bulk\\Sched\\Allow", u"SOFTWARE\\Bulk\\Sched\\Entries"}) {
            RegistryKey hive;
            RegistryKey key;
            std::u16string stored;
            EXPECT_EQ(RegistryKey::Connect(computer, hive), Status::Success);
            EXPECT_EQ(hive.Open(list, key), Status::Success);
            const Status s = key.QueryValueName(account, stored);
            seen.push_back(std::to_string(Code(s)) + " " + ToUtf8(stored));
        }
        RegistryKey hive;
        RegistryKey key;
        EXPECT_EQ(RegistryKey::Connect(computer, hive), Status::Success);
        const Status opened =
            hive.Open(u"SOFTWARE\\Bulk\\Sched\\Entries\\" + std::u16string(account), key);
        seen.push_back("open " + std::to_string(Code(opened)));
        if (Succeeded(opened)) {
            std::vector<RegTreeKey> keys;
            EXPECT_EQ(key.ScanTree(1, keys), Status::Success);
            EXPECT_EQ(keys, TreeOneByOne(key, 1));
            seen.push_back("entries " + std::to_string(keys.size()));
            std::u16string name;
            for (uint32_t i = 0; Succeeded(key.EnumKey(i, name)); ++i) {
                seen.push_back(ToUtf8(name));
            }
        }
    }
    return seen;
}

// A scan handed over key by key, from a subtree the transport read whole
// where it may, equals the local one, writes between the scans included.
TEST_P(RemoteBulkReads, AStreamedScanGivesWhatTheFarRegistryGives) {
    const auto streamed = [](const RegistryKey& key) {
        std::vector<RegTreeKey> keys;
        EXPECT_EQ(key.ScanTree(1, [&](const RegTreeKey& k) { keys.push_back(k); }),
                  Status::Success);
        return keys;
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        RegistryKey farEntries;
        ASSERT_EQ(m_far.Open(u"Sched\\Entries", farEntries), Status::Success);
        std::u16string stored;
        EXPECT_EQ(farEntries.QueryValueName(u"BOB", stored), Status::Success); // reads it whole
        for (const char16_t* path : {u"Sched\\Entries", u"Sched\\Entries\\Bob"}) {
            RegistryKey far;
            RegistryKey local;
            ASSERT_EQ(m_far.Open(path, far), Status::Success);
            ASSERT_EQ(m_local.Open(path, local), Status::Success);
            std::vector<RegTreeKey> expected;
            ASSERT_EQ(local.ScanTree(1, expected), Status::Success);
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(streamed(far), expected) << ToUtf8(path);
            EXPECT_EQ(streamed(local), expected) << ToUtf8(path);
        }
        for (RegistryKey* top : {&m_local, &m_far}) {
            if (round != 0) {
                break;
            }
            RegistryKey key;
            ASSERT_EQ(top->Open(u"Sched\\Entries\\Bob\\2", key), Status::Success);
            ASSERT_EQ(key.SetString(u"CmdString", u"changed"), Status::Success);
            ASSERT_EQ(top->DeleteTree(u"Sched\\Entries\\Bob\\10"), Status::Success);
            ASSERT_EQ(top->Create(u"Sched\\Entries\\Bob\\3", u"", key), Status::Success);
        }
    }
}

TEST_P(RemoteBulkReads, AScheduleLoadsAsTheFarRegistryHasIt) {
    const uint64_t before = RoundTrips();
    EXPECT_EQ(LoadSchedule(u"FAR"), LoadSchedule(u""));
    if (ThisVersion()) {
        EXPECT_LE(RoundTrips() - before, 5u);
    }
    // A write through the session is seen by the next load at once.
    for (const char16_t* computer : {u"", u"FAR"}) {
        RegistryKey hive;
        RegistryKey key;
        ASSERT_EQ(RegistryKey::Connect(computer, hive), Status::Success);
        ASSERT_EQ(hive.Create(u"SOFTWARE\\Bulk\\Sched\\Entries\\Bob\\99", u"", key),
                  Status::Success);
        ASSERT_EQ(key.SetDword(u"Enabled", 1), Status::Success);
        ASSERT_EQ(hive.Open(u"SOFTWARE\\Bulk\\Sched\\Entries", key), Status::Success);
        ASSERT_EQ(key.SetDword(u"nobody", 1), Status::Success);
    }
    EXPECT_EQ(LoadSchedule(u"FAR"), LoadSchedule(u""));
}

INSTANTIATE_TEST_SUITE_P(FarSides, RemoteBulkReads,
                         ::testing::Values(FarSide{"ThisVersion", nullptr},
                                           FarSide{"Version1", "version1"},
                                           FarSide{"Refusing", "refusing"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
