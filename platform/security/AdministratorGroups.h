#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The Unix groups whose members are this computer's administrators: the
// setting "admin_groups" of platform.conf, a comma list, "sudo,wheel" when
// absent. Root is an administrator whatever the groups say.
class AdministratorGroups {
public:
    // The configured group names, in their order, empty items dropped.
    static std::vector<std::string> Names();
    // Root, or a member (primary or supplementary) of one of the groups.
    static bool HasMember(uint32_t uid);
    // Root's account name, then the members of the groups that exist, each once.
    static std::vector<std::string> Members();
};

} // namespace platform
