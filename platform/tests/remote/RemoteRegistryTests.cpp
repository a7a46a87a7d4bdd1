// The registry of a second computer (another root, reached by a local
// bridge) through RegistryKey::Connect, as the store uses it.
#include "RemoteFixture.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"

#include <csignal>
#include <thread>

using namespace platform;

namespace {

class RemoteRegistry : public RemoteFixture {
protected:
    // An empty name gives this process's own registry. The check is not fatal, since the method
    // returns a value, so after a failed connection the caller goes on with the key as Connect
    // left it.
    RegistryKey Hive(const std::u16string& computer) {
        RegistryKey hive;
        EXPECT_EQ(RegistryKey::Connect(computer, hive), Status::Success);
        return hive;
    }

    // The registry file of a root, opened as that computer's own process would.
    std::string QueryOn(const std::string& root, const std::string& key, const std::string& value) {
        // A separate process reads the root directly, so the answer does not come from this
        // process's session or from anything it remembers.
        const auto result = remotetest::Run({remotetest::Program("platformctl"), "--root", root,
                                             "reg", "query", key, "--value", value});
        // Every non-zero exit status reads as "missing".
        return result.exitStatus == 0 ? result.out : "missing";
    }
};

TEST_F(RemoteRegistry, ValuesGoToTheSecondComputerOnlyWithTheirExactBytes) {
    RegistryKey hive = Hive(u"BETA");
    RegistryKey key;
    bool created = false;
    ASSERT_EQ(hive.Create(u"SOFTWARE\\Remote\\Test", u"REG_SZ", key, &created), Status::Success);
    EXPECT_TRUE(created);

    // Zero bytes inside the data and bytes above 0x7F show whether the transport treats a value as
    // text.
    const std::vector<uint8_t> binary = {0, 1, 2, 0xFF, 0, 0x80};
    struct Case {
        std::u16string name;
        ValueType type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {u"Text", ValueType::String, EncodeRegString(u"h\u00e9llo \u20ac")},
        {u"Path", ValueType::ExpandString, EncodeRegString(u"%SystemRoot%\\x")},
        {u"Number", ValueType::Dword, {0x78, 0x56, 0x34, 0x12}},
        {u"Blob", ValueType::Binary, binary},
        {u"Empty", ValueType::Binary, {}},
        {u"Odd", ValueType::String, {0x41, 0x00, 0x42}}, // no terminating zero, odd size
        {u"List", ValueType::MultiString, {'A', 0, '=', 0, '1', 0, 0, 0, 'B', 0, 0, 0, 0, 0}},
    };
    // All values are written before the first is read back, so a write that disturbs an earlier
    // value shows up too.
    for (const auto& c : cases) {
        ASSERT_EQ(
            key.SetValue(c.name, c.type, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
            Status::Success);
    }
    for (const auto& c : cases) {
        ValueType type = ValueType::None;
        std::vector<uint8_t> data;
        // The name is asked for in upper case, as value names are found without regard to case.
        ASSERT_EQ(key.QueryValue(UpperCase(c.name), type, data), Status::Success);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.bytes);
        // The sized query of the platform: size first, then too small a buffer.
        uint32_t size = 0;
        // With no buffer the call succeeds and only reports the size.
        ASSERT_EQ(key.QueryValue(c.name, nullptr, nullptr, size), Status::Success);
        EXPECT_EQ(size, c.bytes.size());
    }
    uint8_t small[2];
    // Two bytes are offered for a value of six: the call gives MoreData and sets the size to the
    // six that are needed.
    uint32_t size = sizeof small;
    EXPECT_EQ(key.QueryValue(u"Blob", nullptr, small, size), Status::MoreData);
    EXPECT_EQ(size, binary.size());

    // The value is BETA's, read there by BETA's own tool, and ALPHA has none.
    EXPECT_EQ(QueryOn(m_beta, "HKLM\\SOFTWARE\\Remote\\Test", "Number"),
              "Number\tREG_DWORD\t0x12345678\n");
    // Without this check, a write that landed in both registries would pass.
    EXPECT_EQ(QueryOn(m_alpha, "HKLM\\SOFTWARE\\Remote\\Test", "Number"), "missing");
    RegistryKey local;
    EXPECT_EQ(Hive(u"").Open(u"SOFTWARE\\Remote", local), Status::NotFound);
}

// A write that reaches this computer's registry through a bridge (an
// administrator's editor elsewhere) shows in the next local open by path,
// even while this process's reads share one moment and remember the keys
// their paths led to.
TEST_F(RemoteRegistry, ABridgesWriteToThisComputerShowsInTheNextLocalOpen) {
    // SELF leads back to ALPHA's own root, so `far` and `local` reach the same registry, one
    // through a bridge and one directly.
    AddToMap("computer SELF local " + m_alpha + "\n");
    RegistryKey local = Hive(u"");
    // Stays open for the whole test, so the local side holds a key above the ones that the bridge
    // replaces.
    RegistryKey held;
    ASSERT_EQ(local.Create(u"SOFTWARE\\Mine", u"", held), Status::Success);
    RegistryKey far;
    ASSERT_EQ(Hive(u"SELF").Open(u"SOFTWARE\\Mine", far), Status::Success);
    // Opens by the full path on each call, because a key kept open would not test the path lookup.
    // UINT32_MAX stands for a failed open or read and cannot be mistaken for the marks 1 to 3.
    const auto markAt = [&] {
        RegistryKey key;
        uint32_t mark = 0;
        uint32_t size = sizeof mark;
        return Succeeded(local.Open(u"SOFTWARE\\Mine\\A\\B", key)) &&
                       Succeeded(key.QueryValue(u"Mark", nullptr, &mark, size))
                   ? mark
                   : UINT32_MAX;
    };
    for (uint32_t mark = 1; mark <= 3; ++mark) {
        // The old key's ids go to other keys first.
        const Status deleted = far.DeleteTree(u"A");
        // In the first round there is no A yet, so NotFound is expected; later rounds delete the A
        // of the round before.
        ASSERT_TRUE(Succeeded(deleted) || deleted == Status::NotFound);
        RegistryKey made;
        // Made between the deletion and the new A\B, so that an id remembered for the old path
        // would lead to a wrong key or to none.
        ASSERT_EQ(far.Create(FromUtf8("Filler" + std::to_string(mark)), u"", made),
                  Status::Success);
        ASSERT_EQ(far.Create(u"A\\B", u"", made), Status::Success);
        ASSERT_EQ(made.SetDword(u"Mark", mark), Status::Success);
        // The first read must notice the bridge's write; the second repeats the lookup with no
        // write in between and must agree.
        EXPECT_EQ(markAt(), mark);
        EXPECT_EQ(markAt(), mark);
    }
    ASSERT_EQ(far.DeleteTree(u"A"), Status::Success);
    // Here nothing replaces the deleted key, so a remembered path would still give 3.
    EXPECT_EQ(markAt(), UINT32_MAX);
}

TEST_F(RemoteRegistry, EnumerationFollowsTheFarRegistrysOrder) {
    // Leading backslashes and lower case name the same computer as BETA.
    RegistryKey hive = Hive(u"\\\\beta");
    RegistryKey key;
    ASSERT_EQ(hive.Create(u"SOFTWARE\\Order", u"REG_SZ", key), Status::Success);
    // Subkeys come in order of their upper-cased names, values as created.
    for (const char16_t* name : {u"delta", u"Alpha", u"charlie", u"Bravo"}) {
        RegistryKey sub;
        ASSERT_EQ(key.Create(name, u"REG_SZ", sub), Status::Success);
    }
    for (const char16_t* name : {u"zulu", u"Yankee", u"xray"}) {
        // Created in reverse alphabetical order, so a sorted listing cannot pass for the order of
        // creation.
        ASSERT_EQ(key.SetDword(name, 1), Status::Success);
    }
    std::vector<std::u16string> keys;
    std::u16string name;
    Status s;
    // The status that ends the loop is kept, so that a real error is not taken for the end of the
    // list.
    for (uint32_t i = 0; Succeeded(s = key.EnumKey(i, name)); ++i) {
        keys.push_back(name);
    }
    EXPECT_EQ(s, Status::NoMoreItems);
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"Bravo", u"charlie", u"delta"}));
    std::vector<std::u16string> values;
    for (uint32_t i = 0; Succeeded(s = key.EnumValue(i, name)); ++i) {
        values.push_back(name);
    }
    EXPECT_EQ(s, Status::NoMoreItems);
    EXPECT_EQ(values, (std::vector<std::u16string>{u"zulu", u"Yankee", u"xray"}));
    // An index out of order still finds its entry, and a short buffer says so.
    ASSERT_EQ(key.EnumKey(2, name), Status::Success);
    EXPECT_EQ(name, u"charlie");
    // "Alpha" has five characters and the limit is three.
    EXPECT_EQ(key.EnumKey(0, name, 3), Status::MoreData);
}

TEST_F(RemoteRegistry, DeletingAndMissingThingsGiveTheLocalResults) {
    RegistryKey hive = Hive(u"BETA");
    RegistryKey key;
    ASSERT_EQ(hive.Create(u"SOFTWARE\\Gone\\Child", u"REG_SZ", key), Status::Success);
    ASSERT_EQ(key.SetDword(u"V", 7), Status::Success);
    RegistryKey parent;
    // Opened in another case than it was created in; the path must still lead to the same key.
    ASSERT_EQ(hive.Open(u"software\\GONE", parent), Status::Success);

    EXPECT_EQ(key.DeleteValue(u"v"), Status::Success);
    EXPECT_EQ(key.DeleteValue(u"v"), Status::NotFound);
    // The failure must also reach the last-error value, as it would for a local key.
    EXPECT_EQ(LastError(), Code(Status::NotFound));
    RegistryKey missing;
    EXPECT_EQ(hive.Open(u"SOFTWARE\\Nowhere", missing), Status::NotFound);
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(hive.DeleteKey(u"SOFTWARE\\Gone"), Status::AccessDenied); // it has a subkey
    EXPECT_EQ(parent.DeleteKey(u"Child"), Status::Success);
    // `key` still refers to the deleted Child. Writing through it must fail and not bring the key
    // back.
    EXPECT_EQ(key.SetDword(u"W", 1), Status::KeyDeleted);
    ASSERT_EQ(parent.Create(u"A\\B", u"REG_SZ", key), Status::Success);
    // Unlike DeleteKey above, this removes a key that has subkeys, even while `parent` and `key`
    // are open on them.
    EXPECT_EQ(hive.DeleteTree(u"SOFTWARE\\Gone"), Status::Success);
    EXPECT_EQ(hive.Open(u"SOFTWARE\\Gone", missing), Status::NotFound);
}

TEST_F(RemoteRegistry, ManyConnectionsShareOneSession) {
    for (int i = 0; i < 50; ++i) {
        // Even rounds use the form with backslashes and odd rounds the lower-case one; both
        // spellings must find the same session.
        RegistryKey hive = Hive(i % 2 ? u"beta" : u"\\\\BETA");
        RegistryKey key;
        ASSERT_EQ(hive.Create(u"SOFTWARE\\Many", u"REG_SZ", key), Status::Success);
        ASSERT_EQ(key.SetDword(u"N" + FromUtf8(std::to_string(i)), i), Status::Success);
    }
    // Each session to a local root runs one platformctl child. The keys of all 50 rounds are
    // closed by now, so this also shows that the session outlives them.
    EXPECT_EQ(remotetest::ChildrenNamed("platformctl").size(), 1u);
}

TEST_F(RemoteRegistry, ThreadsShareTheSessionSafely) {
    {
        RegistryKey key;
        // Connecting here first means that the session already exists when the threads start.
        ASSERT_EQ(Hive(u"BETA").Create(u"SOFTWARE\\Threads", u"REG_SZ", key), Status::Success);
    }
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 40; ++i) {
                RegistryKey hive;
                RegistryKey key;
                const std::u16string name = FromUtf8("T" + std::to_string(t));
                // The value tells thread and round apart: thread 3 in round 5 writes 3005 to T3.
                // An answer handed to the wrong thread therefore fails the comparison.
                const uint32_t value = static_cast<uint32_t>(t * 1000 + i);
                ValueType type = ValueType::None;
                std::vector<uint8_t> data;
                // The order matters: each step needs the one before it, and the size is checked
                // before the four bytes are put together, lowest first.
                if (!Succeeded(RegistryKey::Connect(u"BETA", hive)) ||
                    !Succeeded(hive.Open(u"SOFTWARE\\Threads", key)) ||
                    !Succeeded(key.SetDword(name, value)) ||
                    !Succeeded(key.QueryValue(name, type, data)) || data.size() != 4 ||
                    (data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24)) !=
                        static_cast<int>(value)) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        // The counts may be read only after every thread has ended.
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
    EXPECT_EQ(remotetest::ChildrenNamed("platformctl").size(), 1u);
}

TEST_F(RemoteRegistry, ADeadSessionIsMadeAgainOnce) {
    RegistryKey key;
    ASSERT_EQ(Hive(u"BETA").Create(u"SOFTWARE\\Again", u"REG_SZ", key), Status::Success);
    const auto before = remotetest::ChildrenNamed("platformctl");
    // Fatal, because the next step takes the first element as the process to kill.
    ASSERT_EQ(before.size(), 1u);
    ::kill(before[0], SIGKILL);
    // A key of the dead session is gone with it; a new connection works.
    for (int i = 0; i < 200 && !remotetest::ChildrenNamed("platformctl").empty(); ++i) {
        // Waits at most 200 times 10 ms, about two seconds. A killed child that is not yet reaped
        // is a zombie, which ChildrenNamed leaves out, so the wait does not depend on reaping.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The old key must report the loss and not reconnect unnoticed.
    EXPECT_EQ(key.SetDword(u"X", 1), Status::Unreachable);
    EXPECT_FALSE(LastRemoteError().empty());
    RegistryKey again;
    // The key made before the kill is found again, since it is stored in BETA's registry and not
    // in the session.
    ASSERT_EQ(Hive(u"BETA").Open(u"SOFTWARE\\Again", again), Status::Success);
    EXPECT_EQ(again.SetDword(u"X", 1), Status::Success);
    const auto after = remotetest::ChildrenNamed("platformctl");
    ASSERT_EQ(after.size(), 1u);
    // A different process id shows that a new bridge was started.
    EXPECT_NE(after[0], before[0]);
}

TEST_F(RemoteRegistry, ComputersThatCannotBeReachedAreUnreachable) {
    AddToMap("computer NOROOT local " + m_alpha + "/missing-root\n");
    struct Case {
        std::u16string computer;
        Status expected;
    } cases[] = {
        {u"NOROOT", Status::Unreachable}, // the map names a root that is not there
        {u"NO-SUCH-HOST.invalid", Status::Unreachable},
        {u"-oProxyCommand=touch", Status::Unreachable}, // never given to ssh as an option
        {u"bad name", Status::Unreachable},
    };
    // Each name fails for its own reason, yet the caller sees one status, a key that is not open
    // and a message from LastRemoteError. Names ending in "invalid" are reserved, so that host
    // cannot resolve.
    for (const auto& c : cases) {
        RegistryKey hive;
        EXPECT_EQ(RegistryKey::Connect(c.computer, hive), c.expected) << ToUtf8(c.computer);
        EXPECT_FALSE(hive.IsOpen());
        EXPECT_FALSE(LastRemoteError().empty() && c.expected == Status::Unreachable);
    }
}

} // namespace
