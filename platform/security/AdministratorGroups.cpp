#include "platform/security/AdministratorGroups.h"

#include "platform/root/Root.h"
#include "platform/security/PasswdDatabase.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <sys/stat.h>

namespace platform {

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// What the answer for a uid depends on: the account and group files and the
// settings (their identity and last change), and the root itself.
struct Sources {
    std::string root;
    struct stat files[3];
    bool operator==(const Sources& other) const {
        if (root != other.root) {
            return false;
        }
        for (int i = 0; i < 3; ++i) {
            const struct stat& a = files[i];
            const struct stat& b = other.files[i];
            if (a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_size != b.st_size ||
                a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec ||
                a.st_ctim.tv_sec != b.st_ctim.tv_sec || a.st_ctim.tv_nsec != b.st_ctim.tv_nsec) {
                return false;
            }
        }
        return true;
    }
};

Sources CurrentSources() {
    Sources sources{};
    sources.root = Root::Path();
    const std::string paths[3] = {"/etc/passwd", "/etc/group", sources.root + "/platform.conf"};
    for (int i = 0; i < 3; ++i) {
        if (::lstat(paths[i].c_str(), &sources.files[i]) != 0) {
            sources.files[i] = {};
        }
    }
    return sources;
}

// Answers of HasMember while nothing they depend on has changed, and for a
// second at most (account databases other than the files change unseen):
// every connection to a manager or a pipe asks, and a flood of connections
// must not cost a read of the settings and the group database each.
class MemberCache {
public:
    static MemberCache& Instance() {
        static MemberCache* cache = new MemberCache();
        return *cache;
    }
    bool Find(uint32_t uid, const Sources& sources, bool& member) {
        std::lock_guard guard(m_lock);
        if (!(sources == m_sources) || std::chrono::steady_clock::now() - m_since > kLife) {
            m_answers.clear();
            m_sources = sources;
            m_since = std::chrono::steady_clock::now();
            return false;
        }
        const auto found = m_answers.find(uid);
        if (found == m_answers.end()) {
            return false;
        }
        member = found->second;
        return true;
    }
    void Keep(uint32_t uid, const Sources& sources, bool member) {
        std::lock_guard guard(m_lock);
        if (sources == m_sources && m_answers.size() < 4096) {
            m_answers[uid] = member;
        }
    }

private:
    static constexpr std::chrono::seconds kLife{1};
    std::mutex m_lock;
    Sources m_sources{};
    std::chrono::steady_clock::time_point m_since;
    std::map<uint32_t, bool> m_answers;
};

bool LooksUpMember(uint32_t uid);

} // namespace

std::vector<std::string> AdministratorGroups::Names() {
    const std::string setting = Root::Setting("admin_groups", "sudo,wheel");
    std::vector<std::string> names;
    size_t start = 0;
    while (start <= setting.size()) {
        size_t comma = setting.find(',', start);
        // The last item has no comma, so the end of the text stands in for one; start then becomes
        // size() + 1 and ends the loop. For "sudo, wheel" start goes 0, 5, 12.
        if (comma == std::string::npos) {
            comma = setting.size();
        }
        const std::string name = Trim(setting.substr(start, comma - start));
        if (!name.empty()) {
            names.push_back(name);
        }
        start = comma + 1;
    }
    return names;
}

bool AdministratorGroups::HasMember(uint32_t uid) {
    if (uid == 0) {
        return true;
    }
    // Read before the answer is made, so that a change while it is made
    // leaves it out of date at once.
    const Sources sources = CurrentSources();
    bool member = false;
    if (MemberCache::Instance().Find(uid, sources, member)) {
        return member;
    }
    member = LooksUpMember(uid);
    MemberCache::Instance().Keep(uid, sources, member);
    return member;
}

namespace {

bool LooksUpMember(uint32_t uid) {
    PasswdEntry user;
    std::vector<uint32_t> gids;
    if (!Succeeded(PasswdDatabase::FindUid(uid, user)) ||
        !Succeeded(PasswdDatabase::GroupIdsOf(user.name, user.gid, gids))) {
        return false;
    }
    for (const auto& name : AdministratorGroups::Names()) {
        GroupEntry group;
        if (Succeeded(PasswdDatabase::FindGroup(name, group)) &&
            std::find(gids.begin(), gids.end(), group.gid) != gids.end()) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<std::string> AdministratorGroups::Members() {
    std::vector<std::string> members;
    PasswdEntry root;
    // The duplicate search below covers this entry too, so root listed in a group does not appear
    // twice.
    members.push_back(Succeeded(PasswdDatabase::FindUid(0, root)) ? root.name : "root");
    for (const auto& name : Names()) {
        GroupEntry group;
        if (!Succeeded(PasswdDatabase::FindGroup(name, group))) {
            continue;
        }
        for (const auto& member : PasswdDatabase::MembersOf(group)) {
            if (std::find(members.begin(), members.end(), member) == members.end()) {
                members.push_back(member);
            }
        }
    }
    return members;
}

} // namespace platform
