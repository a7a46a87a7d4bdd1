/*
 * Holds registry subtrees in memory and answers key lookups from them without a request. Keep
 * turns one scan into a flat map from upper-cased full path to node and stores it under the
 * subtree's root; Find climbs from the asked path through its ancestors until it meets a root with
 * a current tree. Write generation and age decide what is current, and a subtree that cannot be
 * kept is marked for a while instead. One mutex guards both maps, while a tree already handed out
 * outlives its replacement through its shared pointer.
 */
#include "platform/remote/RemoteTreeCache.h"

#include "platform/common/Text.h"

#include <algorithm>

namespace platform::remote {

bool IsAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

// On false, `upper` is left as it was.
bool UpperAscii(const std::u16string& text, std::u16string& upper) {
    if (!IsAscii(text)) {
        return false;
    }
    upper = UpperCase(text);
    return true;
}

bool IsAsciiNamed(std::u16string_view name, std::u16string_view upper) {
    if (name.size() != upper.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        const char16_t c = name[i];
        // Only a to z are folded: 'p' (0x70) becomes 'P' (0x50), and a character outside ASCII
        // stays as it is, so it never equals one of `upper`.
        if ((c >= u'a' && c <= u'z' ? c - 0x20 : c) != upper[i]) {
            return false;
        }
    }
    return true;
}

// The pointer leads into the node, so the caller must hold the node's tree for as long as it uses
// the value.
const RegValue* FindAsciiNamed(const RemoteTreeCache::Node& node, std::u16string_view upper) {
    for (const RegValue& value : node.key.values) {
        if (IsAsciiNamed(value.name, upper)) {
            return &value;
        }
    }
    return nullptr;
}

bool RemoteTreeCache::IsCurrent(const RemoteKeyCache::Stamp& asked,
                                const RemoteKeyCache::Stamp& now) const {
    // Any write since the scan was asked for ends its use, however young it is. With a bound of
    // 200 ms, a scan asked for at 1000 still serves at 1200 but not at 1201; a `now` from before
    // the scan was asked for does not count as current.
    return asked.generation == now.generation && now.when >= asked.when &&
           now.when - asked.when <= m_maxAge;
}

void RemoteTreeCache::Keep(const std::u16string& path, const RemoteKeyCache::Stamp& asked,
                           std::vector<WireTreeKey> scan) {
    // The whole scan is checked before anything is built, since a single name outside ASCII rules
    // out the entire subtree.
    for (const WireTreeKey& key : scan) {
        const bool ascii =
            IsAscii(key.path) && std::all_of(key.values.begin(), key.values.end(),
                                             [](const WireValue& v) { return IsAscii(v.name); });
        if (!ascii) {
            // Lookups in it could match names the far side would not.
            KeepTooLarge(path, asked);
            return;
        }
    }
    auto tree = std::make_shared<Tree>();
    tree->asked = asked;
    tree->root = UpperCase(path);
    tree->nodes.reserve(scan.size());
    for (WireTreeKey& key : scan) {
        // For the path "Software\Foo" and the key "Bar\Baz" this gives "SOFTWARE\FOO\BAR\BAZ".
        const std::u16string upper =
            key.path.empty() ? tree->root : tree->root + u'\\' + UpperCase(key.path);
        Node& node = tree->nodes[upper];
        if (!key.path.empty()) {
            const size_t slash = upper.rfind(u'\\');
            const size_t nameStart = key.path.rfind(u'\\');
            // The parent must already have its node, so parents have to precede their children in
            // the scan. The reference `node` stays valid meanwhile, as an unordered_map does not
            // move its elements.
            auto parent = tree->nodes.find(upper.substr(0, slash));
            if (parent == tree->nodes.end()) {
                return; // not a scan in pre-order: kept nothing
            }
            // The name keeps the far side's spelling, for enumeration: "Bar\Baz" is listed as
            // "Baz" under its parent.
            node.key.path =
                nameStart == std::u16string::npos ? key.path : key.path.substr(nameStart + 1);
            node.key.depth = 1;
            parent->second.subkeys.push_back(node.key.path);
        }
        node.key.values.clear();
        node.key.values.reserve(key.values.size());
        for (WireValue& value : key.values) {
            node.key.values.push_back(
                {std::move(value.name), static_cast<ValueType>(value.type), std::move(value.data)});
        }
    }
    std::shared_ptr<const Tree> replaced; // let go after the lock
    std::lock_guard lock(m_lock);
    // A subtree that has now been kept loses its earlier mark as too large.
    m_tooLarge.erase(tree->root);
    std::shared_ptr<const Tree>& slot = m_trees[tree->root];
    replaced = std::move(slot);
    slot = std::move(tree);
}

std::shared_ptr<const RemoteTreeCache::Tree>
RemoteTreeCache::TakeStale(const std::u16string& path, const RemoteKeyCache::Stamp& now) {
    std::shared_ptr<const Tree> stale;
    std::lock_guard lock(m_lock);
    const auto found = m_trees.find(UpperCase(path));
    // Only a tree rooted at exactly this path is taken; a current one stays and the caller gets
    // null.
    if (found != m_trees.end() && !IsCurrent(found->second->asked, now)) {
        stale = std::move(found->second);
        m_trees.erase(found);
    }
    return stale;
}

void RemoteTreeCache::KeepTooLarge(const std::u16string& path, const RemoteKeyCache::Stamp& asked) {
    std::lock_guard lock(m_lock);
    m_tooLarge[UpperCase(path)] = asked;
}

bool RemoteTreeCache::IsTooLarge(const std::u16string& path,
                                 const RemoteKeyCache::Stamp& now) const {
    std::lock_guard lock(m_lock);
    const auto found = m_tooLarge.find(UpperCase(path));
    // A write may have made it small; age alone counts here.
    return found != m_tooLarge.end() && now.when >= found->second.when &&
           now.when - found->second.when <= m_maxAge;
}

RemoteTreeCache::Answer RemoteTreeCache::Find(const std::u16string& path,
                                              const RemoteKeyCache::Stamp& now,
                                              std::shared_ptr<const Tree>& tree,
                                              const Node*& node) const {
    std::u16string upper;
    if (!UpperAscii(path, upper)) {
        return Answer::Unknown;
    }
    std::lock_guard lock(m_lock);
    // The tree whose root is the path or its nearest ancestor.
    for (std::u16string root = upper;;) {
        const auto found = m_trees.find(root);
        // A stale tree does not end the search, because one rooted further up may still be
        // current.
        if (found != m_trees.end() && IsCurrent(found->second->asked, now)) {
            const auto at = found->second->nodes.find(upper);
            if (at == found->second->nodes.end()) {
                // The nearest current tree decides alone: its scan covered everything below its
                // root, so an absent node means an absent key.
                return Answer::Missing;
            }
            tree = found->second;
            node = &at->second;
            return Answer::Found;
        }
        // "A\B\C" is tried as a root first, then "A\B", then "A"; with no separator left, nothing
        // covers the path.
        const size_t slash = root.rfind(u'\\');
        if (slash == std::u16string::npos) {
            return Answer::Unknown;
        }
        root.resize(slash);
    }
}

} // namespace platform::remote
