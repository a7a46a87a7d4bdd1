#pragma once

#include "platform/common/Status.h"
#include "platform/security/PasswdDatabase.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Settings as (NAME, value), in file order.
using TaskSettingList = std::vector<std::pair<std::string, std::string>>;

// What a logon without a password found for an account: the account and
// the verdict of PAM's account and session stages.
struct PasswordlessVerdict {
    Status status = Status::Success;
    std::string reason; // PAM's words when refused
    uint32_t uid = 0;
    uint32_t gid = 0;
    std::string userName;
};

// A run of process starts that belong together, such as the tasks one
// minute makes due. While a scope is open on a thread, the detached starts
// of that thread read the task_env settings and the caller's own account
// once, at the first start that needs them, instead of once per process: a
// thousand starts would otherwise read platform.conf, the group database
// and the account database a thousand times each; so is the verdict of a
// logon without a password, once per account. Everything else is read
// per start as before, and outside a scope nothing is kept. Scopes do not
// nest: an inner one leaves the outer one's readings in use.
class LaunchScope {
public:
    LaunchScope();
    ~LaunchScope();
    LaunchScope(const LaunchScope&) = delete;
    LaunchScope& operator=(const LaunchScope&) = delete;

    // The scope open on this thread, or null.
    static LaunchScope* Current();

    // The task_env lines of platform.conf that may reach a task.
    std::optional<TaskSettingList> taskSettings;
    // The account this process runs as, once it was found.
    std::optional<PasswdEntry> self;
    // LogonUserWithoutPassword's verdicts, by the account name asked for.
    std::map<std::u16string, PasswordlessVerdict> passwordless;

private:
    bool m_outermost = false;
};

} // namespace platform
