#pragma once

#include "platform/common/Status.h"
#include "platform/users/UserInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The users and groups calls for another computer, asked of its bridge,
// which answers them as that computer's own calls.
Status EnumerateRemoteUsers(const std::u16string& server, uint32_t level, uint32_t filter,
                            uint32_t preferredMaxLength, std::vector<UserInfo10>& users,
                            uint32_t& totalEntries, uint32_t& resumeHandle);
Status GetRemoteGroupMembers(const std::u16string& server, const std::u16string& group,
                             uint32_t preferredMaxLength, bool globalGroup,
                             std::vector<std::u16string>& members);
// The account the bridge runs as there (its hello said so: no round trip).
Status GetRemoteUserName(const std::u16string& server, std::u16string& name);

} // namespace platform
