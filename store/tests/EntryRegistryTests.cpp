/*
 * Drives the store's entry functions against a registry and checks what they leave there as raw
 * bytes, keys and messages. An account shows up in two places, a key that holds one subkey per
 * entry and a marker value named after the account under EntriesKey, and the tests look at both
 * because a failure may touch one without the other. Entries go in through Write and come back
 * through Load into a CTabEntry. TakeMessages hands over the messages so far and clears them, so a
 * step's messages have to be taken before the next step's can be compared.
 */
#include "StoreFixture.h"

#include "platform/common/Text.h"
#include "store/EntryCommand.h"
#include "store/EntryRegistry.h"
#include "store/TabEntry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <unistd.h>

namespace {

using Texts = std::vector<std::u16string>;

// Low byte first, then a two-byte terminator: "bob" gives 62 00 6F 00 62 00 00 00, and an empty
// text still gives two zero bytes.
std::vector<uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return bytes;
}

// Lowest byte first, so 3 becomes 03 00 00 00; the casts drop the higher bits.
std::vector<uint8_t> DwordBytes(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

CCronEntry SampleEntry(uint32_t number) {
    CCronEntry entry;
    entry.EntryNumber = number;
    entry.CmdString = u"backup --all";
    // The masks carry few bits, in different bytes, so that a swapped, shifted or cut mask shows.
    // Element k is bit k % 8 of byte k / 8: DOM holds elements 0 and 30 (the 1st and the 31st),
    // Hour 2 * 8 + 7 = 23, Minute 7 * 8 + 3 = 59 and Month 8 + 3 = 11, the highest element of its
    // mask in each case.
    entry.DOM[0] = 0x01;
    entry.DOM[3] = 0x40;
    entry.DOW[0] = 0x2A;
    entry.Hour[2] = 0x80;
    entry.Minute[7] = 0x08;
    entry.Month[1] = 0x08;
    entry.Enabled = 1;
    entry.Impersonate = 1;
    entry.UserName = u"bob";
    entry.Domain = u"WORKGROUP";
    entry.Priority = 3;
    entry.Interact = 1;
    return entry;
}

// Spreads the entry over WriteEntry's long parameter list, where several neighbours share a type
// and could be exchanged without a compile error. The result is 0 when the entry was stored and 1
// when it was not.
int Write(const std::u16string& account, const CCronEntry& e, const std::u16string& computer) {
    return WriteEntry(account, e.EntryNumber, e.CmdString, e.DOM, e.DOW, e.Hour, e.Minute, e.Month,
                      e.Enabled, computer, e.Impersonate, e.UserName, e.Domain, e.Password,
                      e.PasswordSealed, e.Priority, e.Interact);
}

class EntryRegistryTest : public StoreFixture {
protected:
    // The account name must be set before the call, since LoadEntries is given only the computer.
    // The result is the number of entries loaded; 0 stands for an empty account as well as for a
    // failure, so tests also look at the messages.
    int Load(const std::u16string& account, CTabEntry& tab, const std::u16string& computer = u"") {
        tab.AccountName = account;
        return tab.LoadEntries(computer);
    }
};

TEST_F(EntryRegistryTest, WriteEntryStoresTheThirteenValuesAndTheMarker) {
    ASSERT_EQ(Write(u"alice", SampleEntry(5), u""), 0);
    const std::u16string path = EntryPath(u"alice", 5);
    EXPECT_EQ(ValueBytes(path, u"CmdString"), Utf16Bytes(u"backup --all"));
    // A mask is stored at its full length, zero bytes included: 4 for DOM, 1 for DOW, 3 for Hour,
    // 8 for Minute and 2 for Month.
    EXPECT_EQ(ValueBytes(path, u"DOM"), (std::vector<uint8_t>{0x01, 0, 0, 0x40}));
    EXPECT_EQ(ValueBytes(path, u"DOW"), (std::vector<uint8_t>{0x2A}));
    EXPECT_EQ(ValueBytes(path, u"Hour"), (std::vector<uint8_t>{0, 0, 0x80}));
    EXPECT_EQ(ValueBytes(path, u"Minute"), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x08}));
    EXPECT_EQ(ValueBytes(path, u"Month"), (std::vector<uint8_t>{0, 0x08}));
    EXPECT_EQ(ValueBytes(path, u"Enabled"), DwordBytes(1));
    EXPECT_EQ(ValueBytes(path, u"Impersonate"), DwordBytes(1));
    EXPECT_EQ(ValueBytes(path, u"UserName"), Utf16Bytes(u"bob"));
    EXPECT_EQ(ValueBytes(path, u"Domain"), Utf16Bytes(u"WORKGROUP"));
    // An empty password is stored as a bare terminator and not left out, because an entry without
    // the value counts as damaged when it is loaded.
    EXPECT_EQ(ValueBytes(path, u"Password"), (std::vector<uint8_t>{0, 0}));
    EXPECT_EQ(ValueBytes(path, u"Priority"), DwordBytes(3));
    EXPECT_EQ(ValueBytes(path, u"Interact"), DwordBytes(1));
    // Only the marker's length is fixed; its bytes change from one save to the next.
    EXPECT_EQ(ValueBytes(EntriesKey, u"alice").size(), 4u);
    EXPECT_TRUE(TakeMessages().empty());

    // ValueBytes shows contents but not types, so one value of each type is read again through the
    // key itself.
    platform::RegistryKey key;
    platform::ValueType type;
    std::vector<uint8_t> data;
    ASSERT_TRUE(platform::Succeeded(Hive().Open(path, key)));
    ASSERT_TRUE(platform::Succeeded(key.QueryValue(u"DOM", type, data)));
    EXPECT_EQ(type, platform::ValueType::Binary);
    ASSERT_TRUE(platform::Succeeded(key.QueryValue(u"Priority", type, data)));
    EXPECT_EQ(type, platform::ValueType::Dword);
    ASSERT_TRUE(platform::Succeeded(key.QueryValue(u"Password", type, data)));
    EXPECT_EQ(type, platform::ValueType::String);
}

TEST_F(EntryRegistryTest, WrittenEntryLoadsBackWhole) {
    const CCronEntry written = SampleEntry(42);
    // Written under the local computer's name and loaded under an empty one: both must reach the
    // same registry.
    ASSERT_EQ(Write(u"alice", written, LocalName), 0);
    CTabEntry tab;
    ASSERT_EQ(Load(u"alice", tab), 1);
    const CCronEntry& e = *tab.EntryList.front();
    EXPECT_EQ(e.EntryNumber, 42u);
    EXPECT_EQ(e.KeyName, u"42");
    EXPECT_EQ(e.CmdString, written.CmdString);
    // 18 is the length of the five masks together, 4 + 1 + 3 + 8 + 2.
    EXPECT_TRUE(std::equal(e.Schedule(), e.Schedule() + 18, written.Schedule()));
    EXPECT_EQ(e.Enabled, 1u);
    EXPECT_EQ(e.Impersonate, 1u);
    EXPECT_EQ(e.UserName, u"bob");
    EXPECT_EQ(e.Domain, u"WORKGROUP");
    EXPECT_EQ(e.Password, u"");
    EXPECT_EQ(e.PasswordSealed, 0u);
    EXPECT_EQ(e.Priority, 3u);
    EXPECT_EQ(e.Interact, 1u);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EntryRegistryTest, SavingTwiceKeepsOneKeyAndRewritesTheMarker) {
    CCronEntry entry = SampleEntry(7);
    ASSERT_EQ(Write(u"alice", entry, u""), 0);
    const std::vector<uint8_t> firstMarker = ValueBytes(EntriesKey, u"alice");
    entry.CmdString = u"second";
    ASSERT_EQ(Write(u"alice", entry, u""), 0);
    // The entry's number is the same in both saves, so the changed marker is the sign under
    // EntriesKey that the account was saved again.
    EXPECT_NE(ValueBytes(EntriesKey, u"alice"), firstMarker);

    CTabEntry tab;
    ASSERT_EQ(Load(u"alice", tab), 1);
    EXPECT_EQ(tab.EntryList.front()->CmdString, u"second");
    platform::RegistryKey entries;
    ASSERT_TRUE(platform::Succeeded(Hive().Open(EntriesKey, entries)));
    std::u16string name;
    // Index 0 exists and index 1 does not, so the second save replaced the marker instead of
    // adding another value.
    EXPECT_TRUE(platform::Succeeded(entries.EnumValue(0, name)));
    EXPECT_EQ(entries.EnumValue(1, name), platform::Status::NoMoreItems);
}

TEST_F(EntryRegistryTest, WriteEntryFailures) {
    EXPECT_EQ(Write(u"alice", SampleEntry(1), FarComputer), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0016")});
    // A name that would reach below another key is refused where the
    // account key is made.
    EXPECT_EQ(Write(u"alice\\1", SampleEntry(1), u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0017")});
    // The refused name must not leave its first part behind as a key either.
    EXPECT_FALSE(KeyExists(AccountPath(u"alice")));
}

// What would be stored as something else is not stored: a command the
// registry or the shell would change, an account whose key and marker the
// registry finds under a twin's name.
TEST_F(EntryRegistryTest, WriteEntryRefusesWhatItWouldStoreChanged) {
    // This entry is the yardstick: after each refused write below, its command must still have
    // these bytes.
    ASSERT_EQ(Write(u"sec_case", SampleEntry(1), u""), 0);
    const std::vector<uint8_t> stored = ValueBytes(EntryPath(u"sec_case", 1), u"CmdString");
    // The NUL case passes its length, 8, because a string built from the bare literal would end at
    // the NUL. The last case shows that the bound counts UTF-8 bytes and not characters: 32768
    // letters of two bytes each plus one "x" make 65537 bytes from only 32769 characters.
    const struct {
        std::u16string account;
        std::u16string command;
        const char16_t* says;
    } cases[] = {
        {u"sec_CASE", u"overwrite",
         u"The accounts sec_CASE and sec_case differ only in letter case"},
        {u"sec_case", std::u16string(u"echo a\0b", 8), u"the command holds a NUL character"},
        {u"sec_case", std::u16string(u"echo \xD800x"), u"the command holds a lone surrogate"},
        {u"sec_case", std::u16string(LargestCommandBytes + 1, u'x'),
         u"the command is 65537 bytes long; a command holds at most 65536 bytes"},
        {u"sec_case", std::u16string(LargestCommandBytes / 2, u'\u00e9') + u"x",
         u"the command is 65537 bytes long"},
    };
    for (const auto& c : cases) {
        CCronEntry entry = SampleEntry(1);
        entry.CmdString = c.command;
        EXPECT_EQ(Write(c.account, entry, u""), 1) << platform::ToUtf8(c.says);
        const Texts shown = TakeMessages();
        ASSERT_EQ(shown.size(), 1u);
        // The expected texts may be just part of the message, hence a search and not a comparison.
        EXPECT_NE(shown[0].find(c.says), std::u16string::npos) << platform::ToUtf8(shown[0]);
        EXPECT_EQ(ValueBytes(EntryPath(u"sec_case", 1), u"CmdString"), stored);
    }
    // At the bound itself a command is stored whole.
    CCronEntry longest = SampleEntry(2);
    // The bound is measured in UTF-8 but the value is stored in UTF-16, so 65536 one-byte
    // characters take 131072 bytes plus 2 for the terminator.
    longest.CmdString = std::u16string(LargestCommandBytes, u'x');
    EXPECT_EQ(Write(u"sec_case", longest, u""), 0);
    EXPECT_EQ(ValueBytes(EntryPath(u"sec_case", 2), u"CmdString").size(),
              2 * LargestCommandBytes + 2);
}

TEST_F(EntryRegistryTest, ErrorBoxesAreModalOkBoxesCaptionedKelvedit) {
    Write(u"alice", SampleEntry(1), FarComputer);
    // Caption, buttons and owner are wanted here, so the requests themselves are read and not just
    // their texts.
    std::vector<platform::MessageRequest> boxes = m_messages.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"kelvedit");
    EXPECT_EQ(boxes[0].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(boxes[0].owner, nullptr);
}

TEST_F(EntryRegistryTest, MarkAccountEntriesFailures) {
    EXPECT_EQ(MarkAccountEntries(u"alice", FarComputer), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0026")});
    DeleteTree(EntriesKey);
    EXPECT_EQ(MarkAccountEntries(u"alice", u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0027")});
    // Marking must not bring the deleted key back; it reports the failure and leaves the registry
    // as it was.
    EXPECT_FALSE(KeyExists(EntriesKey));
}

TEST_F(EntryRegistryTest, AccountHasEntriesComparesNamesExactly) {
    // Only a marker is set up, with no account key, so the answer comes from the marker's name
    // alone. The registry would find "Alice" when asked for "alice", which is why the exact
    // comparison matters.
    SetBinary(EntriesKey, u"Alice", {1, 2, 3, 4});
    EXPECT_EQ(AccountHasEntries(u"alice", u""), 0);
    EXPECT_EQ(AccountHasEntries(u"Alice", u""), 1);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EntryRegistryTest, AccountHasEntriesFailures) {
    // A failure also answers 0, the same as an account without entries; the message is what tells
    // them apart.
    EXPECT_EQ(AccountHasEntries(u"alice", FarComputer), 0);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0011")});
    DeleteTree(EntriesKey);
    EXPECT_EQ(AccountHasEntries(u"alice", u""), 0);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0012")});
}

TEST_F(EntryRegistryTest, DeleteEntryKeyAndItsFailures) {
    ASSERT_EQ(Write(u"alice", SampleEntry(3), u""), 0);
    // The three failures go one level deeper each time: the computer, the account's key, then the
    // entry's key. Each has a message of its own.
    EXPECT_EQ(DeleteEntryKey(u"alice", u"3", FarComputer), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0013")});
    EXPECT_EQ(DeleteEntryKey(u"carol", u"3", u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0014")});
    EXPECT_EQ(DeleteEntryKey(u"alice", u"4", u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0015")});
    // None of the failed attempts may have removed the entry that does exist.
    EXPECT_TRUE(KeyExists(EntryPath(u"alice", 3)));
    EXPECT_EQ(DeleteEntryKey(u"alice", u"3", u""), 0);
    EXPECT_FALSE(KeyExists(EntryPath(u"alice", 3)));
    // Removing the last entry leaves the account's key in place; that key goes with
    // DeleteAccountEntries.
    EXPECT_TRUE(KeyExists(AccountPath(u"alice")));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EntryRegistryTest, DeleteAccountEntriesRemovesMarkerThenKey) {
    CreateKey(AccountPath(u"alice"));
    SetBinary(EntriesKey, u"alice", {1, 2, 3, 4});
    EXPECT_EQ(DeleteAccountEntries(u"alice", u""), 0);
    EXPECT_FALSE(ValueExists(EntriesKey, u"alice"));
    EXPECT_FALSE(KeyExists(AccountPath(u"alice")));
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EntryRegistryTest, DeleteAccountEntriesFailures) {
    EXPECT_EQ(DeleteAccountEntries(u"alice", FarComputer), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0029")});

    // A missing marker stops before the account key.
    CreateKey(AccountPath(u"alice"));
    EXPECT_EQ(DeleteAccountEntries(u"alice", u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0031")});
    EXPECT_TRUE(KeyExists(AccountPath(u"alice")));

    // A marker without its key: the marker goes, the key cannot.
    SetBinary(EntriesKey, u"bob", {1, 2, 3, 4});
    EXPECT_EQ(DeleteAccountEntries(u"bob", u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0033")});
    EXPECT_FALSE(ValueExists(EntriesKey, u"bob"));

    // Without EntriesKey itself the message differs from the one for a missing marker above.
    DeleteTree(EntriesKey);
    EXPECT_EQ(DeleteAccountEntries(u"alice", u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0030")});
}

TEST_F(EntryRegistryTest, LoadFromAnUnreachableComputerLoadsNothing) {
    CTabEntry tab;
    EXPECT_EQ(Load(u"alice", tab, FarComputer), 0);
    EXPECT_TRUE(tab.EntryList.empty());
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"TE0002")});
}

TEST_F(EntryRegistryTest, AccountKeyWithoutEntryKeysLoadsNone) {
    // An account with no entries is a normal state and raises no message, unlike an account whose
    // key is missing, as in the next test.
    CreateKey(AccountPath(u"alice"));
    CTabEntry tab;
    EXPECT_EQ(Load(u"alice", tab), 0);
    EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(EntryRegistryTest, MissingAccountKeyIsReportedAndLoadsNone) {
    CTabEntry tab;
    EXPECT_EQ(Load(u"alice", tab), 0);
    EXPECT_EQ(TakeMessages(), Texts{InvalidRegistryText});
}

TEST_F(EntryRegistryTest, FailInvalidRegistryWarnsAndReturns) {
    // Control comes back to the caller after the warning, so a loader can go on with the next
    // entry.
    FailInvalidRegistry();
    std::vector<platform::MessageRequest> boxes = m_messages.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, InvalidRegistryText);
    EXPECT_EQ(boxes[0].caption, u"kelvedit");
    EXPECT_EQ(boxes[0].icon, platform::MessageIcon::Exclamation);
    EXPECT_EQ(boxes[0].buttons, platform::MessageButtons::Ok);
}

// Each kind of damage to one entry of three: the damaged one is reported
// and skipped, the other two load.
struct DamageCase {
    const char* name;
    std::u16string value;          // the value to change in entry 2
    std::vector<uint8_t> contents; // its new bytes; empty: delete it
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the registry fixture to a parameter, so that each kind of damage runs as a test of its own
// on a fresh fixture.
class DamagedEntry : public EntryRegistryTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedEntry, IsSkippedAndTheRestLoads) {
    // The damaged entry stands in the middle, so the load is seen to get past it and not merely to
    // keep what came earlier.
    for (uint32_t n = 1; n <= 3; ++n)
        ASSERT_EQ(Write(u"alice", SampleEntry(n), u""), 0);
    const DamageCase& c = GetParam();
    if (c.contents.empty())
        DeleteValue(EntryPath(u"alice", 2), c.value);
    else
        SetBinary(EntryPath(u"alice", 2), c.value, c.contents);
    // Clears the messages of the set-up, so that the check at the end sees those of the load
    // alone.
    TakeMessages();

    CTabEntry tab;
    EXPECT_EQ(Load(u"alice", tab), 2);
    ASSERT_EQ(tab.EntryList.size(), 2u);
    EXPECT_EQ(tab.EntryList.front()->EntryNumber, 1u);
    EXPECT_EQ(tab.EntryList.back()->EntryNumber, 3u);
    // One message for the damaged entry, however many good ones stand around it.
    EXPECT_EQ(TakeMessages(), Texts{InvalidRegistryText});
}

// Values that are missing or longer than their field are damage: five bytes for the four of DOM,
// or five for the four of Enabled. Shorter ones are accepted, as the next test shows. The names
// become part of the test names, where googletest takes only letters, digits and underscores and
// wants no duplicates.
INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedEntry,
    ::testing::Values(DamageCase{"NoInteract", u"Interact", {}}, DamageCase{"NoDom", u"DOM", {}},
                      DamageCase{"NoCmdString", u"CmdString", {}},
                      DamageCase{"NoPassword", u"Password", {}},
                      DamageCase{"DomTooLong", u"DOM", {1, 2, 3, 4, 5}},
                      DamageCase{"EnabledTooLong", u"Enabled", {1, 0, 0, 0, 0}},
                      DamageCase{"PasswordInTheClear", u"Password", {'h', 0, 'i', 0, 0, 0}},
                      // A key id and one byte short of an empty sealed box.
                      DamageCase{"PasswordTooShortToBeSealed", u"Password",
                                 Utf16Bytes(u"sealed1:" + std::u16string(84, u'A'))}),
    [](const auto& info) { return std::string(info.param.name); });

// The sample's Minute has a bit in byte 7 and its Priority is 3. After the short values are set,
// Minute must read 05 06 and then zeros, and the single byte 01 must read as 1, since the leading
// byte is the lowest.
TEST_F(EntryRegistryTest, ShortFixedValueFillsTheLeadingBytes) {
    ASSERT_EQ(Write(u"alice", SampleEntry(1), u""), 0);
    SetBinary(EntryPath(u"alice", 1), u"Minute", {0x05, 0x06});
    SetBinary(EntryPath(u"alice", 1), u"Priority", {0x01});
    CTabEntry tab;
    ASSERT_EQ(Load(u"alice", tab), 1);
    const CCronEntry& e = *tab.EntryList.front();
    EXPECT_EQ(e.Minute[0], 0x05);
    EXPECT_EQ(e.Minute[1], 0x06);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(e.Minute[i], 0) << i;
    EXPECT_EQ(e.Priority, 1u);
}

TEST_F(EntryRegistryTest, KeyNamesGiveTheirLeadingNumberInRegistryOrder) {
    for (const char16_t* name : {u"12abc", u"abc", u"2"}) {
        // Entry 9 is written anew on each pass because the pass before deleted it at its end.
        ASSERT_EQ(Write(u"alice", SampleEntry(9), u""), 0);
        platform::RegistryKey account;
        ASSERT_TRUE(platform::Succeeded(Hive().Open(AccountPath(u"alice"), account)));
        // Copy entry 9 under the odd name, then drop 9.
        platform::RegistryKey source, target;
        ASSERT_TRUE(platform::Succeeded(account.Open(u"9", source)));
        ASSERT_TRUE(platform::Succeeded(account.Create(name, StoreKeyClass, target)));
        // The number of values is not known beforehand; the first index that cannot be read ends
        // the copy.
        for (uint32_t i = 0;; ++i) {
            std::u16string value;
            if (!platform::Succeeded(source.EnumValue(i, value)))
                break;
            platform::ValueType type;
            std::vector<uint8_t> data;
            ASSERT_TRUE(platform::Succeeded(source.QueryValue(value, type, data)));
            ASSERT_TRUE(platform::Succeeded(
                target.SetValue(value, type, data.data(), static_cast<uint32_t>(data.size()))));
        }
        ASSERT_TRUE(platform::Succeeded(account.DeleteKey(u"9")));
    }
    CTabEntry tab;
    ASSERT_EQ(Load(u"alice", tab), 3);
    std::vector<std::pair<std::u16string, uint32_t>> loaded;
    for (const auto& e : tab.EntryList)
        loaded.emplace_back(e->KeyName, e->EntryNumber);
    // The order is that of the names as text, not of their numbers or their creation: "12abc",
    // "2", "abc". The number is read from the leading digits, so "abc" gives 0, while KeyName
    // keeps the whole name.
    EXPECT_EQ(loaded, (std::vector<std::pair<std::u16string, uint32_t>>{
                          {u"12abc", 12}, {u"2", 2}, {u"abc", 0}}));
}

// Key names are numbers of any length, read whole; the next entry comes
// after the largest of them, not after the last one or the count.
TEST_F(EntryRegistryTest, NumbersOfSeveralDigitsLoadWholeAndTheNextIsAfterTheLargest) {
    for (uint32_t n : {9u, 19u, 90u})
        ASSERT_EQ(Write(u"alice", SampleEntry(n), u""), 0);
    CTabEntry tab;
    ASSERT_EQ(Load(u"alice", tab), 3);
    std::vector<uint32_t> numbers;
    for (const auto& e : tab.EntryList)
        numbers.push_back(e->EntryNumber);
    // Sorted so that the check does not depend on the order of loading.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (std::vector<uint32_t>{9, 19, 90}));
    // 90 + 1; going by the count would give 4, a number below entries that exist.
    EXPECT_EQ(tab.NewEntryNumber(), 91u);
}

// A computer whose registry lives on a small file system of its own, which
// can be filled up: keys that exist still open, nothing new can be written.
class FullDisk {
public:
    // Mounting needs root and may fail, so the outcome is kept for Mounted() and for the
    // destructor, which unmounts only what was mounted here.
    explicit FullDisk(const std::string& folder) : m_folder(folder) {
        std::filesystem::create_directory(m_folder);
        m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    // Errors are swallowed because a destructor must not throw. The detaching unmount works even
    // while files on the disk are still open.
    ~FullDisk() {
        std::error_code ignored;
        std::filesystem::remove(m_folder + "/filler", ignored);
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    // Call this only after Mounted() has given true; otherwise the loop would fill the disk that
    // holds the folder. Flushing after each block brings the refusal out at once instead of
    // leaving data in the stream's buffer. At most 16 blocks of 64 KiB fit into the 1 MiB.
    void Fill() const {
        std::ofstream filler(m_folder + "/filler", std::ios::binary);
        const std::vector<char> block(64 * 1024, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) &&
               filler.flush()) {
        }
    }

private:
    std::string m_folder;
    bool m_mounted = false;
};

// A full disk: the entry is written in one transaction, so the failure
// shows at its commit (the code of the last step) and leaves neither the
// entry's key nor the account's marker behind.
TEST_F(EntryRegistryTest, EntryThatCannotBeCommittedLeavesNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a file system";
    FullDisk disk(m_root + "/disk");
    ASSERT_TRUE(disk.Mounted());
    platform::Root::Use(m_root + "/disk");
    ASSERT_EQ(platform::Root::Initialise(m_root + "/disk", LocalName), platform::Status::Success);
    // The registry and the account's key have to be made before Fill, since nothing new can be
    // written afterwards. With the key in place, the write fails over the entry and not over the
    // account.
    CreateKey(AccountPath(u"alice"));
    disk.Fill();

    EXPECT_EQ(Write(u"alice", SampleEntry(5), u""), 1);
    EXPECT_EQ(TakeMessages(), Texts{ErrorText(u"RS0031")});
    EXPECT_FALSE(KeyExists(EntryPath(u"alice", 5)));
    EXPECT_FALSE(ValueExists(EntriesKey, u"alice"));
    // The registry root goes back to the fixture's folder before the disk, destroyed at the end of
    // this scope, is unmounted.
    platform::Root::Use(m_root);
}

} // namespace
