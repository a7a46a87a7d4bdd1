#pragma once

#include "platform/security/PasswdDatabase.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Settings as (NAME, value), in file order.
using TaskSettingList = std::vector<std::pair<std::string, std::string>>;

// A run of process starts that belong together, such as the tasks one
// minute makes due. While a scope is open on a thread, the detached starts
// of that thread read the task_env settings and the caller's own account
// once, at the first start that needs them, instead of once per process: a
// thousand starts would otherwise read platform.conf, the group database
// and the account database a thousand times each. Everything else is read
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

private:
    bool m_outermost = false;
};

} // namespace platform
