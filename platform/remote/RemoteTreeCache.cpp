#include "platform/remote/RemoteTreeCache.h"

#include "platform/common/Text.h"

namespace platform::remote {

bool UpperAscii(const std::u16string& text, std::u16string& upper) {
    for (char16_t c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    upper = UpperCase(text);
    return true;
}

bool RemoteTreeCache::IsCurrent(const RemoteKeyCache::Stamp& asked,
                                const RemoteKeyCache::Stamp& now) const {
    return asked.generation == now.generation && now.when >= asked.when &&
           now.when - asked.when <= m_maxAge;
}

void RemoteTreeCache::Keep(const std::u16string& path, const RemoteKeyCache::Stamp& asked,
                           std::vector<WireTreeKey> scan) {
    std::u16string ignored;
    for (const WireTreeKey& key : scan) {
        bool ascii = UpperAscii(key.path, ignored);
        for (const WireValue& value : key.values) {
            ascii = ascii && UpperAscii(value.name, ignored);
        }
        if (!ascii) {
            // Lookups in it could match names the far side would not.
            KeepTooLarge(path, asked);
            return;
        }
    }
    auto tree = std::make_shared<Tree>();
    tree->asked = asked;
    tree->root = UpperCase(path);
    for (WireTreeKey& key : scan) {
        const std::u16string upper =
            key.path.empty() ? tree->root : tree->root + u'\\' + UpperCase(key.path);
        if (!key.path.empty()) {
            const size_t slash = upper.rfind(u'\\');
            const size_t nameStart = key.path.rfind(u'\\');
            auto parent = tree->nodes.find(upper.substr(0, slash));
            if (parent == tree->nodes.end()) {
                return; // not a scan in pre-order: kept nothing
            }
            parent->second.subkeys.push_back(
                nameStart == std::u16string::npos ? key.path : key.path.substr(nameStart + 1));
        }
        tree->nodes[upper].values = std::move(key.values);
    }
    std::lock_guard lock(m_lock);
    m_tooLarge.erase(tree->root);
    m_trees[tree->root] = std::move(tree);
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
        if (found != m_trees.end() && IsCurrent(found->second->asked, now)) {
            const auto at = found->second->nodes.find(upper);
            if (at == found->second->nodes.end()) {
                return Answer::Missing;
            }
            tree = found->second;
            node = &at->second;
            return Answer::Found;
        }
        const size_t slash = root.rfind(u'\\');
        if (slash == std::u16string::npos) {
            return Answer::Unknown;
        }
        root.resize(slash);
    }
}

} // namespace platform::remote
