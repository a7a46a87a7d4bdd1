#pragma once

#include "platform/common/Status.h"
#include "platform/process/SecretText.h"

#include <string>

namespace platform {

// The logons of the layer through PAM: a password check (the service's
// authentication stack, then its account stack, where expired or locked
// accounts fail), or for a task started without a password the account and
// session stacks.
class PamLogon {
public:
    // The layer's own service, "platform-logon", when /etc/pam.d has it
    // (tools/deps.sh installs it); else "other", which on Debian is the
    // common authentication and account stacks.
    static std::string ServiceName();

    // Success when `user` may log on with `password`; LogonFailure for a wrong
    // password, an unknown, locked or expired account; Failed when PAM itself
    // cannot work. The system's fail delay is switched off, so a wrong
    // password answers as fast as a right one. The password is handed to PAM
    // only through the conversation and never kept.
    static Status Check(const std::string& service, const std::string& user,
                        const SecretText& password);

    // Success when `user` may have tasks started for it without a password:
    // the account stack passes (a password that must be changed does not
    // stop a task) and a session opens, which is closed again at once.
    // LogonFailure with PAM's words in `reason` when refused; Failed when
    // PAM itself cannot work.
    static Status CheckAccount(const std::string& service, const std::string& user,
                               std::string& reason);
};

} // namespace platform
