/*
 * Creates real groups and accounts on the machine with the system's own tools and deletes them
 * again in the destructors. Create gives null when a step fails, and the half-built object then
 * cleans up through its destructor. An account whose primary group is a TestGroup has to go before
 * that group, because groupdel refuses a group that is still some user's primary one.
 */
#include "TestAccount.h"

#include "SystemTool.h"

#include <grp.h>
#include <pwd.h>

namespace securitytest {

std::unique_ptr<TestGroup> TestGroup::Create() {
    auto group = std::unique_ptr<TestGroup>(new TestGroup());
    // Set before groupadd runs, because the destructor hands this name to groupdel.
    group->m_name = UniqueName("kvg");
    if (RunSystemTool({"groupadd", group->m_name}) != 0) {
        return nullptr;
    }
    const struct group* entry = getgrnam(group->m_name.c_str());
    if (entry == nullptr) {
        return nullptr;
    }
    group->m_gid = entry->gr_gid;
    return group;
}

TestGroup::~TestGroup() {
    RunSystemTool({"groupdel", m_name});
}

std::unique_ptr<TestAccount> TestAccount::Create(const TestAccountOptions& options) {
    auto account = std::unique_ptr<TestAccount>(new TestAccount());
    account->m_name = UniqueName("kvu");
    account->m_password = RandomPassword();
    std::vector<std::string> argv = {"useradd", "-M", "-s", "/bin/sh"};
    if (options.primaryGroup.empty()) {
        // Keeps useradd from making a group named after the user.
        argv.push_back("-N");
    } else {
        argv.insert(argv.end(), {"-g", options.primaryGroup});
    }
    if (!options.supplementaryGroups.empty()) {
        std::string list;
        for (const auto& g : options.supplementaryGroups) {
            // Groups "a" and "b" become "a,b", the form -G takes.
            list += (list.empty() ? "" : ",") + g;
        }
        argv.insert(argv.end(), {"-G", list});
    }
    if (!options.gecos.empty()) {
        argv.insert(argv.end(), {"-c", options.gecos});
    }
    argv.push_back(account->m_name);
    if (RunSystemTool(argv) != 0) {
        return nullptr;
    }
    // From here the destructor removes the account, whatever fails next.
    const passwd* entry = getpwnam(account->m_name.c_str());
    if (entry == nullptr ||
        RunSystemTool({"chpasswd"}, account->m_name + ":" + account->m_password + "\n") != 0) {
        return nullptr;
    }
    // The entry lies in the C library's static storage, so the ids are copied out.
    account->m_uid = entry->pw_uid;
    account->m_gid = entry->pw_gid;
    return account;
}

TestAccount::~TestAccount() {
    RunSystemTool({"userdel", m_name});
}

} // namespace securitytest
