#pragma once

#include "platform/registry/Registry.h"

#include <cstdint>
#include <string>
#include <vector>

// The text forms of registry values that `platformctl reg` reads and prints.

// "REG_SZ", "REG_EXPAND_SZ", "REG_DWORD", "REG_BINARY", "REG_MULTI_SZ" (any
// letter case).
bool ParseValueType(const std::string& text, platform::ValueType& type);
std::string ValueTypeName(platform::ValueType type);

// The bytes a value of the type stores for DATA: text with its terminating
// zero, a DWORD in decimal or 0x-hex, hex byte pairs, texts separated by
// the two characters \0 (none of them empty; empty DATA: no texts). False when DATA does
// not fit the type; `why` then says how.
bool ParseValueData(platform::ValueType type, const std::string& data, std::vector<uint8_t>& bytes,
                    std::string& why);

// DATA as printed: the text, 0x and lower-case hex for a DWORD, lower-case
// the texts of a REG_MULTI_SZ separated by \0, hex pairs for anything else.
std::string FormatValueData(platform::ValueType type, const std::vector<uint8_t>& bytes);

// Checks a key path below HKEY_LOCAL_MACHINE and returns it without a leading
// "HKEY_LOCAL_MACHINE\" or "HKLM\". False for an empty path, another root
// key (HKEY_CURRENT_USER, HKCU, ...), an empty component, a control character
// or an over-long name; `why` says which.
bool NormaliseKeyPath(const std::string& path, std::u16string& keyPath, std::string& why);
