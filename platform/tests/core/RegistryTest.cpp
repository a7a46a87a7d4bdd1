/*
 * Drives the registry layer through its public calls against a real SQLite file below a temporary
 * root. The fixture tests start from one open key, SOFTWARE\Test, and check naming, ordering,
 * sizes, deletion and handle states, then sharing between threads and forked processes. The file
 * tests build their own TempRoot, because they need a root without a database or one whose file
 * they may ruin. Where a test damages pages, it first has the sqlite3 shell move the log into the
 * main file, so that the damage hits the data that reads will use. The last test, on lists of
 * texts, works on plain byte vectors and needs no root.
 */
#include "platform/tests/core/TempRoot.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests may use m_hive and m_key
    // without checking that they are open.
    void SetUp() override {
        ASSERT_EQ(m_root.InitStatus(), Status::Success);
        ASSERT_EQ(RegistryKey::Connect(u"", m_hive), Status::Success);
        ASSERT_EQ(m_hive.Create(u"SOFTWARE\\Test", u"REG_SZ", m_key), Status::Success);
    }

    // The walk ends at the first status other than Success, so a closed key gives an empty list
    // just as a key without subkeys does. Tests that care why a walk ended call EnumKey
    // themselves.
    std::vector<std::u16string> SubkeyNames(const RegistryKey& key) {
        std::vector<std::u16string> names;
        std::u16string name;
        for (uint32_t i = 0; key.EnumKey(i, name) == Status::Success; ++i) {
            names.push_back(name);
        }
        return names;
    }

    // Names come back in enumeration order, which for values is the order of creation, so callers
    // may compare the whole vector and not just its contents.
    std::vector<std::u16string> ValueNames(const RegistryKey& key) {
        std::vector<std::u16string> names;
        std::u16string name;
        for (uint32_t i = 0; key.EnumValue(i, name) == Status::Success; ++i) {
            names.push_back(name);
        }
        return names;
    }

    // Declared before the keys and so destroyed after them: the handles are gone by the time the
    // root is torn down.
    TempRoot m_root;
    RegistryKey m_hive;
    RegistryKey m_key;
};

TEST_F(RegistryTest, InitialisedRootHasTheBaseTree) {
    for (const char16_t* path :
         {u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
          u"SYSTEM\\CurrentControlSet\\Services",
          u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application", u"SOFTWARE"}) {
        RegistryKey key;
        EXPECT_EQ(m_hive.Open(path, key), Status::Success) << ToUtf8(path);
    }
    // The same key as in the list above, now in lower case, so the lookup must ignore case in each
    // part of a long path.
    RegistryKey nameKey;
    ASSERT_EQ(
        m_hive.Open(u"system\\currentcontrolset\\control\\computername\\computername", nameKey),
        Status::Success);
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
    ASSERT_EQ(nameKey.QueryValue(u"ComputerName", type, data), Status::Success);
    EXPECT_EQ(type, ValueType::String);
    EXPECT_EQ(data, EncodeRegString(u"TESTPC"));
}

TEST_F(RegistryTest, InitialisingAgainLeavesTheRootUnchanged) {
    ASSERT_EQ(m_key.SetDword(u"Kept", 7), Status::Success);
    // A second call with another computer name must succeed and yet write nothing: the name stays
    // TESTPC, and a value added since the first call survives.
    ASSERT_EQ(Root::Initialise(m_root.Path(), u"OTHERNAME"), Status::Success);
    RegistryKey nameKey;
    ASSERT_EQ(
        m_hive.Open(u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", nameKey),
        Status::Success);
    std::vector<uint8_t> data;
    ValueType type;
    ASSERT_EQ(nameKey.QueryValue(u"ComputerName", type, data), Status::Success);
    EXPECT_EQ(DecodeRegString(data.data(), data.size()), u"TESTPC");
    // Null type and null data ask just for the size, which serves here as a test that the value
    // exists.
    uint32_t size = 0;
    EXPECT_EQ(m_key.QueryValue(u"Kept", nullptr, nullptr, size), Status::Success);
}

TEST_F(RegistryTest, KeysAreFoundIgnoringCaseAndKeepTheirSpelling) {
    RegistryKey created;
    bool wasCreated = false;
    ASSERT_EQ(m_key.Create(u"MixedCase\\Inner", u"REG_SZ", created, &wasCreated), Status::Success);
    EXPECT_TRUE(wasCreated);
    RegistryKey again;
    // wasCreated still holds true from the first call, so Create has to write false when it finds
    // an existing key. The equal ids show that no second key was made under the other spelling.
    ASSERT_EQ(m_key.Create(u"MIXEDCASE\\inner", u"REG_SZ", again, &wasCreated), Status::Success);
    EXPECT_FALSE(wasCreated);
    EXPECT_EQ(again.Id(), created.Id());
    RegistryKey opened;
    ASSERT_EQ(m_key.Open(u"mixedcase", opened), Status::Success);
    EXPECT_EQ(SubkeyNames(m_key), std::vector<std::u16string>{u"MixedCase"});
    EXPECT_EQ(SubkeyNames(opened), std::vector<std::u16string>{u"Inner"});
}

TEST_F(RegistryTest, MissingKeysAreNotFoundAndLeaveTheOutputAlone) {
    RegistryKey key;
    ASSERT_EQ(m_key.Create(u"Present", u"", key), Status::Success);
    // The output handle is already open on Present. A failed Open must leave it there, which the
    // unchanged id shows after both failures.
    const int64_t before = key.Id();
    EXPECT_EQ(m_key.Open(u"Absent", key), Status::NotFound);
    EXPECT_EQ(LastError(), Code(Status::NotFound));
    // Here the first part exists and the second does not, so a lookup that stopped at the last
    // part found would wrongly succeed.
    EXPECT_EQ(m_key.Open(u"Present\\Absent", key), Status::NotFound);
    EXPECT_EQ(key.Id(), before);
}

TEST_F(RegistryTest, MalformedPathsAreRejected) {
    const std::u16string longName(256, u'x');
    // In turn: an empty part in the middle, at the start and at the end, then a single name of 256
    // characters. Both Create and Open must refuse them before looking anything up, hence
    // InvalidParameter and not NotFound.
    for (const std::u16string& path :
         {std::u16string(u"A\\\\B"), std::u16string(u"\\A"), std::u16string(u"A\\"), longName}) {
        RegistryKey key;
        EXPECT_EQ(m_key.Create(path, u"REG_SZ", key), Status::InvalidParameter) << ToUtf8(path);
        EXPECT_EQ(m_key.Open(path, key), Status::InvalidParameter) << ToUtf8(path);
    }
    EXPECT_TRUE(SubkeyNames(m_key).empty());
}

// The label is both the trace text and the name the value is stored under, so labels must differ
// even when case is ignored.
struct ValueCase {
    const char* label;
    ValueType type;
    std::vector<uint8_t> bytes;
};

TEST_F(RegistryTest, ValuesKeepTheirExactBytesAndSizes) {
    // The last case holds two texts in UTF-16, low byte first: A and its zero, then b, the unit
    // 0x20AC and a zero, then the zero that closes the list, 12 bytes in all. It is stored as raw
    // bytes, so the layer must not reshape it.
    const ValueCase cases[] = {
        {"text", ValueType::String, EncodeRegString(u"C:\\WINNT\\cron")},
        {"empty text", ValueType::String, EncodeRegString(u"")},
        {"expandable text", ValueType::ExpandString, EncodeRegString(u"%SystemRoot%\\x")},
        {"non-Latin text", ValueType::String, EncodeRegString(u"\u00c4\u4e2d\U0001F600")},
        {"dword", ValueType::Dword, {0x78, 0x56, 0x34, 0x12}},
        {"binary", ValueType::Binary, {0x00, 0xFF, 0x10, 0x00, 0x7F}},
        {"empty binary", ValueType::Binary, {}},
        {"texts", ValueType::MultiString, {'A', 0, 0, 0, 'b', 0, 0xAC, 0x20, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::u16string name = FromUtf8(c.label);
        // For the empty binary case data() may be null with a size of 0. That has to store a value
        // of no bytes, not fail or delete the value.
        ASSERT_EQ(m_key.SetValue(name, c.type, c.bytes.data(), c.bytes.size()), Status::Success);

        // A size that fits none of the cases, so the check below proves that the call wrote it.
        // With a null buffer the incoming number must not be taken as room to write into.
        uint32_t size = 12345;
        ValueType type = ValueType::None;
        ASSERT_EQ(m_key.QueryValue(name, &type, nullptr, size), Status::Success);
        EXPECT_EQ(size, c.bytes.size());
        EXPECT_EQ(type, c.type);

        // Three bytes more than needed, filled with a marker. For the dword that is 7 bytes: the
        // call must report 4, not 7, and leave the final byte at 0xAA. The extra room also gives
        // the empty value a real buffer.
        std::vector<uint8_t> buffer(c.bytes.size() + 3, 0xAA);
        size = buffer.size();
        ASSERT_EQ(m_key.QueryValue(name, &type, buffer.data(), size), Status::Success);
        EXPECT_EQ(size, c.bytes.size());
        EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), c.bytes);
        EXPECT_EQ(buffer.back(), 0xAA);

        std::vector<uint8_t> whole;
        ASSERT_EQ(m_key.QueryValue(name, type, whole), Status::Success);
        EXPECT_EQ(whole, c.bytes);
    }
    std::vector<uint8_t> dword;
    ValueType type;
    // Dwords are stored low byte first whatever the value, so 0x01020304 reads back as 4, 3, 2, 1.
    // Writing d and reading D also shows that value names ignore case.
    ASSERT_EQ(m_key.SetDword(u"d", 0x01020304), Status::Success);
    ASSERT_EQ(m_key.QueryValue(u"D", type, dword), Status::Success);
    EXPECT_EQ(dword, (std::vector<uint8_t>{4, 3, 2, 1}));
}

TEST_F(RegistryTest, ASmallBufferGetsMoreDataAndTheSizeNeeded) {
    ASSERT_EQ(m_key.SetString(u"Command", u"echo hello"), Status::Success);
    uint8_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), 0x5A);
    uint32_t size = sizeof buffer;
    EXPECT_EQ(m_key.QueryValue(u"command", nullptr, buffer, size), Status::MoreData);
    // Ten characters and the closing zero make 11 units of two bytes, 22 in all. The 8-byte buffer
    // must stay untouched, not be filled with as much as fits, while size tells the caller what to
    // allocate for the next try.
    EXPECT_EQ(size, 22u);
    EXPECT_TRUE(
        std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0x5A; }));
    // A missing value has no size to report, so the caller's number must stay as it was.
    size = 99;
    EXPECT_EQ(m_key.QueryValue(u"Missing", nullptr, nullptr, size), Status::NotFound);
    EXPECT_EQ(size, 99u);
}

TEST_F(RegistryTest, SubkeysEnumerateByUpperCasedName) {
    for (const char16_t* name : {u"b", u"_under", u"A", u"C", u"aa"}) {
        RegistryKey key;
        ASSERT_EQ(m_key.Create(name, u"REG_SZ", key), Status::Success);
    }
    // Case-sensitive order would put "_under", "aa" and "b" after "C".
    const std::vector<std::u16string> expected = {u"A", u"aa", u"b", u"C", u"_under"};
    // The underscore is 0x5F, after Z (0x5A) but before a (0x61). Comparing upper-cased names
    // therefore puts _under last; comparing lower-cased names would put it first, so this list
    // tells the two rules apart.
    EXPECT_EQ(SubkeyNames(m_key), expected);

    // Out-of-order and repeated indexes give the same answers as a fresh walk.
    std::u16string name;
    // Index 3 twice asks again for the same item, 3 to 1 steps back and 1 to 4 jumps ahead. A
    // handle that remembers its place must notice each of these and not just hand out the next
    // name.
    for (uint32_t index : {3u, 3u, 1u, 4u, 0u, 2u, 2u, 4u}) {
        ASSERT_EQ(m_key.EnumKey(index, name), Status::Success);
        EXPECT_EQ(name, expected[index]) << index;
    }
    // Five subkeys have indexes 0 to 4, so 5 is the first past the end. The name keeps what the
    // last successful call, for index 4, put there.
    EXPECT_EQ(m_key.EnumKey(5, name), Status::NoMoreItems);
    EXPECT_EQ(name, expected[4]);
}

TEST_F(RegistryTest, ValuesEnumerateInCreationOrderAndReplacingKeepsThePlace) {
    // The empty name is a value like the others here and takes its place in the order.
    for (const char16_t* name : {u"zeta", u"Alpha", u"", u"mid"}) {
        ASSERT_EQ(m_key.SetString(name, u"v"), Status::Success);
    }
    EXPECT_EQ(ValueNames(m_key), (std::vector<std::u16string>{u"zeta", u"Alpha", u"", u"mid"}));
    // This changes the type from text to dword and uses another spelling, yet the value keeps both
    // its third-party-free place and its first spelling, zeta.
    ASSERT_EQ(m_key.SetDword(u"ZETA", 1), Status::Success);
    EXPECT_EQ(ValueNames(m_key), (std::vector<std::u16string>{u"zeta", u"Alpha", u"", u"mid"}));
    // Deleting and setting again is not a replacement: the value loses its old place and comes
    // back at the end.
    ASSERT_EQ(m_key.DeleteValue(u"alpha"), Status::Success);
    ASSERT_EQ(m_key.SetString(u"Alpha", u"again"), Status::Success);
    EXPECT_EQ(ValueNames(m_key), (std::vector<std::u16string>{u"zeta", u"", u"mid", u"Alpha"}));
    EXPECT_EQ(m_key.DeleteValue(u"alpha2"), Status::NotFound);

    std::u16string name;
    // Asking for index 2 twice and then for 0 checks that values, like subkeys, can be read out of
    // order.
    EXPECT_EQ(m_key.EnumValue(2, name), Status::Success);
    EXPECT_EQ(name, u"mid");
    EXPECT_EQ(m_key.EnumValue(2, name), Status::Success);
    EXPECT_EQ(name, u"mid");
    EXPECT_EQ(m_key.EnumValue(0, name), Status::Success);
    EXPECT_EQ(name, u"zeta");
}

TEST_F(RegistryTest, LongNamesGetMoreDataUntilTheBufferFits) {
    const std::u16string longName(40, u'k');
    RegistryKey key;
    ASSERT_EQ(m_key.Create(longName, u"REG_SZ", key), Status::Success);
    ASSERT_EQ(m_key.SetDword(longName, 1), Status::Success);
    std::u16string name = u"unchanged";
    // The limit counts characters without a closing zero: a name of 40 is refused at 39 and fits
    // at 40.
    EXPECT_EQ(m_key.EnumKey(0, name, 39), Status::MoreData);
    EXPECT_EQ(m_key.EnumValue(0, name, 39), Status::MoreData);
    EXPECT_EQ(name, u"unchanged");
    // The same index again after MoreData must give the name that did not fit; a refused call may
    // not move the enumeration on.
    EXPECT_EQ(m_key.EnumKey(0, name, 40), Status::Success);
    EXPECT_EQ(name, longName);
    EXPECT_EQ(m_key.EnumValue(0, name, 40), Status::Success);
    EXPECT_EQ(m_key.EnumValue(1, name), Status::NoMoreItems);
}

TEST_F(RegistryTest, DeleteKeyRefusesAKeyWithSubkeys) {
    RegistryKey leaf;
    ASSERT_EQ(m_key.Create(u"Parent\\Child", u"REG_SZ", leaf), Status::Success);
    // The refusal must also change nothing, so the child is opened next to prove it is still
    // there. Once the child is deleted the same call succeeds, and a further one finds no key.
    EXPECT_EQ(m_key.DeleteKey(u"Parent"), Status::AccessDenied);
    RegistryKey parent;
    EXPECT_EQ(m_key.Open(u"Parent\\Child", parent), Status::Success);
    EXPECT_EQ(m_key.DeleteKey(u"parent\\child"), Status::Success);
    EXPECT_EQ(m_key.DeleteKey(u"Parent"), Status::Success);
    EXPECT_EQ(m_key.DeleteKey(u"Parent"), Status::NotFound);
    EXPECT_TRUE(SubkeyNames(m_key).empty());
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow) {
    RegistryKey deep;
    ASSERT_EQ(m_key.Create(u"Tree\\A\\B\\C", u"REG_SZ", deep), Status::Success);
    ASSERT_EQ(deep.SetDword(u"Deep", 1), Status::Success);
    RegistryKey sibling;
    ASSERT_EQ(m_key.Create(u"Sibling", u"REG_SZ", sibling), Status::Success);
    ASSERT_EQ(sibling.SetDword(u"Stays", 1), Status::Success);

    // The handle deep is still open on a key inside the tree, which does not hold up the deletion.
    // The sibling and its value show that the deletion stays below the named key.
    EXPECT_EQ(m_key.DeleteTree(u"tree"), Status::Success);
    EXPECT_EQ(SubkeyNames(m_key), std::vector<std::u16string>{u"Sibling"});
    EXPECT_EQ(ValueNames(sibling), std::vector<std::u16string>{u"Stays"});
    // Recreated keys start empty: nothing of the old tree is left behind.
    RegistryKey again;
    ASSERT_EQ(m_key.Create(u"Tree\\A\\B\\C", u"REG_SZ", again), Status::Success);
    EXPECT_TRUE(ValueNames(again).empty());
    EXPECT_EQ(m_key.DeleteTree(u"Missing"), Status::NotFound);
}

TEST_F(RegistryTest, AHandleToADeletedKeyCannotWrite) {
    RegistryKey doomed;
    ASSERT_EQ(m_key.Create(u"Doomed", u"REG_SZ", doomed), Status::Success);
    ASSERT_EQ(m_key.DeleteKey(u"Doomed"), Status::Success);
    // The handle is still open but its key is gone. Writing through it must report that, and must
    // neither bring the key back nor leave a value that belongs to no key.
    EXPECT_EQ(doomed.SetDword(u"Orphan", 1), Status::KeyDeleted);
    RegistryKey child;
    EXPECT_EQ(doomed.Create(u"Child", u"REG_SZ", child), Status::KeyDeleted);
    EXPECT_FALSE(child.IsOpen());
}

TEST_F(RegistryTest, ClosedAndMovedKeys) {
    // Moving hands the open key over and leaves the source closed. Calls on a moved-from or closed
    // handle must return InvalidHandle, so such objects can still be used and destroyed.
    RegistryKey moved = std::move(m_key);
    EXPECT_FALSE(m_key.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    std::u16string name;
    EXPECT_EQ(m_key.EnumKey(0, name), Status::InvalidHandle);
    moved.Close();
    EXPECT_EQ(moved.SetDword(u"x", 1), Status::InvalidHandle);
}

TEST_F(RegistryTest, ConnectReachesTheLocalComputerByAnyOfItsNames) {
    // The empty name and the dot stand for this computer; its own name matches in any case, with
    // or without two leading backslashes. A different name is Unreachable and leaves the handle
    // closed.
    for (const char16_t* name : {u"", u".", u"TESTPC", u"testpc", u"\\\\TestPc"}) {
        RegistryKey hive;
        EXPECT_EQ(RegistryKey::Connect(name, hive), Status::Success) << ToUtf8(name);
        EXPECT_TRUE(hive.IsOpen());
    }
    RegistryKey other;
    EXPECT_EQ(RegistryKey::Connect(u"\\\\ELSEWHERE", other), Status::Unreachable);
    EXPECT_FALSE(other.IsOpen());
}

TEST_F(RegistryTest, ThreadsShareTheConnection) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run. The threads
        // race to create the same key, so Create must also succeed for those that find it made. A
        // failed ASSERT ends just its own thread's function.
        threads.emplace_back([t] {
            RegistryKey hive;
            RegistryKey key;
            ASSERT_EQ(RegistryKey::Connect(u"", hive), Status::Success);
            ASSERT_EQ(hive.Create(u"SOFTWARE\\Test\\Shared", u"REG_SZ", key), Status::Success);
            for (int i = 0; i < kPerThread; ++i) {
                const std::u16string name =
                    FromUtf8("t" + std::to_string(t) + "_" + std::to_string(i));
                ASSERT_EQ(key.SetDword(name, i), Status::Success);
                ValueType type;
                std::vector<uint8_t> data;
                ASSERT_EQ(key.QueryValue(name, type, data), Status::Success);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    RegistryKey shared;
    ASSERT_EQ(m_key.Open(u"Shared", shared), Status::Success);
    // Each name carries its thread and its index, so no write replaces another: 4 threads of 200
    // must leave exactly 800 values.
    EXPECT_EQ(ValueNames(shared).size(), size_t{kThreads * kPerThread});
}

TEST_F(RegistryTest, TwoProcessesWritingOneKeyBothLand) {
    constexpr int kPerProcess = 150;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        // Both children are started before either is waited for, so their writes can overlap. They
        // report by exit code, 3 for connecting and 4 for writing, and leave through _exit, which
        // skips the destructors and exit handlers copied from the parent.
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            // The child opens a connection of its own; the parent's is not shared across fork.
            RegistryKey hive;
            RegistryKey key;
            if (!Succeeded(RegistryKey::Connect(u"", hive)) ||
                !Succeeded(hive.Create(u"SOFTWARE\\Test\\Busy", u"REG_SZ", key))) {
                _exit(3);
            }
            for (int i = 0; i < kPerProcess; ++i) {
                const std::u16string name =
                    FromUtf8("p" + std::to_string(p) + "_" + std::to_string(i));
                if (!Succeeded(key.SetDword(name, i))) {
                    _exit(4);
                }
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    RegistryKey busy;
    ASSERT_EQ(m_key.Open(u"Busy", busy), Status::Success);
    // The process number in each name keeps the two sets apart, so 300 values mean that neither
    // process lost a write to the other.
    EXPECT_EQ(ValueNames(busy).size(), size_t{2 * kPerProcess});
}

TEST_F(RegistryTest, AnotherUserCannotOpenTheDatabase) {
    // Lets other users into the root directory, so that a refusal does not come merely from the
    // directory's own mode.
    ASSERT_EQ(chmod(m_root.Path().c_str(), 0755), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: after the user id is given up the process may no longer change its
        // group. Both need privilege, and exit code 10 tells a failed switch from a wrong status,
        // which is 1.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(10);
        }
        RegistryKey hive;
        // The parent's connection was opened before the fork with the parent's rights. Connect has
        // to open the file anew as the new user to arrive at AccessDenied.
        _exit(RegistryKey::Connect(u"", hive) == Status::AccessDenied ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat st {};
    ASSERT_EQ(stat(Root::RegistryFile().c_str(), &st), 0);
    // Read and write for owner and group, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST(RegistryFileTest, DamagedOrMissingDatabasesGiveAClearStatus) {
    // With false as its second argument the root has no database yet, so the first Connect must
    // say NotFound, and must not create a file on the way.
    TempRoot root(u"TESTPC", false);
    RegistryKey hive;
    EXPECT_EQ(RegistryKey::Connect(u"", hive), Status::NotFound);

    {
        // The inner scope closes the stream, so the bytes are in the file before Connect reads it.
        std::ofstream garbage(Root::RegistryFile());
        garbage << std::string(8192, 'x');
    }
    EXPECT_EQ(RegistryKey::Connect(u"", hive), Status::RegistryCorrupt);
    // Initialise must not take a damaged file for a missing one and write a new registry over it.
    EXPECT_EQ(Root::Initialise(root.Path(), u"TESTPC"), Status::RegistryCorrupt);
    EXPECT_FALSE(hive.IsOpen());
}

TEST(RegistryFileTest, AForeignDatabaseIsNotARegistry) {
    TempRoot root(u"TESTPC", false);
    {
        // A valid SQLite file of another program: its header and one table.
        const std::string command = "sqlite3 '" + Root::RegistryFile() +
                                    "' 'CREATE TABLE other(x); PRAGMA user_version=7;' 2>/dev/null";
        if (system(command.c_str()) != 0) {
            GTEST_SKIP() << "fixture missing: the sqlite3 shell (sqlite3)";
        }
    }
    RegistryKey hive;
    // SQLite itself opens this file without complaint, so the refusal has to come from a check of
    // what the database contains.
    EXPECT_EQ(RegistryKey::Connect(u"", hive), Status::RegistryCorrupt);
}

TEST(RegistryFileTest, DamagedPagesAreReportedNotCrashedOn) {
    TempRoot root;
    ASSERT_EQ(root.InitStatus(), Status::Success);
    {
        RegistryKey hive;
        RegistryKey key;
        ASSERT_EQ(RegistryKey::Connect(u"", hive), Status::Success);
        ASSERT_EQ(hive.Create(u"SOFTWARE\\Bulk", u"REG_SZ", key), Status::Success);
        const std::vector<uint8_t> blob(3000, 0x42);
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(key.SetValue(FromUtf8("v" + std::to_string(i)), ValueType::Binary,
                                   blob.data(), blob.size()),
                      Status::Success);
        }
    }
    // Checkpoint through a fresh root switch, then scribble over every page but the first.
    const std::string file = Root::RegistryFile();
    // Commits may still sit in the log, and SQLite prefers a page in the log to the one in the
    // main file. Emptying the log first makes the reads below meet the damaged pages.
    std::string command =
        "sqlite3 '" + file + "' 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null 2>&1";
    (void)system(command.c_str());
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        // Starting at 4096 keeps the first page, with the SQLite header, intact. The file still
        // looks like a database, and the damage shows up when later pages are read.
        f.seekp(4096);
        const std::string junk(200 * 1024, '\x5c');
        f.write(junk.data(), junk.size());
    }
    // Whatever the damage hits first, each call returns a status and nothing crashes.
    RegistryKey hive;
    // s keeps the first failure, since each step runs only if the one before succeeded. The damage
    // may surface at any of the three calls, but must surface as RegistryCorrupt by the last.
    Status s = RegistryKey::Connect(u"", hive);
    if (Succeeded(s)) {
        RegistryKey key;
        s = hive.Open(u"SOFTWARE\\Bulk", key);
        if (Succeeded(s)) {
            std::u16string name;
            s = key.EnumValue(50, name);
        }
    }
    EXPECT_EQ(s, Status::RegistryCorrupt);
}

// Every read of a key's contents as one text, or the status it failed with.
struct ScanVisitor final : RegSubkeyVisitor, RegGrandchildVisitor {
    std::string text;
    // Held by pointer because Child hands out the address of its newest element: the visitors stay
    // where they are when the vector grows.
    std::vector<std::unique_ptr<ScanVisitor>> children;
    void Key(uint32_t index, std::u16string_view name) override {
        text += "k" + std::to_string(index) + "=" + ToUtf8(name) + ";";
    }
    // Records name and size but not the bytes: a value v0 of 60 bytes under key index 0 becomes
    // "v0=v0:60;".
    void Value(uint32_t keyIndex, const RegValueView& value) override {
        text += "v" + std::to_string(keyIndex) + "=" + ToUtf8(value.name) + ":" +
                std::to_string(value.size) + ";";
    }
    RegSubkeyVisitor* Child(uint32_t index, std::u16string_view name) override {
        Key(index, name);
        children.push_back(std::make_unique<ScanVisitor>());
        return children.back().get();
    }
    // Own text first, then each child's in brackets, in the order they were made. The brackets
    // keep entries of neighbouring keys from running together.
    std::string All() const {
        std::string all = text;
        for (const auto& child : children) {
            all += "[" + child->All() + "]";
        }
        return all;
    }
};

// Reads one key through each bulk and enumerating call and returns a text per call, so two states
// of the file can be compared entry by entry. If connecting or opening fails, the map holds the
// single entry "open" with that status.
std::map<std::string, std::string> ReadEveryWay(const std::u16string& path) {
    std::map<std::string, std::string> reads;
    RegistryKey hive;
    RegistryKey key;
    Status s = RegistryKey::Connect(u"", hive);
    if (Succeeded(s)) {
        s = hive.Open(path, key);
    }
    if (!Succeeded(s)) {
        reads["open"] = "status " + std::to_string(Code(s));
        return reads;
    }
    // On failure the text gathered so far is dropped for the status, so a partial result can't
    // pass for a complete one.
    auto result = [](Status status, const std::string& text) {
        return Succeeded(status) ? text : "status " + std::to_string(Code(status));
    };
    {
        ScanVisitor visitor;
        reads["ScanSubkeys"] = result(key.ScanSubkeys(visitor), visitor.All());
    }
    {
        ScanVisitor visitor;
        reads["ScanGrandchildren"] = result(key.ScanGrandchildren(visitor), visitor.All());
    }
    {
        std::vector<RegTreeKey> keys;
        const Status scanned = key.ScanTree(UINT32_MAX, keys);
        std::string text;
        for (const RegTreeKey& found : keys) {
            text += ToUtf8(found.path) + ":" + std::to_string(found.values.size()) + ";";
        }
        reads["ScanTree"] = result(scanned, text);
    }
    {
        std::string text;
        std::u16string name;
        uint32_t index = 0;
        Status enumerated;
        while (Succeeded(enumerated = key.EnumKey(index++, name))) {
            text += ToUtf8(name) + ";";
        }
        // NoMoreItems is the normal end of the walk and counts as success. Another status means
        // the walk was cut short, and must show as such and not as a shorter list.
        reads["EnumKey"] =
            result(enumerated == Status::NoMoreItems ? Status::Success : enumerated, text);
    }
    // One entry, e7, stands for the 30 under each account.
    for (int account = 0; account < 4; ++account) {
        RegistryKey entry;
        const std::u16string entryPath = FromUtf8("a" + std::to_string(account) + "\\e7");
        std::vector<RegValue> values;
        Status read = key.Open(entryPath, entry);
        if (Succeeded(read)) {
            read = entry.QueryValues(values);
        }
        std::string text;
        for (const RegValue& value : values) {
            text += ToUtf8(value.name) + ":" + std::to_string(value.data.size()) + ";";
        }
        reads["QueryValues " + ToUtf8(entryPath)] = result(read, text);
        std::u16string name;
        uint32_t index = 0;
        text.clear();
        // Starts from the status of the open and the bulk read. If either failed the loop does not
        // run, and the same failure is recorded for this way of reading too.
        Status enumerated = read;
        while (Succeeded(read) && Succeeded(enumerated = entry.EnumValue(index++, name))) {
            text += ToUtf8(name) + ";";
        }
        reads["EnumValue " + ToUtf8(entryPath)] =
            result(enumerated == Status::NoMoreItems ? Status::Success : enumerated, text);
    }
    return reads;
}

// Zeroes each page of the file in turn (the header page aside, which the
// open checks): every enumeration and bulk scan of a key gives what the
// whole file gives, or fails with the damage; none gives less.
TEST(RegistryFileTest, EveryEnumerationThatMeetsAZeroedPageFailsWithTheDamage) {
    TempRoot root;
    ASSERT_EQ(root.InitStatus(), Status::Success);
    const std::u16string path = u"SOFTWARE\\Scan";
    {
        RegistryKey hive;
        ASSERT_EQ(RegistryKey::Connect(u"", hive), Status::Success);
        // 4 accounts of 30 entries with 5 values each make 600 values of 60 bytes, 36000 bytes of
        // data alone, so the key's contents spread over many 4096-byte pages.
        const std::vector<uint8_t> data(60, 0x42);
        for (int account = 0; account < 4; ++account) {
            for (int entry = 0; entry < 30; ++entry) {
                RegistryKey key;
                ASSERT_EQ(hive.Create(path + FromUtf8("\\a" + std::to_string(account) + "\\e" +
                                                      std::to_string(entry)),
                                      u"REG_SZ", key),
                          Status::Success);
                for (int value = 0; value < 5; ++value) {
                    ASSERT_EQ(key.SetValue(FromUtf8("v" + std::to_string(value)), ValueType::Binary,
                                           data.data(), data.size()),
                              Status::Success);
                }
            }
        }
    }
    const std::string file = Root::RegistryFile();
    const std::string checkpoint =
        "sqlite3 '" + file + "' 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null 2>&1";
    if (system(checkpoint.c_str()) != 0) {
        GTEST_SKIP() << "the sqlite3 shell is not installed";
    }
    const std::string good = [&] {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    // A file in a new place each time: the connection this process keeps
    // is to the one before, whose cached pages would hide the damage.
    auto install = [&](const std::string& bytes) {
        // The stream is a temporary and closes at the end of this statement, so the new file is
        // complete before the rename puts it under the real name.
        std::ofstream(file + ".new", std::ios::binary | std::ios::trunc) << bytes;
        std::filesystem::rename(file + ".new", file);
    };
    // The yardstick for the loop, read while the file is whole. It must not contain "open", which
    // would mean that the key could not be read even undamaged.
    const std::map<std::string, std::string> whole = ReadEveryWay(path);
    ASSERT_EQ(whole.count("open"), 0u);
    constexpr size_t kPage = 4096;
    // No part page at the end, so the loop's division leaves no bytes untested.
    ASSERT_EQ(good.size() % kPage, 0u);
    const std::string corrupt = "status " + std::to_string(Code(Status::RegistryCorrupt));
    std::map<std::string, int> failed;
    // Counts from 0 and skips the header page, while SQLite numbers pages from 1: index 1 covers
    // bytes 4096 to 8191 and is traced as page 2.
    for (size_t page = 1; page < good.size() / kPage; ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        std::string damaged = good;
        std::fill(damaged.begin() + page * kPage, damaged.begin() + (page + 1) * kPage, '\0');
        install(damaged);
        for (const auto& [how, text] : ReadEveryWay(path)) {
            // Two outcomes are allowed for each way of reading: the damage status, or exactly the
            // text of the whole file, when the zeroed page was not needed.
            if (text == corrupt) {
                ++failed[how];
            } else {
                EXPECT_EQ(text, whole.at(how)) << how;
            }
        }
    }
    install(good);
    // Without these the loop would also pass if no scan ever met a damaged page. A way that never
    // failed counts as 0 here.
    EXPECT_GT(failed["ScanSubkeys"], 0);
    EXPECT_GT(failed["ScanGrandchildren"], 0);
}

} // namespace

// A list of texts: each with its zero, one more zero at the end. Data
// written by others is read as far as it makes sense.
TEST(RegMultiStringTest, TextsAreEncodedAndReadBack) {
    std::vector<uint8_t> bytes;
    // "A=1" takes 8 bytes with its zero, the euro sign 4, and the closing zero 2: 14 bytes. An
    // empty list is the closing zero alone.
    ASSERT_TRUE(EncodeRegMultiString({u"A=1", u"\u20ac"}, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'A', 0, '=', 0, '1', 0, 0, 0, 0xAC, 0x20, 0, 0, 0, 0}));
    ASSERT_TRUE(EncodeRegMultiString({}, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0}));
    // An empty text would end the list early: refused, the bytes kept.
    EXPECT_FALSE(EncodeRegMultiString({u"A", u""}, bytes));
    // The length is given because the constructor would otherwise stop at the inner zero. Stored
    // as it is, this one text would read back as two, A and B.
    EXPECT_FALSE(EncodeRegMultiString({std::u16string(u"A\0B", 3)}, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0}));

    // Decoding is more lenient than encoding: a missing closing zero, or a last text without its
    // own, still gives the text. With an odd length the last byte is half a character and is
    // dropped, so 5 bytes give just "a". A zero straight after a text's own zero ends the list,
    // whatever follows.
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        std::vector<std::u16string> texts;
    } cases[] = {
        {"two texts", {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}, {u"a", u"b"}},
        {"no closing zero", {'a', 0, 0, 0, 'b', 0, 0, 0}, {u"a", u"b"}},
        {"last text without its zero", {'a', 0, 0, 0, 'b', 0}, {u"a", u"b"}},
        {"an odd last byte", {'a', 0, 0, 0, 'b'}, {u"a"}},
        {"an empty text ends it", {'a', 0, 0, 0, 0, 0, 'b', 0, 0, 0}, {u"a"}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeRegMultiString(c.bytes.data(), c.bytes.size()), c.texts) << c.label;
    }
}
