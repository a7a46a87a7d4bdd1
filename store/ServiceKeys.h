#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>

namespace platform {
class RegistryKey;
}

// Registry paths below HKEY_LOCAL_MACHINE of the service's computer.
inline constexpr char16_t ServiceName[] = u"kelvand2";
inline constexpr char16_t ServiceKey[] = u"SYSTEM\\CurrentControlSet\\Services\\kelvand2";
inline constexpr char16_t EntriesKey[] = u"SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Entries";
inline constexpr char16_t AllowKey[] = u"SYSTEM\\CurrentControlSet\\Services\\kelvand2\\Allow";
inline constexpr char16_t ComputerNameKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
inline constexpr char16_t ComputerNameValue[] = u"ComputerName";
inline constexpr char16_t EventLoggingValue[] = u"EventLogging";
// REG_BINARY, the computer's public key for sealing stored passwords.
inline constexpr char16_t PasswordKeyValue[] = u"PasswordKey";
// The class text of every key the store creates.
inline constexpr char16_t StoreKeyClass[] = u"REG_SZ";

// 1 when the service key can be opened with full access on `computer`;
// otherwise 0, with RS0001 (no connection) or the not-installed message.
int IsServiceInstalled(const std::u16string& computer);

// The stored EventLogging value, 0 when it cannot be read. Creates the
// service key when it is absent.
uint32_t GetEventLogging(const std::u16string& computer);
// 0 success, 1 failure. Creates the service key when it is absent.
int SetEventLogging(const std::u16string& computer, uint32_t value);

// 1 when a value under Allow is named exactly (letter case counts) `account`.
// A read that failed otherwise than by finding nothing (a damaged registry)
// gives 0 and, with `failure`, its status there.
int IsAccountAllowed(const std::u16string& account, const std::u16string& computer,
                     platform::Status* failure = nullptr);
// True when `key` has a value whose name is exactly (letter case counts)
// `name`: one lookup of the name, which the registry finds ignoring case.
// A failed lookup (not a missing value) is false and, with `failure`, its
// status there.
bool IsValueNamedExactly(const platform::RegistryKey& key, const std::u16string& name,
                         platform::Status* failure = nullptr);
// 0 success, 1 failure; Allow must exist.
int AddAllowedAccount(const std::u16string& account, const std::u16string& computer);
int RemoveAllowedAccount(const std::u16string& account, const std::u16string& computer);
// The same on a connection the caller made, inside the caller's
// RegistryTransaction on it when there is one (see WriteEntry's).
int AddAllowedAccount(const platform::RegistryKey& hive, const std::u16string& account);
int RemoveAllowedAccount(const platform::RegistryKey& hive, const std::u16string& account);

// The local computer's name from the registry: 1 success, 0 failure
// (text unchanged).
int GetLocalComputerName(std::u16string& text);

// Four bytes for a marker or Allow value: two numbers from rand, each cut to
// 16 bits, the first in the upper half, in the platform's byte order.
uint32_t MakeMarkerContent();
