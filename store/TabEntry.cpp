#include "store/TabEntry.h"

#include "platform/registry/Registry.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"
#include "store/StoreMessage.h"

#include "platform/common/Text.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <unordered_map>
#include <vector>

using platform::RegistryKey;
using platform::Status;
using platform::Succeeded;

namespace {

constexpr uint32_t LargestEntryNumber = 65535;

std::u16string DecimalText(uint32_t number) {
    std::u16string text;
    for (char c : std::to_string(number))
        text.push_back(static_cast<char16_t>(c));
    return text;
}

// The leading decimal digits of a key name, 0 when there are none; a
// number too large for 32 bits stays at the largest.
uint32_t LeadingNumber(const std::u16string& name) {
    uint64_t number = 0;
    for (char16_t c : name) {
        if (c < u'0' || c > u'9')
            break;
        number = std::min<uint64_t>(number * 10 + (c - u'0'), UINT32_MAX);
    }
    return static_cast<uint32_t>(number);
}

// One value into its field, as a query with the field's buffer reads it: a
// fixed-size value fills the leading bytes (the rest stays zero) and one
// larger than its field fails; a text is taken up to its first NUL. The
// value's type is not examined.
template <auto Member> bool StoreFixed(const platform::RegValueView& value, CCronEntry& entry) {
    auto& field = entry.*Member;
    if (value.size > sizeof field)
        return false;
    std::copy(value.data, value.data + value.size, reinterpret_cast<uint8_t*>(&field));
    return true;
}

template <auto Member> bool StoreDword(const platform::RegValueView& value, CCronEntry& entry) {
    uint8_t bytes[4] = {};
    if (value.size > sizeof bytes)
        return false;
    std::copy(value.data, value.data + value.size, bytes);
    entry.*Member = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                    uint32_t(bytes[3]) << 24;
    return true;
}

template <auto Member> bool StoreText(const platform::RegValueView& value, CCronEntry& entry) {
    entry.*Member = platform::DecodeRegString(value.data, static_cast<uint32_t>(value.size));
    return true;
}

struct EntryField {
    std::u16string_view name;
    bool (*store)(const platform::RegValueView& value, CCronEntry& entry);
};

// The thirteen values of one entry key.
constexpr EntryField EntryFields[] = {
    {u"DOM", StoreFixed<&CCronEntry::DOM>},
    {u"DOW", StoreFixed<&CCronEntry::DOW>},
    {u"Hour", StoreFixed<&CCronEntry::Hour>},
    {u"Minute", StoreFixed<&CCronEntry::Minute>},
    {u"Month", StoreFixed<&CCronEntry::Month>},
    {u"Enabled", StoreDword<&CCronEntry::Enabled>},
    {u"CmdString", StoreText<&CCronEntry::CmdString>},
    {u"Impersonate", StoreDword<&CCronEntry::Impersonate>},
    {u"UserName", StoreText<&CCronEntry::UserName>},
    {u"Domain", StoreText<&CCronEntry::Domain>},
    {u"Password", StoreText<&CCronEntry::Password>},
    {u"Priority", StoreDword<&CCronEntry::Priority>},
    {u"Interact", StoreDword<&CCronEntry::Interact>},
};
constexpr size_t EntryFieldCount = std::size(EntryFields);
constexpr uint16_t AllEntryFields = (1u << EntryFieldCount) - 1;

// The field a value name stands for (found ignoring case, as the registry
// finds names), or EntryFieldCount for a value of no field.
size_t FieldFor(std::u16string_view name) {
    // The editor writes the names as spelled here; only a name written
    // otherwise needs the comparison that ignores case.
    for (size_t i = 0; i < EntryFieldCount; ++i) {
        if (EntryFields[i].name == name)
            return i;
    }
    for (size_t i = 0; i < EntryFieldCount; ++i) {
        if (EntryFields[i].name.size() == name.size() &&
            platform::EqualsNoCase(EntryFields[i].name, name))
            return i;
    }
    return EntryFieldCount;
}

// The entry keys of one account as the scan hands them over, each read
// straight into its entry: whole once all thirteen values were found and
// each fitted its field.
class EntryReader final : public platform::RegSubkeyVisitor {
public:
    struct Read {
        std::unique_ptr<CCronEntry> entry; // null: a name no entry key of ours can have
        uint16_t fields = 0;               // bit i: EntryFields[i] was found
        bool misfit = false;               // a value did not fit its field
        bool IsWhole() const { return !misfit && fields == AllEntryFields; }
    };

    void Key(uint32_t index, std::u16string_view name) override {
        m_read.resize(index + 1);
        if (name.size() > 255)
            return;
        auto entry = std::make_unique<CCronEntry>();
        entry->KeyName = name;
        entry->EntryNumber = LeadingNumber(entry->KeyName);
        m_read[index].entry = std::move(entry);
    }
    void Value(uint32_t keyIndex, const platform::RegValueView& value) override {
        Read& read = m_read[keyIndex];
        if (!read.entry || read.misfit)
            return;
        const size_t field = FieldFor(value.name);
        if (field == EntryFieldCount) {
            read.entry->ReadValue(value);
            return;
        }
        if (!EntryFields[field].store(value, *read.entry)) {
            read.misfit = true;
            return;
        }
        read.fields |= static_cast<uint16_t>(1u << field);
    }
    std::vector<Read>& Entries() { return m_read; }

private:
    std::vector<Read> m_read;
};

// Keeps the stored form unless this process is the service, which opens
// it with its computer's secret key (loaded on first need). False when the
// stored data is not a password form at all.
bool PreparePassword(CCronEntry& entry, std::optional<PasswordKeyPair>& keys) {
    if (entry.Password.empty()) {
        entry.PasswordSealed = 0;
        return true;
    }
    if (!IsSealedPassword(entry.Password))
        return false;
    entry.PasswordSealed = 1;
    if (!IsPasswordOpeningEnabled())
        return true;
    if (!keys) {
        // Made only here: its locked, guarded memory costs more than
        // reading an account of entries without passwords.
        keys.emplace();
        LoadPasswordKeyPair(*keys);
    }
    // A password sealed for another key stays sealed; the launcher then
    // cannot log on, and says so.
    if (keys->IsLoaded() && UnscramblePassword(entry.Password, *keys) == 0)
        entry.PasswordSealed = 0;
    return true;
}

// The entries an account's scan found, into its list: each whole one with
// its password prepared, each other one reported. Returns how many.
int TakeEntries(EntryReader& reader, const std::u16string& account, CronEntryList& list) {
    std::optional<PasswordKeyPair> keys;
    int count = 0;
    for (EntryReader::Read& read : reader.Entries()) {
        if (!read.entry)
            continue;
        StoreContextScope entryContext(account, read.entry->KeyName);
        if (!read.IsWhole() || !PreparePassword(*read.entry, keys)) {
            FailInvalidRegistry();
            continue;
        }
        list.push_back(std::move(read.entry));
        ++count;
    }
    return count;
}

} // namespace

// One reader per account key, found by its upper-cased name as the
// registry finds key names.
struct AllAccountEntries::Accounts final : platform::RegGrandchildVisitor {
    std::unordered_map<std::u16string, std::unique_ptr<EntryReader>> byName;

    platform::RegSubkeyVisitor* Child(uint32_t, std::u16string_view name) override {
        auto& reader = byName[platform::UpperCase(name)];
        reader = std::make_unique<EntryReader>();
        return reader.get();
    }
};

AllAccountEntries::AllAccountEntries() = default;
AllAccountEntries::~AllAccountEntries() = default;

bool AllAccountEntries::Read(const std::u16string& computer) {
    m_accounts.reset();
    RegistryKey hive;
    RegistryKey entries;
    if (!Succeeded(RegistryKey::Connect(computer, hive)) ||
        !Succeeded(hive.Open(std::u16string(EntriesKey), entries)))
        return false;
    auto accounts = std::make_unique<Accounts>();
    if (!Succeeded(entries.ScanGrandchildren(*accounts)))
        return false;
    m_accounts = std::move(accounts);
    return true;
}

void* CTabEntry::operator new(size_t size) {
    return NewFromPool<CTabEntry>(size);
}

void CTabEntry::operator delete(void* record, size_t size) {
    DeleteFromPool<CTabEntry>(record, size);
}

CTabEntry::~CTabEntry() {
    while (!EntryList.empty())
        EntryList.pop_back();
}

int CTabEntry::InitAccount(const std::u16string& accountName, const std::u16string& fullName,
                           uint32_t accountNumber, const std::u16string& computer,
                           AllAccountEntries* read) {
    AccountName = accountName;
    FullName = fullName;
    AccountNumber = accountNumber;
    ReadFailure = Status::Success;
    {
        // The list of allowed accounts is one key for all of them.
        StoreContextScope context(u"", AllowKey);
        Allowed = CheckAllowed(computer);
    }
    StoreContextScope context(AccountName, u"");
    if (CheckListed(computer) == 1) {
        Listed = 1;
        if (read != nullptr && read->m_accounts)
            LoadEntries(*read);
        else
            LoadEntries(computer);
    } else {
        Listed = 0;
    }
    if (!Succeeded(ReadFailure)) {
        std::u16string text = platform::FormatStatusText(platform::Code(ReadFailure));
        while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
            text.pop_back();
        ShowWarning(u"The schedule of " + AccountName + u" cannot be read: " + text + u" (error " +
                    platform::FromUtf8(std::to_string(platform::Code(ReadFailure))) + u")");
    }
    return 1;
}

void CTabEntry::NoteReadFailure(Status status) {
    if (Succeeded(ReadFailure))
        ReadFailure = status;
}

int CTabEntry::CheckAllowed(const std::u16string& computer) {
    Status failure = Status::Success;
    const int allowed = IsAccountAllowed(AccountName, computer, &failure) == 1 ? 1 : 0;
    if (!Succeeded(failure))
        NoteReadFailure(failure);
    return allowed;
}

int CTabEntry::CheckListed(const std::u16string& computer) {
    Status failure = Status::Success;
    const int listed = AccountHasEntries(AccountName, computer, &failure) == 1 ? 1 : 0;
    if (!Succeeded(failure))
        NoteReadFailure(failure);
    return listed;
}

int CTabEntry::LoadEntries(const std::u16string& computer) {
    RegistryKey hive;
    if (!Succeeded(RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"TE0002");
        return 0;
    }
    RegistryKey accountKey;
    const Status opened =
        IsSingleKeyName(AccountName)
            ? hive.Open(std::u16string(EntriesKey) + u'\\' + AccountName, accountKey)
            : Status::NotFound;
    if (opened != Status::Success && opened != Status::NotFound) {
        NoteReadFailure(opened);
        return 0;
    }
    if (!Succeeded(opened)) {
        // A marker without its account key: none of the account's entries
        // can be read, the rest of the schedule still can.
        FailInvalidRegistry();
        return 0;
    }
    // Every entry key with its values in one read, the keys in the order
    // the enumeration gives them. Nothing else reaches the registry while
    // the scan runs, so passwords and messages wait until it is done.
    EntryReader reader;
    if (const Status s = accountKey.ScanSubkeys(reader); !Succeeded(s)) {
        // Not one entry is taken from a scan that failed part-way: the
        // account's schedule is unreadable, not smaller.
        NoteReadFailure(s);
        return 0;
    }
    return TakeEntries(reader, AccountName, EntryList);
}

int CTabEntry::LoadEntries(AllAccountEntries& read) {
    auto& byName = read.m_accounts->byName;
    const auto found =
        IsSingleKeyName(AccountName) ? byName.find(platform::UpperCase(AccountName)) : byName.end();
    if (found == byName.end()) {
        // As a marker without its account key.
        FailInvalidRegistry();
        return 0;
    }
    const std::unique_ptr<EntryReader> reader = std::move(found->second);
    byName.erase(found);
    return TakeEntries(*reader, AccountName, EntryList);
}

uint32_t CTabEntry::NewEntryNumber() const {
    uint32_t largest = 0;
    for (const auto& entry : EntryList)
        largest = std::max(largest, entry->EntryNumber);
    if (largest < LargestEntryNumber)
        return largest + 1;
    // The top is taken: the lowest number no entry has.
    std::vector<bool> used(LargestEntryNumber + 1, false);
    for (const auto& entry : EntryList) {
        if (entry->EntryNumber <= LargestEntryNumber)
            used[entry->EntryNumber] = true;
    }
    for (uint32_t number = 1; number <= LargestEntryNumber; ++number) {
        if (!used[number])
            return number;
    }
    return 0;
}

int CTabEntry::AddNewEntry(std::unique_ptr<CCronEntry> entry) {
    uint32_t number = NewEntryNumber();
    if (number == 0 || entry == nullptr)
        return 1;
    entry->EntryNumber = number;
    entry->KeyName = DecimalText(number);
    entry->Enabled = 1;
    entry->ClearSchedule();
    entry->CmdString.clear();
    entry->UserName.clear();
    entry->Domain.clear();
    entry->Password.clear();
    entry->PasswordSealed = 0;
    entry->Impersonate = 0;
    entry->Interact = 0;
    entry->Priority = 2;
    static_cast<EntryValues&>(*entry) = EntryValues();
    entry->RunAsOwner = RunsAsOwnerByDefault(AccountName) ? 1 : 0;
    EntryList.push_back(std::move(entry));
    return 0;
}

int CTabEntry::CopyEntrySettings(CCronEntry& target, const CCronEntry& source) const {
    target.CmdString = source.CmdString;
    std::copy(source.Schedule(), source.Schedule() + CCronEntry::ScheduleSize, target.Schedule());
    target.Impersonate = source.Impersonate;
    target.UserName = source.UserName;
    target.Domain = source.Domain;
    target.Password = source.Password;
    target.PasswordSealed = source.PasswordSealed;
    target.Priority = source.Priority;
    target.Interact = source.Interact;
    static_cast<EntryValues&>(target) = source;
    return 0;
}

int CTabEntry::DeleteEntry(uint32_t entryNumber, int alsoRegistry, const std::u16string& computer) {
    auto it = std::find_if(EntryList.begin(), EntryList.end(),
                           [&](const auto& entry) { return entry->EntryNumber == entryNumber; });
    if (it == EntryList.end())
        return 1;
    EntryList.erase(it);
    if (alsoRegistry != 0) {
        // Failures show their own messages; memory and registry may then
        // differ until the next load.
        DeleteEntryKey(AccountName, DecimalText(entryNumber), computer);
        if (EntryList.empty())
            DeleteAccountEntries(AccountName, computer);
    }
    return 0;
}

int CTabEntry::SaveEntry(const CCronEntry& entry, const std::u16string& computer) {
    return WriteEntry(AccountName, entry.EntryNumber, entry.CmdString, entry.DOM, entry.DOW,
                      entry.Hour, entry.Minute, entry.Month, entry.Enabled, computer,
                      entry.Impersonate, entry.UserName, entry.Domain, entry.Password,
                      entry.PasswordSealed, entry.Priority, entry.Interact, &entry);
}

int CTabEntry::AllowAccount(const std::u16string& computer) {
    if (AddAllowedAccount(AccountName, computer) != 0)
        return 1;
    Allowed = 1;
    return 0;
}

int CTabEntry::DisallowAccount(const std::u16string& computer) {
    if (RemoveAllowedAccount(AccountName, computer) != 0)
        return 1;
    Allowed = 0;
    return 0;
}

CCronEntry* CTabEntry::FindEntry(uint32_t entryNumber) const {
    for (const auto& entry : EntryList) {
        if (entry->EntryNumber == entryNumber)
            return entry.get();
    }
    return nullptr;
}

CTabEntry* FindAccount(const TabEntryList& list, uint32_t accountNumber) {
    for (const auto& record : list) {
        if (record->AccountNumber == accountNumber)
            return record.get();
    }
    return nullptr;
}

// The entry's own key lies under its account's, so this member of the
// entry is defined with the account: the entry record need not know CTabEntry.
int CCronEntry::SetEnabled(uint32_t value, const CTabEntry& tab, const std::u16string& computer) {
    platform::RegistryKey hive;
    if (!platform::Succeeded(platform::RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"TE0003");
        return 2;
    }
    // The flag changes before the registry does, and stays changed when
    // the registry fails: the editor's tree shows what the user asked for.
    Enabled = value;
    platform::RegistryKey entryKey;
    if (!IsSingleKeyName(tab.AccountName) || !IsSingleKeyName(KeyName) ||
        !platform::Succeeded(hive.Open(
            std::u16string(EntriesKey) + u'\\' + tab.AccountName + u'\\' + KeyName, entryKey))) {
        ShowErrorCode(u"TE0004");
        return 1;
    }
    if (!platform::Succeeded(entryKey.SetDword(u"Enabled", value))) {
        ShowErrorCode(u"TE0005");
        return 1;
    }
    return 0;
}
