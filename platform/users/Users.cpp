// Users and groups of this computer: the normal passwd accounts, enumerated
// in batches, and the members of groups.
#include "platform/users/Users.h"

#include "platform/common/Text.h"
#include "platform/remote/Computer.h"
#include "platform/security/AdministratorGroups.h"
#include "platform/security/PasswdDatabase.h"
#include "platform/users/LoginDefs.h"
#include "platform/users/RemoteUsers.h"

#include "platform/security/Security.h"

#include <algorithm>
#include <unistd.h>
#include <unordered_set>

namespace platform {

namespace {

constexpr uint32_t kNobodyUid = 65534;
constexpr uint32_t kRecordBytes = 16;
constexpr char16_t kAdministrators[] = u"Administrators";

// Root and the accounts useradd makes for people ("normal"), the others, or
// both, in uid order (names break ties); "nobody" is never a normal one,
// and a name the databases report twice counts once.
std::vector<PasswdEntry> AccountsOf(uint32_t filter) {
    const bool normal = filter == 0 || (filter & FilterNormalAccount) != 0;
    const bool others = (filter & FilterSystemAccount) != 0;
    const LoginDefs defs = LoginDefs::Read();
    std::vector<PasswdEntry> accounts;
    std::unordered_set<std::string> seen;
    for (auto& user : PasswdDatabase::AllUsers()) {
        const bool inRange =
            user.uid == 0 || (user.uid >= defs.UidMin() && user.uid <= defs.UidMax());
        const bool isNormal = inRange && user.uid != kNobodyUid && user.name != "nobody";
        if (isNormal ? !normal : !others) {
            continue;
        }
        if (seen.insert(user.name).second) {
            accounts.push_back(std::move(user));
        }
    }
    std::stable_sort(accounts.begin(), accounts.end(),
                     [](const PasswdEntry& a, const PasswdEntry& b) {
                         return a.uid != b.uid ? a.uid < b.uid : a.name < b.name;
                     });
    return accounts;
}

UserInfo10 InfoFor(const PasswdEntry& account) {
    UserInfo10 info;
    info.name = FromUtf8(account.name);
    info.fullName = FromUtf8(account.gecos.substr(0, account.gecos.find(',')));
    return info;
}

// What a record costs of the caller's preferred length: a fixed part and the
// four texts in UTF-16 with their zeros.
uint64_t RecordSize(const UserInfo10& info) {
    return kRecordBytes + 2 * (info.name.size() + info.comment.size() + info.userComment.size() +
                               info.fullName.size() + 4);
}

} // namespace

Status EnumerateUsers(const std::u16string& server, uint32_t level, uint32_t filter,
                      uint32_t preferredMaxLength, std::vector<UserInfo10>& users,
                      uint32_t& totalEntries, uint32_t& resumeHandle) {
    if (!IsLocalComputer(server)) {
        return EnumerateRemoteUsers(server, level, filter, preferredMaxLength, users, totalEntries,
                                    resumeHandle);
    }
    if (level != 10) {
        return Fail(Status::InvalidParameter);
    }
    // A filter that asks only for trust accounts finds none.
    std::vector<PasswdEntry> accounts;
    if (filter == 0 || (filter & (FilterNormalAccount | FilterSystemAccount)) != 0) {
        accounts = AccountsOf(filter);
    }
    // The resume handle is the uid to continue from, so accounts added or
    // removed between two calls neither repeat nor hide the others.
    size_t next = 0;
    if (resumeHandle != 0) {
        while (next < accounts.size() && accounts[next].uid < resumeHandle) {
            ++next;
        }
    }
    std::vector<UserInfo10> batch;
    const size_t remaining = accounts.size() - next;
    uint64_t used = 0;
    while (next < accounts.size()) {
        // Accounts that share a uid go into one batch, since the handle
        // cannot point between them.
        size_t end = next;
        uint64_t groupSize = 0;
        std::vector<UserInfo10> group;
        while (end < accounts.size() && accounts[end].uid == accounts[next].uid) {
            group.push_back(InfoFor(accounts[end]));
            groupSize += RecordSize(group.back());
            ++end;
        }
        if (!batch.empty() && used + groupSize > preferredMaxLength) {
            break;
        }
        used += groupSize;
        batch.insert(batch.end(), group.begin(), group.end());
        next = end;
    }
    users = std::move(batch);
    totalEntries = static_cast<uint32_t>(remaining);
    if (next < accounts.size()) {
        resumeHandle = accounts[next].uid;
        SetLastError(Code(Status::MoreData));
        return Status::MoreData;
    }
    resumeHandle = 0;
    return Status::Success;
}

Status ListLocalUsers(uint32_t filter, std::vector<UserAccount>& accounts) {
    std::vector<UserAccount> all;
    if (filter == 0 || (filter & (FilterNormalAccount | FilterSystemAccount)) != 0) {
        // A name the database gives twice is the first account of that
        // name, which is also the one a lookup of the name finds.
        for (const PasswdEntry& account : AccountsOf(filter)) {
            all.push_back({InfoFor(account), SidForUid(account.uid)});
        }
    }
    accounts = std::move(all);
    return Status::Success;
}

Status GetLocalGroupMembers(const std::u16string& server, const std::u16string& group,
                            uint32_t preferredMaxLength, std::vector<std::u16string>& members) {
    if (!IsLocalComputer(server)) {
        return GetRemoteGroupMembers(server, group, preferredMaxLength, false, members);
    }
    std::vector<std::string> names;
    if (EqualsNoCase(group, kAdministrators)) {
        names = AdministratorGroups::Members();
    } else {
        GroupEntry entry;
        if (!Succeeded(PasswdDatabase::FindGroup(ToUtf8(group), entry))) {
            return Fail(Status::NoSuchGroup);
        }
        names = PasswdDatabase::MembersOf(entry);
    }
    members.clear();
    for (const auto& name : names) {
        members.push_back(FromUtf8(name));
    }
    return Status::Success;
}

Status GetGroupUsers(const std::u16string& server, const std::u16string& group,
                     uint32_t preferredMaxLength, std::vector<std::u16string>& members) {
    if (!IsLocalComputer(server)) {
        return GetRemoteGroupMembers(server, group, preferredMaxLength, true, members);
    }
    return GetLocalGroupMembers(server, group, preferredMaxLength, members);
}

Status GetCurrentUserName(std::u16string& name) {
    PasswdEntry account;
    if (!Succeeded(PasswdDatabase::FindUid(geteuid(), account))) {
        return Fail(Status::NoSuchUser);
    }
    name = FromUtf8(account.name);
    return Status::Success;
}

Status GetUserNameOn(const std::u16string& server, std::u16string& name) {
    if (!IsLocalComputer(server)) {
        return GetRemoteUserName(server, name);
    }
    return GetCurrentUserName(name);
}

} // namespace platform
