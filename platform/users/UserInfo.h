#pragma once

#include <string>

namespace platform {

// Information level 10 of a user account.
struct UserInfo10 {
    std::u16string name;
    std::u16string comment;
    std::u16string userComment;
    std::u16string fullName; // the passwd GECOS full name
};

} // namespace platform
