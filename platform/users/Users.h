#pragma once

#include "platform/common/Status.h"
#include "platform/users/UserInfo.h"

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

constexpr uint32_t FilterNormalAccount = 0x0002;
constexpr uint32_t FilterInterdomainTrustAccount = 0x0008;
// The platform's own: every passwd account outside the normal set (system
// accounts, nobody, uids past the login.defs range), with or without a
// login shell.
constexpr uint32_t FilterSystemAccount = 0x1000;

// The computer's normal accounts (root and the uid range of /etc/login.defs),
// in uid order, in batches: each call returns as many records as fit
// preferredMaxLength (each record counts 16 bytes plus its four texts with
// their zeros, UTF-16; at least one record per call), MoreData while more
// remain, Success with the last batch. resumeHandle starts at 0 and carries
// the position from call to call (the uid to go on from, so accounts added or
// removed between calls do not make others repeat or go missing; 0 again
// after the last batch). totalEntries: the accounts from the call's position
// on. Level 10 only (else InvalidParameter); the normal account bit (or a
// filter of 0) gives the normal accounts, FilterSystemAccount the others;
// both give every account, all in uid order. server: "\\NAME", "NAME" or
// empty for this computer; others go through the remote transport.
Status EnumerateUsers(const std::u16string& server, uint32_t level, uint32_t filter,
                      uint32_t preferredMaxLength, std::vector<UserInfo10>& users,
                      uint32_t& totalEntries, uint32_t& resumeHandle);

// One account of this computer with its security identifier (the one
// LookupAccountName gives its name).
struct UserAccount {
    UserInfo10 info;
    std::vector<uint8_t> sid;
};

// Every account EnumerateUsers would return for this computer with this
// filter, in its order, from one read of the account database: what a
// program that wants them all uses instead of the batches, each of which
// reads the database again.
Status ListLocalUsers(uint32_t filter, std::vector<UserAccount>& accounts);

// Members of the local group "Administrators" (root and the members of the
// administrators Unix groups), or of another local group (a Unix group: its
// listed members and the accounts whose primary group it is). Names are
// account names. NoSuchGroup when unknown. The list comes whole: there is no
// resume handle to fetch the rest with, so preferredMaxLength is not applied.
Status GetLocalGroupMembers(const std::u16string& server, const std::u16string& group,
                            uint32_t preferredMaxLength, std::vector<std::u16string>& members);
// Members of a global group of that name (the same answer here: a Unix group,
// or the administrators alias).
Status GetGroupUsers(const std::u16string& server, const std::u16string& group,
                     uint32_t preferredMaxLength, std::vector<std::u16string>& members);

// The name of the account running this process, as the named computer sees
// it (for a remote computer: the account the transport logs on as).
Status GetCurrentUserName(std::u16string& name);
Status GetUserNameOn(const std::u16string& server, std::u16string& name);

} // namespace platform
