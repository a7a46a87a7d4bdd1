#pragma once

#include "platform/common/Status.h"
#include "platform/users/Users.h"

#include <functional>
#include <string>
#include <vector>

// Lists the user accounts of a server ("\\NAME") in the server's order.
using AccountEnumerator = std::function<platform::Status(
    const std::u16string& server, std::vector<platform::UserInfo10>& accounts)>;

// The platform's user enumeration at information level 10 with the filter
// for normal and interdomain trust accounts, in batches of the preferred
// 1600 bytes, continued with the resume handle until the last batch. A
// failing batch ends the enumeration with the accounts read so far.
platform::Status EnumerateAllAccounts(const std::u16string& server,
                                      std::vector<platform::UserInfo10>& accounts);
