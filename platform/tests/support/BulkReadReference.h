/*
 * Rebuilds the results of the registry's bulk scans from single enumerate, open and query calls,
 * so that a test can compare the two. The OneByOne functions produce the expected side; the ByScan
 * functions run the bulk call with a collecting visitor and return the same types. The collectors
 * also check the order of the callbacks while the scan runs. Both sides keep the enumeration
 * order, so a comparison covers order as well as content.
 */
#pragma once

// The bulk reads made of single calls, as a program without them reads a
// key: what the registry's own bulk reads must equal, locally and through a
// bridge.
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// The operators sit in the namespace of their types so that the comparison of whole vectors finds
// them by argument-dependent lookup.
inline bool operator==(const RegValue& a, const RegValue& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}
inline bool operator==(const RegTreeKey& a, const RegTreeKey& b) {
    return a.path == b.path && a.depth == b.depth && a.values == b.values;
}
// GoogleTest calls this for a failed comparison; sizes keep the message short where a tree is
// large.
inline void PrintTo(const RegTreeKey& key, std::ostream* os) {
    *os << "{depth " << key.depth << ", " << key.path.size() << " units, " << key.values.size()
        << " values}";
}

inline std::vector<RegValue> ValuesOneByOne(const RegistryKey& key) {
    std::vector<RegValue> values;
    for (uint32_t index = 0;; ++index) {
        RegValue value;
        // The first index that cannot be listed or read ends the list, as there is no count to go
        // by.
        if (!Succeeded(key.EnumValue(index, value.name, 16383)) ||
            !Succeeded(key.QueryValue(value.name, value.type, value.data))) {
            return values;
        }
        values.push_back(std::move(value));
    }
}

inline void TreeOneByOne(const RegistryKey& key, const std::u16string& prefix, uint32_t depth,
                         uint32_t maxDepth, std::vector<RegTreeKey>& keys) {
    // Depth is 1 for direct subkeys, and a call beyond maxDepth returns without reading. For a key
    // A that holds B, maxDepth 2 gives "A" at depth 1 and then "A\B" at depth 2; maxDepth 1 gives
    // "A" alone.
    for (uint32_t index = 0; depth <= maxDepth; ++index) {
        std::u16string name;
        RegistryKey child;
        if (!Succeeded(key.EnumKey(index, name)) || !Succeeded(key.Open(name, child))) {
            return;
        }
        const std::u16string path = prefix.empty() ? name : prefix + u'\\' + name;
        // The key goes in before its own subkeys, so a parent precedes its descendants.
        keys.push_back({path, depth, ValuesOneByOne(child)});
        TreeOneByOne(child, path, depth + 1, maxDepth, keys);
    }
}

inline std::vector<RegTreeKey> TreeOneByOne(const RegistryKey& key, uint32_t maxDepth) {
    std::vector<RegTreeKey> keys;
    TreeOneByOne(key, u"", 1, maxDepth, keys);
    return keys;
}

// What ScanSubkeys hands over, gathered into the form of a depth-1 scan; a
// value before its key, or keys out of their numbers, fail the test.
class SubkeyCollector final : public RegSubkeyVisitor {
public:
    void Key(uint32_t index, std::u16string_view name) override {
        EXPECT_EQ(index, keys.size()) << "keys come numbered in order";
        keys.push_back({std::u16string(name), 1, {}});
    }
    void Value(uint32_t keyIndex, const RegValueView& value) override {
        // The fatal form returns from the callback here, before the index is used on the vector.
        ASSERT_LT(keyIndex, keys.size()) << "a value before its key";
        keys[keyIndex].values.push_back(
            {std::u16string(value.name), value.type,
             std::vector<uint8_t>(value.data, value.data + value.size)});
    }
    std::vector<RegTreeKey> keys;
};

inline std::vector<RegTreeKey> SubkeysByScan(const RegistryKey& key) {
    SubkeyCollector collector;
    EXPECT_EQ(key.ScanSubkeys(collector), Status::Success);
    return collector.keys;
}

// Each subkey's name with ScanSubkeys' answer for it, as ScanGrandchildren
// must hand them over; `skip` names a subkey whose visitor is refused.
using Grandchildren = std::vector<std::pair<std::u16string, std::vector<RegTreeKey>>>;

class GrandchildCollector final : public RegGrandchildVisitor {
public:
    explicit GrandchildCollector(std::u16string skip) : m_skip(std::move(skip)) {}
    RegSubkeyVisitor* Child(uint32_t index, std::u16string_view name) override {
        EXPECT_EQ(index, m_children.size()) << "subkeys come numbered in order";
        // A refused subkey is recorded too, with a collector that stays empty, so its name and
        // number still count.
        m_children.push_back({std::u16string(name), std::make_unique<SubkeyCollector>()});
        // The scan receives a raw pointer. Each collector has its own allocation, so the pointer
        // stays valid when the vector grows.
        return name == m_skip ? nullptr : m_children.back().second.get();
    }
    Grandchildren Found() const {
        Grandchildren found;
        for (const auto& [name, collector] : m_children) {
            found.push_back({name, collector->keys});
        }
        return found;
    }

private:
    std::u16string m_skip;
    std::vector<std::pair<std::u16string, std::unique_ptr<SubkeyCollector>>> m_children;
};

inline Grandchildren GrandchildrenByScan(const RegistryKey& key, const std::u16string& skip = {}) {
    GrandchildCollector collector(skip);
    EXPECT_EQ(key.ScanGrandchildren(collector), Status::Success);
    return collector.Found();
}

inline Grandchildren GrandchildrenOneByOne(const RegistryKey& key,
                                           const std::u16string& skip = {}) {
    Grandchildren found;
    for (uint32_t index = 0;; ++index) {
        std::u16string name;
        RegistryKey child;
        if (!Succeeded(key.EnumKey(index, name)) || !Succeeded(key.Open(name, child))) {
            return found;
        }
        // The skipped subkey keeps its place with an empty list, matching what GrandchildCollector
        // yields for it.
        found.push_back({name, name == skip ? std::vector<RegTreeKey>{} : TreeOneByOne(child, 1)});
    }
}

} // namespace platform
