#pragma once

// The values and changes a registry key reads and writes, shared by the
// key handle and the backends behind it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ValueType : uint32_t {
    None = 0,
    String = 1,       // REG_SZ: UTF-16LE with its terminating zero counted
    ExpandString = 2, // REG_EXPAND_SZ: likewise
    Binary = 3,       // REG_BINARY: the bytes as given
    Dword = 4,        // REG_DWORD: 4 bytes, little-endian
    MultiString = 7,  // REG_MULTI_SZ: UTF-16LE texts, each ending in a zero, then one more zero
};

// One key of a set of changes applied together: created (with its missing
// parents) and given its value changes, or deleted with everything below it.
struct RegSectionEdit {
    struct Value {
        std::u16string name;
        bool remove = false; // true: the value is deleted (when it exists)
        ValueType type = ValueType::None;
        std::vector<uint8_t> data;
    };
    std::u16string path; // below the key the changes are applied to; empty: that key
    bool remove = false; // true: the key goes (when it exists), with its subtree
    std::vector<Value> values;
};

// One value of a key, as a bulk read returns it.
struct RegValue {
    std::u16string name; // as first written
    ValueType type = ValueType::None;
    std::vector<uint8_t> data;
};

// One key of a subtree scan: its path below the scanned key (names as
// written, backslash-separated), how deep it lies (1: a subkey of the
// scanned key) and its values in creation order.
struct RegTreeKey {
    std::u16string path;
    uint32_t depth = 0;
    std::vector<RegValue> values;
};

// One value as a streamed read hands it over: the name and bytes are valid
// for that call only.
struct RegValueView {
    std::u16string_view name; // as first written
    ValueType type = ValueType::None;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Receives the subkeys of one key with their values (ScanSubkeys). Key comes
// for each subkey in enumeration order, numbered from 0, before any value of
// it; the values of one key come in creation order, but those of different
// keys may come interleaved. Neither may call the registry.
class RegSubkeyVisitor {
public:
    virtual void Key(uint32_t index, std::u16string_view name) = 0;
    virtual void Value(uint32_t keyIndex, const RegValueView& value) = 0;

protected:
    ~RegSubkeyVisitor() = default;
};

// Receives the keys two levels below a key with their values
// (ScanGrandchildren). Child comes for each subkey in enumeration order and
// returns the visitor of that subkey's own subkeys (null: not wanted), which
// must stay valid until the scan ends: values of any of them may come
// until then. None may call the registry.
class RegGrandchildVisitor {
public:
    virtual RegSubkeyVisitor* Child(uint32_t index, std::u16string_view name) = 0;

protected:
    ~RegGrandchildVisitor() = default;
};

} // namespace platform
