/*
 * Decides who counts as an administrator by resolving a comma list of group names against the
 * account database. The setting is read again on each call; no result is kept between calls. The
 * uid test compares numeric group ids, while the listing collects account names, and both pass
 * over configured groups that cannot be found.
 */
#include "platform/security/AdministratorGroups.h"

#include "platform/root/Root.h"
#include "platform/security/PasswdDatabase.h"

#include <algorithm>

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
    // Decided before any lookup, so root passes even when the account database cannot be read.
    if (uid == 0) {
        return true;
    }
    PasswdEntry user;
    std::vector<uint32_t> gids;
    if (!Succeeded(PasswdDatabase::FindUid(uid, user)) ||
        !Succeeded(PasswdDatabase::GroupIdsOf(user.name, user.gid, gids))) {
        return false;
    }
    for (const auto& name : Names()) {
        GroupEntry group;
        if (Succeeded(PasswdDatabase::FindGroup(name, group)) &&
            std::find(gids.begin(), gids.end(), group.gid) != gids.end()) {
            return true;
        }
    }
    return false;
}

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
