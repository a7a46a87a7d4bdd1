#pragma once

#include "platform/users/Users.h"
#include "service/AccountListAccess.h"

#include <vector>

// Appends one record per user account of this computer to the account list,
// in the order of the user enumeration, each with its Allowed and Listed
// flags, its entries and the security of its tasks. False when a record's
// process security cannot be built; the records appended before it stay,
// and CronFileMutex has been released on the caller's behalf.
//
// With `previous` (the list of the build before, taken out of the account
// list), an account whose schedule cannot be read now (a damaged registry)
// keeps its record from there, entries and all, and the failure is logged:
// a rebuild never drops a schedule it cannot read.
bool GetValidAccounts(AccountListAccess& access, TabEntryList* previous = nullptr);

// The build of GetValidAccounts from one enumeration's accounts, in its
// order: the k-th gets AccountNumber k. An account that no longer exists
// when its process security is built (removed since the enumeration) gets
// no record and does not fail the build, nor do two accounts whose names
// differ only in letter case (one warning names both).
bool AddAccountRecords(AccountListAccess& access, const std::vector<platform::UserInfo10>& users,
                       TabEntryList* previous = nullptr);
// The same with the accounts' identifiers as the user list gave them, so no
// account is looked up again.
bool AddAccountRecords(AccountListAccess& access, const std::vector<platform::UserAccount>& users,
                       TabEntryList* previous = nullptr);

// Destroys every record from the tail, and with each its entries. False
// when the list is not empty afterwards.
bool DestroyAccountList(AccountListAccess& access);

// The preferred size of one user-enumeration batch, in bytes.
inline constexpr uint32_t UserBatchBytes = 1600;
