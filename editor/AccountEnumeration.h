#pragma once

#include "platform/common/Status.h"
#include "platform/users/Users.h"

#include <functional>
#include <string>
#include <vector>

// Lists the user accounts of a server ("\\NAME") in the server's order.
using AccountEnumerator = std::function<platform::Status(
    const std::u16string& server, std::vector<platform::UserInfo10>& accounts)>;

// One batch of a server's user enumeration, shaped as the platform's.
using UserBatchFunction = platform::Status (*)(const std::u16string& server, uint32_t level,
                                               uint32_t filter, uint32_t preferredMaxLength,
                                               std::vector<platform::UserInfo10>& users,
                                               uint32_t& totalEntries, uint32_t& resumeHandle);

// The platform's user enumeration at information level 10 with the filter
// for normal and interdomain trust accounts (or `filter`), in batches of the
// preferred 1600 bytes, continued with the resume handle until the last
// batch. A failing batch ends the enumeration with the accounts read so far.
// EnumerateAllAccounts then adds the server's other accounts that hold
// entries or are on the Allow list.
platform::Status EnumerateAllAccounts(const std::u16string& server,
                                      std::vector<platform::UserInfo10>& accounts);
platform::Status EnumerateAccountsInBatches(
    const std::u16string& server, std::vector<platform::UserInfo10>& accounts,
    UserBatchFunction batchFunction,
    uint32_t filter = platform::FilterNormalAccount | platform::FilterInterdomainTrustAccount);
