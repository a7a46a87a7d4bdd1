#pragma once

#include "platform/registry/RegistryTypes.h"
#include "platform/remote/BridgeProtocol.h"
#include "platform/remote/RemoteKeyCache.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::remote {

// Whole subtrees of one session's far registry, read in one request, that
// answer the reads of later connections of the session (which open their
// keys afresh) under the same rule as the batches of RemoteKeyCache: while
// younger than the session's bound and read since its last request that
// could write. Paths are below HKEY_LOCAL_MACHINE; lookups of names outside
// ASCII are left to the far side, whose case rules may differ from ours.
class RemoteTreeCache {
public:
    // One key of a subtree: the key as a scan of its parent hands it out
    // (its name, depth 1, its values), and its subkeys in enumeration order.
    struct Node {
        RegTreeKey key;
        std::vector<std::u16string> subkeys;
    };
    class Tree;

    explicit RemoteTreeCache(uint32_t maxAgeMs) : m_maxAge(std::chrono::milliseconds(maxAgeMs)) {}

    // The scan of `path` (with the key itself first, as path "") read whole.
    void Keep(const std::u16string& path, const RemoteKeyCache::Stamp& asked,
              std::vector<WireTreeKey> scan);
    // Takes out the copy of the subtree of `path` when it is no longer
    // current (the caller lets it go where that costs least).
    std::shared_ptr<const Tree> TakeStale(const std::u16string& path,
                                          const RemoteKeyCache::Stamp& now);
    // That the subtree of `path` was too large to keep.
    void KeepTooLarge(const std::u16string& path, const RemoteKeyCache::Stamp& asked);
    bool IsTooLarge(const std::u16string& path, const RemoteKeyCache::Stamp& now) const;

    enum class Answer {
        Found,   // `node` holds the key
        Missing, // a current subtree covers the path and has no such key
        Unknown, // no current subtree can tell
    };
    // The key at `path`; `tree` keeps what `node` points into.
    Answer Find(const std::u16string& path, const RemoteKeyCache::Stamp& now,
                std::shared_ptr<const Tree>& tree, const Node*& node) const;

private:
    bool IsCurrent(const RemoteKeyCache::Stamp& asked, const RemoteKeyCache::Stamp& now) const;

    const RemoteKeyCache::Clock::duration m_maxAge;
    mutable std::mutex m_lock;
    std::map<std::u16string, std::shared_ptr<const Tree>> m_trees; // guarded by m_lock: by root
    std::map<std::u16string, RemoteKeyCache::Stamp> m_tooLarge;    // guarded by m_lock
};

// What the cache keeps of one subtree: its nodes by upper-cased path.
class RemoteTreeCache::Tree {
public:
    RemoteKeyCache::Stamp asked;
    std::u16string root; // upper-cased
    std::unordered_map<std::u16string, Node> nodes;
};

// Upper-cased as the far registry finds names; false for a text outside
// ASCII, which only the far side can compare.
bool UpperAscii(const std::u16string& text, std::u16string& upper);
// Whether an ASCII name is the one `upper` (upper-cased ASCII) names, as the
// far registry compares them; without making an upper-cased copy.
bool IsAsciiNamed(std::u16string_view name, std::u16string_view upper);
// The value of a cached key that `upper` names; null when it has none.
const RegValue* FindAsciiNamed(const RemoteTreeCache::Node& node, std::u16string_view upper);

} // namespace platform::remote
