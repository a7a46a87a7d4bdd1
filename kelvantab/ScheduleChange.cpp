#include "kelvantab/ScheduleChange.h"

#include "kelvantab/EntryLines.h"
#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"
#include "store/StoreMessage.h"

#include <algorithm>
#include <unordered_map>

namespace {

constexpr uint32_t LargestEntryNumber = 65535;

std::u16string DecimalText(uint32_t number) {
    return platform::FromUtf8(std::to_string(number));
}

// The stored password of an entry of the account that runs as this
// account on this domain, if any.
const CCronEntry* StoredPasswordFor(const CTabEntry& account, const CCronEntry& entry) {
    for (const auto& e : account.EntryList) {
        if (e->Impersonate == 1 && e->UserName == entry.UserName && e->Domain == entry.Domain &&
            !e->Password.empty())
            return e.get();
    }
    return nullptr;
}

// An account's entry numbers while an import is planned: which are in use,
// which the lines have taken, and the entries by number and by command, so
// that planning stays linear in the lines.
class ImportBook {
public:
    explicit ImportBook(const CTabEntry& account) {
        for (const auto& e : account.EntryList) {
            if (e->EntryNumber <= LargestEntryNumber)
                m_used[e->EntryNumber] = true;
            m_largest = std::max(m_largest, e->EntryNumber);
            m_byNumber.emplace(e->EntryNumber, e.get());
            m_byCommand[e->CmdString].push_back(e.get());
        }
    }

    const CCronEntry* Entry(uint32_t number) const {
        auto it = m_byNumber.find(number);
        return it == m_byNumber.end() ? nullptr : it->second;
    }
    bool IsTaken(uint32_t number) const { return number <= LargestEntryNumber && m_taken[number]; }
    void Take(const std::vector<uint32_t>& numbers) {
        for (uint32_t n : numbers) {
            if (n <= LargestEntryNumber)
                m_taken[n] = true;
        }
    }

    // Entries that no line took yet and that equal the line's entries one
    // for one (the password aside): the line is unchanged.
    bool FindUnchanged(const std::vector<CCronEntry>& entries,
                       std::vector<uint32_t>& numbers) const {
        numbers.clear();
        for (const CCronEntry& e : entries) {
            auto candidates = m_byCommand.find(e.CmdString);
            if (candidates == m_byCommand.end())
                return false;
            const CCronEntry* match = nullptr;
            for (const CCronEntry* old : candidates->second) {
                if (!IsTaken(old->EntryNumber) &&
                    std::find(numbers.begin(), numbers.end(), old->EntryNumber) == numbers.end() &&
                    SameSettings(*old, e)) {
                    match = old;
                    break;
                }
            }
            if (match == nullptr)
                return false;
            numbers.push_back(match->EntryNumber);
        }
        return true;
    }

    // Numbers for `count` new entries: one more than the largest in use,
    // else the lowest free ones. False when too few are free.
    bool NewNumbers(size_t count, std::vector<uint32_t>& numbers) {
        numbers.clear();
        while (numbers.size() < count) {
            uint32_t number = 0;
            if (m_largest < LargestEntryNumber) {
                number = ++m_largest;
            } else {
                while (m_lowestFree <= LargestEntryNumber && m_used[m_lowestFree])
                    ++m_lowestFree;
                if (m_lowestFree > LargestEntryNumber)
                    return false;
                number = m_lowestFree;
            }
            m_used[number] = true;
            numbers.push_back(number);
        }
        return true;
    }

private:
    std::vector<bool> m_used = std::vector<bool>(LargestEntryNumber + 1, false);
    std::vector<bool> m_taken = std::vector<bool>(LargestEntryNumber + 1, false);
    uint32_t m_largest = 0;
    uint32_t m_lowestFree = 1;
    std::unordered_map<uint32_t, const CCronEntry*> m_byNumber;
    std::unordered_map<std::u16string, std::vector<const CCronEntry*>> m_byCommand;
};

} // namespace

int ApplyChanges(const std::u16string& computer, const std::vector<AccountChange>& changes) {
    platform::RegistryKey hive;
    if (!platform::Succeeded(platform::RegistryKey::Connect(computer, hive))) {
        ShowErrorCode(u"RS0016");
        return 1;
    }
    // One scope for the whole command: a write the store refuses half-way
    // takes back every one before it. Only a bridge too old for scopes
    // gets the writes one by one.
    platform::RegistryTransaction scope;
    const platform::Status began = platform::RegistryTransaction::Begin(hive, scope);
    if (!platform::Succeeded(began) && began != platform::Status::NotSupported) {
        ShowErrorCode(u"RS0016");
        return 1;
    }
    for (const AccountChange& change : changes) {
        for (const CCronEntry& e : change.writes) {
            // Every write says the optional values: a line without them has none.
            if (WriteEntry(hive, change.account, e.EntryNumber, e.CmdString, e.DOM, e.DOW, e.Hour,
                           e.Minute, e.Month, e.Enabled, computer, e.Impersonate, e.UserName,
                           e.Domain, e.Password, e.PasswordSealed, e.Priority, e.Interact, &e) != 0)
                return 1;
        }
    }
    for (const AccountChange& change : changes) {
        for (uint32_t number : change.deletes) {
            if (DeleteEntryKey(hive, change.account, DecimalText(number)) != 0)
                return 1;
        }
        if (change.removesLastEntry && DeleteAccountEntries(hive, change.account) != 0)
            return 1;
        if (change.allow == 1 && AddAllowedAccount(hive, change.account) != 0)
            return 1;
        if (change.allow == 0 && RemoveAllowedAccount(hive, change.account) != 0)
            return 1;
    }
    if (scope.IsActive() && !platform::Succeeded(scope.Commit())) {
        // Remotely the writes only go at the commit: its failure is the
        // first that shows, and the bridge has taken back all of them.
        ShowErrorCode(u"RS0031");
        return 1;
    }
    return 0;
}

std::string CheckStorable(const std::u16string& computer,
                          const std::vector<AccountChange>& changes) {
    bool anyPassword = false;
    for (const AccountChange& change : changes) {
        if (!IsSingleKeyName(change.account))
            return "'" + platform::ToUtf8(change.account) + "' cannot name an account";
        for (const CCronEntry& e : change.writes)
            anyPassword = anyPassword || !e.Password.empty();
    }
    if (!anyPassword)
        return std::string();
    PasswordPublicKey key;
    if (GetPasswordPublicKey(computer, key) != 1) {
        return "the kelvand service on " + platform::ToUtf8(computer) +
               " has no password key, so no password can be stored there (start or re-install "
               "the service)";
    }
    for (const AccountChange& change : changes) {
        for (const CCronEntry& e : change.writes) {
            if (e.PasswordSealed == 1 && !IsSealedFor(e.Password, key))
                return "the stored password of entry " + std::to_string(e.EntryNumber) +
                       " was sealed for another computer";
        }
    }
    return std::string();
}

bool PlanImport(const CTabEntry& account, const std::vector<const CrontabLine*>& lines,
                const ImportOptions& options, AccountChange& change, CrontabProblem& error) {
    change = AccountChange();
    change.account = account.AccountName;
    ImportBook book(account);
    size_t keptCount = 0;

    for (const CrontabLine* line : lines) {
        std::vector<CCronEntry> entries =
            EntriesFromLine(*line, options.domain,
                            options.asOwner.value_or(RunsAsOwnerByDefault(account.AccountName)));
        // The numbers of the line's directive stay with it when they are the
        // account's and no line before took them; a line without them keeps
        // the numbers of entries it equals.
        std::vector<uint32_t> numbers;
        const std::vector<uint32_t>& named = line->directive.numbers;
        bool keep = options.replace && named.size() == entries.size();
        for (size_t i = 0; keep && i < named.size(); ++i) {
            keep = book.Entry(named[i]) != nullptr && !book.IsTaken(named[i]) &&
                   (i == 0 || named[i] != named[0]);
        }
        if (keep)
            numbers = named;
        else if (options.replace)
            keep = book.FindUnchanged(entries, numbers);
        if (keep) {
            book.Take(numbers);
            keptCount += numbers.size();
        } else if (!book.NewNumbers(entries.size(), numbers)) {
            error = {line->lineNumber, 0, "the account has no entry numbers left (65535 at most)"};
            return false;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            CCronEntry& e = entries[i];
            e.EntryNumber = numbers[i];
            e.KeyName = DecimalText(numbers[i]);
            const CCronEntry* old = keep ? book.Entry(numbers[i]) : nullptr;
            if (e.Impersonate == 1) {
                const CCronEntry* stored = old != nullptr && old->Impersonate == 1 &&
                                                   old->UserName == e.UserName &&
                                                   old->Domain == e.Domain && !old->Password.empty()
                                               ? old
                                               : StoredPasswordFor(account, e);
                if (options.password) {
                    e.Password = *options.password;
                    e.PasswordSealed = 0;
                } else if (stored != nullptr) {
                    e.Password = stored->Password;
                    e.PasswordSealed = stored->PasswordSealed;
                } else {
                    error = {line->lineNumber, 0,
                             "run-as=" + platform::ToUtf8(e.UserName) +
                                 " needs that account's password: give it with --password-stdin"};
                    return false;
                }
            }
            if (old != nullptr && SameEntry(*old, e))
                continue; // unchanged: not written again
            change.writes.push_back(e);
        }
    }
    if (options.replace) {
        for (const auto& e : account.EntryList) {
            if (!book.IsTaken(e->EntryNumber))
                change.deletes.push_back(e->EntryNumber);
        }
        change.removesLastEntry =
            !account.EntryList.empty() && keptCount == 0 && change.writes.empty();
    }
    return true;
}
