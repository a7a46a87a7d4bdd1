#pragma once

// The bulk reads made of single calls, as a program without them reads a
// key: what the registry's own bulk reads must equal, locally and through a
// bridge.
#include "platform/registry/Registry.h"

#include <ostream>
#include <string>
#include <vector>

namespace platform {

inline bool operator==(const RegValue& a, const RegValue& b) {
    return a.name == b.name && a.type == b.type && a.data == b.data;
}
inline bool operator==(const RegTreeKey& a, const RegTreeKey& b) {
    return a.path == b.path && a.depth == b.depth && a.values == b.values;
}
inline void PrintTo(const RegTreeKey& key, std::ostream* os) {
    *os << "{depth " << key.depth << ", " << key.path.size() << " units, " << key.values.size()
        << " values}";
}

inline std::vector<RegValue> ValuesOneByOne(const RegistryKey& key) {
    std::vector<RegValue> values;
    for (uint32_t index = 0;; ++index) {
        RegValue value;
        if (!Succeeded(key.EnumValue(index, value.name, 16383)) ||
            !Succeeded(key.QueryValue(value.name, value.type, value.data))) {
            return values;
        }
        values.push_back(std::move(value));
    }
}

inline void TreeOneByOne(const RegistryKey& key, const std::u16string& prefix, uint32_t depth,
                         uint32_t maxDepth, std::vector<RegTreeKey>& keys) {
    for (uint32_t index = 0; depth <= maxDepth; ++index) {
        std::u16string name;
        RegistryKey child;
        if (!Succeeded(key.EnumKey(index, name)) || !Succeeded(key.Open(name, child))) {
            return;
        }
        const std::u16string path = prefix.empty() ? name : prefix + u'\\' + name;
        keys.push_back({path, depth, ValuesOneByOne(child)});
        TreeOneByOne(child, path, depth + 1, maxDepth, keys);
    }
}

inline std::vector<RegTreeKey> TreeOneByOne(const RegistryKey& key, uint32_t maxDepth) {
    std::vector<RegTreeKey> keys;
    TreeOneByOne(key, u"", 1, maxDepth, keys);
    return keys;
}

} // namespace platform
