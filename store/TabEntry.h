#pragma once

#include "platform/common/Status.h"
#include "platform/security/Security.h"
#include "store/CronEntry.h"
#include "store/RecordPool.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>

// The entries of one account, in load or creation order. The list owns them.
// Its nodes come from a pool of their own, beside the entries'.
using CronEntryList =
    std::list<std::unique_ptr<CCronEntry>, PoolAllocator<std::unique_ptr<CCronEntry>>>;

// The schedule of one user account of the target computer: who it is, its
// entries, whether it may have tasks, and in the service the security of the
// processes started for it. Not copyable: SecurityDescriptor points into the
// record's own ProcessAcl.
// The entries of every account of one computer, read at one moment in one
// pass before a build makes its records, instead of one read per account.
class AllAccountEntries {
public:
    AllAccountEntries();
    ~AllAccountEntries();
    AllAccountEntries(const AllAccountEntries&) = delete;
    AllAccountEntries& operator=(const AllAccountEntries&) = delete;
    // False where the computer's registry has no such read (a bridge), the
    // Entries key is missing, or the read failed: each account then reads
    // its own, as it reports its own failures.
    bool Read(const std::u16string& computer);

private:
    friend class CTabEntry;
    struct Accounts;
    std::unique_ptr<Accounts> m_accounts;
};

class CTabEntry {
public:
    CTabEntry() = default;
    // Destroys the entries one by one from the tail.
    virtual ~CTabEntry();
    CTabEntry(const CTabEntry&) = delete;
    CTabEntry& operator=(const CTabEntry&) = delete;

    // The record's run-time class, so a record can be made from its name.
    static constexpr char RuntimeClassName[] = "CTabEntry";
    virtual const char* GetRuntimeClassName() const { return RuntimeClassName; }
    static std::unique_ptr<CTabEntry> CreateObject() { return std::make_unique<CTabEntry>(); }

    // The service keeps one for every account of the computer, built between
    // the reads that fill them: from the records' pool, as entries are.
    static void* operator new(size_t size);
    static void operator delete(void* record, size_t size);

    void* TreeItem = nullptr;   // the editor's tree node; the service leaves it null
    uint32_t AccountNumber = 0; // 1-based position in the user enumeration
    std::u16string AccountName; // names the account's values and keys
    std::u16string FullName;
    CronEntryList EntryList;
    platform::SecurityAttributes ProcessSecurity = {};    // the service's, for launched tasks
    platform::SecurityDescriptor SecurityDescriptor = {}; // what ProcessSecurity points to
    // Room for the one entry the list holds (header 8, entry 8, identifier
    // at most 68 bytes): the service keeps a record per account.
    static constexpr uint32_t ProcessAclSize = 88;
    alignas(8) uint8_t ProcessAcl[ProcessAclSize] = {}; // the list SecurityDescriptor uses
    uint32_t Allowed = 0;                               // 1: the account has a value under Allow
    uint32_t Listed = 0; // 1: the account had a marker value at InitAccount
    // Another account whose name differs only in letter case (see
    // CaseTwins), or empty. The registry cannot tell the two apart: neither
    // one's schedule runs, and the editor adds nothing to either.
    std::u16string CaseTwin;
    // The first failure of a registry read at InitAccount other than a
    // missing key or value (a damaged registry, say): the record then lacks
    // what could not be read, and said so in a message. A computer that
    // cannot be reached at all has its own codes.
    platform::Status ReadFailure = platform::Status::Success;

    // Fills the record from the registry of `computer`; always 1. With
    // `read` (of the same computer), the entries come from it.
    int InitAccount(const std::u16string& accountName, const std::u16string& fullName,
                    uint32_t accountNumber, const std::u16string& computer,
                    AllAccountEntries* read = nullptr);
    // Keeps `status` as ReadFailure unless one was kept already.
    void NoteReadFailure(platform::Status status);
    int CheckAllowed(const std::u16string& computer);
    int CheckListed(const std::u16string& computer);
    // Appends every readable entry of the account; returns how many were read.
    // An entry that cannot be read is reported and skipped.
    int LoadEntries(const std::u16string& computer);
    // The same, from what `read` found for this account; it is taken from there.
    int LoadEntries(AllAccountEntries& read);
    uint32_t IsAllowed() const { return Allowed; }
    uint32_t IsListed() const { return Listed; }

    // A number from 1 to 65535 that no entry of the list has, 0 when all are
    // taken: one more than the largest in use, else the lowest free one.
    uint32_t NewEntryNumber() const;
    // Numbers `entry`, gives it the defaults of a new entry (it runs as
    // the account itself, RunAsOwner, unless the account is root) and takes
    // it over. Returns 0 (1 when no number is free; the entry is then
    // dropped).
    int AddNewEntry(std::unique_ptr<CCronEntry> entry);
    // Copies command, schedule and run options (password with its form);
    // the target keeps its number, key name and Enabled. Returns 0.
    int CopyEntrySettings(CCronEntry& target, const CCronEntry& source) const;
    // 0 done, 1 no such entry. With `alsoRegistry` the entry key goes, and
    // with the last entry the account's marker and key; Listed stays.
    int DeleteEntry(uint32_t entryNumber, int alsoRegistry, const std::u16string& computer);
    // WriteEntry with this account and the entry's fields: 0 / 1.
    int SaveEntry(const CCronEntry& entry, const std::u16string& computer);
    // 0 success (Allowed changed), 1 failure (Allowed unchanged).
    int AllowAccount(const std::u16string& computer);
    int DisallowAccount(const std::u16string& computer);

    // The entry with this number, or null.
    CCronEntry* FindEntry(uint32_t entryNumber) const;
};

// A list of account records owns its records.
using TabEntryList = std::list<std::unique_ptr<CTabEntry>>;

// The first record in list order with this AccountNumber, or null.
CTabEntry* FindAccount(const TabEntryList& list, uint32_t accountNumber);
