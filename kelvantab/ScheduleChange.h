#pragma once

#include "kelvantab/CrontabLine.h"
#include "store/CronEntry.h"
#include "store/TabEntry.h"

#include <optional>
#include <string>
#include <vector>

// What one command changes in one account: every entry to write (numbered,
// complete) and every entry number to delete. A command first builds all
// of its changes, checking everything it can; ApplyChanges then writes them.
struct AccountChange {
    std::u16string account;
    std::vector<CCronEntry> writes;
    std::vector<uint32_t> deletes;
    bool removesLastEntry = false; // the account's marker and key go too
    int allow = -1;                // 1 add to Allow, 0 remove from it, -1 leave
};

// The one place where kelvantab writes to the registry: every write of a
// command, in one call, after all of its input was read and checked, as
// one registry transaction: all of it lands or none. (A bridge too old for
// transactions gets the writes one by one; writes come before deletes, so
// a write that fails there loses no entry.) 0 success, 1 failure (the
// store has reported it).
int ApplyChanges(const std::u16string& computer, const std::vector<AccountChange>& changes);

// Checks what the store would refuse part-way through: a password that
// cannot be stored sealed on `computer`. Empty when all is well, otherwise
// why.
std::string CheckStorable(const std::u16string& computer,
                          const std::vector<AccountChange>& changes);

// How crontab lines become an account's entries.
struct ImportOptions {
    bool replace = false;                   // the lines replace the account's entries
    std::u16string domain;                  // of a run-as account without domain=
    std::optional<std::u16string> password; // for run-as lines with no stored password
    // Lines that do not say who they run as: true as the account itself,
    // false as the service; unset: RunsAsOwnerByDefault.
    std::optional<bool> asOwner;
};

// The change that makes `lines` entries of `account` (its loaded record).
// With `replace`, a line whose directive names entries of the account
// keeps their numbers, as does a line equal to entries of the account; an
// unchanged entry is not written again, and the account's other entries go. A run-as line keeps the
// stored password of an entry of the account that runs as the same account, or takes the given one.
// False with `error` (naming the line) when the lines cannot become entries; nothing is changed
// then.
bool PlanImport(const CTabEntry& account, const std::vector<const CrontabLine*>& lines,
                const ImportOptions& options, AccountChange& change, CrontabProblem& error);
