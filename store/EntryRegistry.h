#pragma once

#include "platform/common/Status.h"
#include "store/EntryValues.h"
#include "store/PasswordKeyPair.h"

#include <cstdint>
#include <string>

namespace platform {
class RegistryKey;
}

// The entries of the service's registry tree on any computer. Each operation
// connects afresh to HKEY_LOCAL_MACHINE of `computer` (the bare name; empty
// or the local name is this computer) and releases every key and the
// connection before it returns. Failures are shown as "Error Code ..."
// message boxes (caption "kelvedit") and the operation returns its failure
// result. Results: 0 success, 1 failure, unless said otherwise.

// Writes the thirteen values of entry `entryNumber` of `account` and, when
// `values` is given, its optional values (one at its default removes the
// stored one; without `values` the stored ones stay as they are), then the
// account's marker. `password` is clear text
// when `passwordSealed` is 0 (it is sealed to the target computer's PasswordKey first), or the
// stored sealed text when 1 (written as it stands, if it was sealed for that computer's key). A
// password that cannot be stored sealed is refused with a message before any value is written, and
// the result is 1.
int WriteEntry(const std::u16string& account, uint32_t entryNumber, const std::u16string& cmdString,
               const uint8_t (&dom)[4], const uint8_t (&dow)[1], const uint8_t (&hour)[3],
               const uint8_t (&minute)[8], const uint8_t (&month)[2], uint32_t enabled,
               const std::u16string& computer, uint32_t impersonate, const std::u16string& userName,
               const std::u16string& domain, const std::u16string& password,
               uint32_t passwordSealed, uint32_t priority, uint32_t interact,
               const EntryValues* values = nullptr);

// The writes of WriteEntry, DeleteEntryKey and DeleteAccountEntries on a
// connection the caller made to `computer` (`hive`), for a caller that
// makes several of them one change: inside the caller's RegistryTransaction
// on that connection they begin and commit no scope of their own, so a
// failure dooms the caller's scope and all of it rolls back together.
// Without a scope each write lands as it is made.
int WriteEntry(const platform::RegistryKey& hive, const std::u16string& account,
               uint32_t entryNumber, const std::u16string& cmdString, const uint8_t (&dom)[4],
               const uint8_t (&dow)[1], const uint8_t (&hour)[3], const uint8_t (&minute)[8],
               const uint8_t (&month)[2], uint32_t enabled, const std::u16string& computer,
               uint32_t impersonate, const std::u16string& userName, const std::u16string& domain,
               const std::u16string& password, uint32_t passwordSealed, uint32_t priority,
               uint32_t interact, const EntryValues* values = nullptr);
int DeleteEntryKey(const platform::RegistryKey& hive, const std::u16string& account,
                   const std::u16string& keyName);
int DeleteAccountEntries(const platform::RegistryKey& hive, const std::u16string& account);

// Writes the account's marker value under Entries with new content.
int MarkAccountEntries(const std::u16string& account, const std::u16string& computer);
// 1 when a marker value is named exactly (letter case counts) `account`, else 0.
// A read that failed otherwise than by finding nothing gives 0 and, with
// `failure`, its status there.
int AccountHasEntries(const std::u16string& account, const std::u16string& computer,
                      platform::Status* failure = nullptr);
// Deletes entry key `keyName` of the account.
int DeleteEntryKey(const std::u16string& account, const std::u16string& keyName,
                   const std::u16string& computer);
// Deletes the account's marker value, then its (empty) account key.
int DeleteAccountEntries(const std::u16string& account, const std::u16string& computer);

// Shows "Invalid kelvedit registry entries!  Please re-install kelvand!" and
// returns; the caller skips what it could not read.
void FailInvalidRegistry();

// --- Stored passwords ---------------------------------------------------
//
// A stored password is sealed to the public key of the computer whose
// service runs the entry; only that service, holding the secret key, can
// open it. The stored text is "sealed1:" and the base64 of an identifier of
// the recipient key followed by the sealed UTF-16LE bytes, so it holds no
// zero code unit and tells its form. An empty password is stored empty.

inline constexpr char16_t SealedPasswordPrefix[] = u"sealed1:";

// True when `text` has the form of a stored sealed password.
bool IsSealedPassword(const std::u16string& text);

// Turns a clear password into its stored form for `key`, in place: 0
// success, 1 failure (text unchanged). Empty stays empty.
int ScramblePassword(std::u16string& text, const PasswordPublicKey& key);
// Turns a stored password back into clear text with the computer's own
// pair, in place: 0 success, 1 failure (text unchanged: not sealed, sealed
// for another key, or damaged). Empty stays empty. Fails unless
// EnablePasswordOpening was called.
int UnscramblePassword(std::u16string& text, const PasswordKeyPair& keys);
// True when `sealed` (a stored form) was sealed for `key`.
bool IsSealedFor(const std::u16string& sealed, const PasswordPublicKey& key);

// Lets this process open stored passwords. Only the service calls it; the
// editor never opens one, even when it runs as root.
void EnablePasswordOpening();
bool IsPasswordOpeningEnabled();

// The local computer's secret key file: <root>/secret/kelvand2-password.key.
std::string PasswordSecretFile();

// Creates the local computer's pair when it is absent (the secret file,
// mode 0600, and the PasswordKey value), or rewrites PasswordKey from an
// existing secret file when it is missing or differs. Creates the service
// key if needed. 0 success, 1 failure (the thread's last error tells why).
// Shows no message.
int EnsurePasswordKeyPair();
// Reads the local pair from the secret file: 0 success, 1 failure. Fails
// unless EnablePasswordOpening was called.
int LoadPasswordKeyPair(PasswordKeyPair& keys);
// Reads the PasswordKey value of `computer`: 1 found and well formed, 0 not.
// Shows no message.
int GetPasswordPublicKey(const std::u16string& computer, PasswordPublicKey& key);
