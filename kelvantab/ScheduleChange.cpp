#include "kelvantab/ScheduleChange.h"

#include "kelvantab/EntryLines.h"
#include "platform/common/Text.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"
#include "store/StoreMessage.h"

#include <algorithm>

namespace {

constexpr uint32_t LargestEntryNumber = 65535;

std::u16string DecimalText(uint32_t number) {
    return platform::FromUtf8(std::to_string(number));
}

bool Contains(const std::vector<uint32_t>& numbers, uint32_t number) {
    return std::find(numbers.begin(), numbers.end(), number) != numbers.end();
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

// Entries of the account that no line took yet and that equal the line's
// entries one for one (the password aside): the line is unchanged.
bool FindUnchanged(const CTabEntry& account, const std::vector<CCronEntry>& entries,
                   const std::vector<uint32_t>& kept, std::vector<uint32_t>& numbers) {
    numbers.clear();
    for (const CCronEntry& e : entries) {
        const CCronEntry* match = nullptr;
        for (const auto& old : account.EntryList) {
            if (!Contains(kept, old->EntryNumber) && !Contains(numbers, old->EntryNumber) &&
                SameSettings(*old, e)) {
                match = old.get();
                break;
            }
        }
        if (match == nullptr)
            return false;
        numbers.push_back(match->EntryNumber);
    }
    return true;
}

} // namespace

int ApplyChanges(const std::u16string& computer, const std::vector<AccountChange>& changes) {
    for (const AccountChange& change : changes) {
        for (const CCronEntry& e : change.writes) {
            if (WriteEntry(change.account, e.EntryNumber, e.CmdString, e.DOM, e.DOW, e.Hour,
                           e.Minute, e.Month, e.Enabled, computer, e.Impersonate, e.UserName,
                           e.Domain, e.Password, e.PasswordSealed, e.Priority, e.Interact) != 0)
                return 1;
        }
    }
    for (const AccountChange& change : changes) {
        for (uint32_t number : change.deletes) {
            if (DeleteEntryKey(change.account, DecimalText(number), computer) != 0)
                return 1;
        }
        if (change.removesLastEntry && DeleteAccountEntries(change.account, computer) != 0)
            return 1;
        if (change.allow == 1 && AddAllowedAccount(change.account, computer) != 0)
            return 1;
        if (change.allow == 0 && RemoveAllowedAccount(change.account, computer) != 0)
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

bool NewNumbers(std::vector<uint32_t>& used, size_t count, std::vector<uint32_t>& numbers) {
    numbers.clear();
    for (size_t i = 0; i < count; ++i) {
        uint32_t largest = used.empty() ? 0 : *std::max_element(used.begin(), used.end());
        uint32_t number = largest + 1;
        if (largest >= LargestEntryNumber) {
            number = 0;
            for (uint32_t n = 1; n <= LargestEntryNumber && number == 0; ++n) {
                if (!Contains(used, n))
                    number = n;
            }
        }
        if (number == 0)
            return false;
        used.push_back(number);
        numbers.push_back(number);
    }
    return true;
}

bool PlanImport(const CTabEntry& account, const std::vector<const CrontabLine*>& lines,
                const ImportOptions& options, AccountChange& change, CrontabProblem& error) {
    change = AccountChange();
    change.account = account.AccountName;
    std::vector<uint32_t> used;
    for (const auto& e : account.EntryList)
        used.push_back(e->EntryNumber);
    std::vector<uint32_t> kept;

    for (const CrontabLine* line : lines) {
        std::vector<CCronEntry> entries = EntriesFromLine(*line, options.domain);
        // The numbers of the line's directive stay with it when they are the
        // account's and no line before took them; a line without them keeps
        // the numbers of entries it equals.
        std::vector<uint32_t> numbers;
        const std::vector<uint32_t>& named = line->directive.numbers;
        bool keep = options.replace && named.size() == entries.size();
        for (uint32_t n : named)
            keep = keep && account.FindEntry(n) != nullptr && !Contains(kept, n);
        if (keep)
            numbers = named;
        else if (options.replace)
            keep = FindUnchanged(account, entries, kept, numbers);
        if (keep) {
            kept.insert(kept.end(), numbers.begin(), numbers.end());
        } else if (!NewNumbers(used, entries.size(), numbers)) {
            error = {line->lineNumber, 0, "the account has no entry numbers left (65535 at most)"};
            return false;
        }
        for (size_t i = 0; i < entries.size(); ++i) {
            CCronEntry& e = entries[i];
            e.EntryNumber = numbers[i];
            e.KeyName = DecimalText(numbers[i]);
            const CCronEntry* old = keep ? account.FindEntry(numbers[i]) : nullptr;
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
            if (!Contains(kept, e->EntryNumber))
                change.deletes.push_back(e->EntryNumber);
        }
        change.removesLastEntry =
            !account.EntryList.empty() && kept.empty() && change.writes.empty();
    }
    return true;
}
