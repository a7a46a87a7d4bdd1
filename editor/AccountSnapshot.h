#pragma once

#include "platform/common/Status.h"
#include "platform/registry/Registry.h"

#include <cstdint>
#include <string>
#include <vector>

// Everything the registry of one computer keeps for one account of the
// service, byte for byte: its marker value under Entries, its key there with
// every entry key and value below it (sealed passwords as stored), and its
// value under Allow. Taken before and after a command, it lets the command
// be undone and redone exactly, random marker contents included.
class AccountSnapshot {
public:
    struct Value {
        std::u16string name;
        platform::ValueType type = platform::ValueType::None;
        std::vector<uint8_t> data;
        bool operator==(const Value&) const = default;
    };
    struct Key {
        std::u16string name;
        std::vector<Value> values; // in creation order
        std::vector<Key> subkeys;  // in the registry's order
        bool operator==(const Key&) const = default;
    };

    // Reads the account's parts from `computer`. Fails when the registry
    // cannot be read; a part that is missing is recorded as missing.
    static platform::Status Take(const std::u16string& computer, const std::u16string& account,
                                 AccountSnapshot& snapshot);
    // Writes the registry of `computer` back to this snapshot: what it lacks
    // goes, what it holds is written with its exact bytes, values that stay
    // keep their place.
    platform::Status Restore(const std::u16string& computer) const;

    const std::u16string& Account() const { return m_account; }
    bool operator==(const AccountSnapshot&) const = default;

private:
    std::u16string m_account;
    bool m_hasMarker = false; // the account's value under Entries
    Value m_marker;
    bool m_hasKey = false; // the account's key under Entries
    Key m_key;
    bool m_hasAllow = false; // the account's value under Allow
    Value m_allow;
};
