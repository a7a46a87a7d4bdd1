#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// One passwd account, in the system's UTF-8.
struct PasswdEntry {
    std::string name;
    uint32_t uid = 0;
    uint32_t gid = 0;  // the primary group
    std::string gecos; // full name, then comma-separated extras
    std::string home;
};

// One Unix group.
struct GroupEntry {
    std::string name;
    uint32_t gid = 0;
    std::vector<std::string> members; // the supplementary members the group lists
};

// The system's account and group databases (through NSS, so directory
// accounts count as well). Every lookup of the layer goes through here, so
// the reentrant calls and their buffer handling live in one place.
class PasswdDatabase {
public:
    // NotFound when there is no such account or group.
    static Status FindUser(const std::string& name, PasswdEntry& entry);
    // Platform account names ignore letter case, passwd names do not: the
    // exact spelling wins, the ASCII lower-case one is the second try.
    static Status FindUserIgnoringCase(const std::string& name, PasswdEntry& entry);
    static Status FindUid(uint32_t uid, PasswdEntry& entry);
    static Status FindGroup(const std::string& name, GroupEntry& entry);
    // Every group the account belongs to, its primary group first.
    static Status GroupIdsOf(const std::string& name, uint32_t primaryGid,
                             std::vector<uint32_t>& gids);
    // All accounts, in the database's order.
    static std::vector<PasswdEntry> AllUsers();
    // The group's listed members and the accounts whose primary group it is,
    // each once, listed members first.
    static std::vector<std::string> MembersOf(const GroupEntry& group);
};

} // namespace platform
