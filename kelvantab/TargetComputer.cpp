#include "kelvantab/TargetComputer.h"

#include "platform/common/Text.h"
#include "platform/pipes/NamedPipe.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Remote.h"
#include "platform/users/Users.h"
#include "platform/remote/Computer.h"
#include "store/AccountNames.h"
#include "store/ControlClient.h"
#include "kelvantab/OwnSchedule.h"
#include "store/ServiceKeys.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t GroupQueryMaxLength = 400;
constexpr uint32_t EnumerationBatchLength = 1600;
constexpr uint32_t NotifyBufferSize = 80;
const char16_t AdministratorsGroup[] = u"Administrators";
// The accounts the editor lists, and the service builds its list from.
constexpr uint32_t AccountFilter =
    platform::FilterNormalAccount | platform::FilterInterdomainTrustAccount;

std::u16string WithoutBackslashes(const std::u16string& name) {
    size_t start = 0;
    while (start < name.size() && name[start] == u'\\')
        ++start;
    return name.substr(start);
}

// Why the registry of `computer` cannot be had, in the system's words and
// the transport's; empty when it can.
std::string ConnectFault(const std::u16string& computer) {
    platform::RegistryKey hive;
    const platform::Status status = platform::RegistryKey::Connect(computer, hive);
    if (platform::Succeeded(status))
        return std::string();
    std::string text = platform::ToUtf8(platform::FormatStatusText(platform::Code(status)));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const std::string remote = platform::ToUtf8(platform::LastRemoteError());
    return remote.empty() ? text : text + " (" + remote + ")";
}

} // namespace

std::unique_ptr<TargetComputer> TargetComputer::Open(const std::u16string& name) {
    std::unique_ptr<TargetComputer> target(new TargetComputer());
    target->m_name = WithoutBackslashes(name);
    // The registry first: the store's own messages for an unreachable or
    // refusing computer are codes only.
    const std::string fault = ConnectFault(target->m_name);
    if (!fault.empty()) {
        std::fprintf(stderr, "kelvantab: %s: %s\n",
                     target->m_name.empty() ? "this computer"
                                            : platform::ToUtf8(target->m_name).c_str(),
                     fault.c_str());
        return nullptr;
    }
    if (target->m_name.empty() && GetLocalComputerName(target->m_name) != 1)
        return nullptr;
    if (IsServiceInstalled(target->m_name) != 1)
        return nullptr;
    platform::ClearLastRemoteError();
    if (!target->IsAdministrator()) {
        // A question that got no answer is no refusal.
        if (const std::string why = platform::ToUtf8(platform::LastRemoteError()); !why.empty()) {
            std::fprintf(stderr, "kelvantab: %s: %s\n", platform::ToUtf8(target->m_name).c_str(),
                         why.c_str());
            return nullptr;
        }
        std::fprintf(stderr,
                     "kelvantab: you must be a member of the Administrators group of %s to "
                     "change its schedule\n",
                     platform::ToUtf8(target->m_name).c_str());
        return nullptr;
    }
    target->LoadAccounts();
    // A schedule read short is not the schedule: listing it would show
    // fewer entries, and a change planned on it would undo the rest. The
    // store has said why.
    for (const auto& account : target->m_accounts) {
        if (!platform::Succeeded(account->ReadFailure))
            return nullptr;
    }
    return target;
}

std::unique_ptr<TargetComputer> TargetComputer::OpenOwn() {
    std::unique_ptr<TargetComputer> target(new TargetComputer());
    target->m_own = true;
    target->m_name = platform::LocalComputerName();
    ControlRequest request;
    request.kind = ControlKind::SelfList;
    ControlReply reply;
    if (!AskOwnSchedule(target->m_name, request, reply))
        return nullptr;
    auto account = std::make_unique<CTabEntry>();
    account->AccountName = reply.account;
    account->AccountNumber = 1;
    account->Allowed = 1;
    account->Listed = reply.entries.empty() ? 0 : 1;
    for (const SelfEntry& e : reply.entries)
        account->EntryList.push_back(EntryFromOwn(e));
    target->m_accounts.push_back(std::move(account));
    target->m_normalCount = 1;
    return target;
}

bool TargetComputer::CallerIsAdministrator(const std::u16string& name) {
    TargetComputer target;
    target.m_name = WithoutBackslashes(name);
    if (target.m_name.empty())
        target.m_name = platform::LocalComputerName();
    return target.IsAdministrator();
}

// The caller is matched by account name as the target computer knows it:
// for a remote computer that is the account the transport logs on as.
bool TargetComputer::IsAdministrator() const {
    const std::u16string server = u"\\\\" + m_name;
    std::u16string user;
    if (!platform::Succeeded(platform::GetUserNameOn(server, user)))
        return false;
    std::vector<std::u16string> members;
    if (platform::Succeeded(platform::GetLocalGroupMembers(server, AdministratorsGroup,
                                                           GroupQueryMaxLength, members)) &&
        std::find(members.begin(), members.end(), user) != members.end())
        return true;
    members.clear();
    return platform::Succeeded(platform::GetGroupUsers(server, AdministratorsGroup,
                                                       GroupQueryMaxLength, members)) &&
           std::find(members.begin(), members.end(), user) != members.end();
}

void TargetComputer::LoadAccounts() {
    const std::u16string server = u"\\\\" + m_name;
    // The normal accounts first, so that they keep the numbers the editor
    // gives them; then every other one, which may hold entries as well.
    std::vector<platform::UserInfo10> users;
    size_t normal = 0;
    for (const uint32_t filter : {AccountFilter, platform::FilterSystemAccount}) {
        uint32_t resume = 0;
        for (;;) {
            std::vector<platform::UserInfo10> batch;
            uint32_t total = 0;
            const platform::Status status = platform::EnumerateUsers(
                server, 10, filter, EnumerationBatchLength, batch, total, resume);
            if (status != platform::Status::Success && status != platform::Status::MoreData)
                break;
            users.insert(users.end(), batch.begin(), batch.end());
            if (status == platform::Status::Success || batch.empty())
                break;
        }
        if (filter == AccountFilter)
            normal = users.size();
    }
    // As the editor and the service see them: a pair that differs only in
    // letter case shares one schedule in the registry.
    std::vector<std::u16string> names;
    for (const platform::UserInfo10& user : users)
        names.push_back(user.name);
    const std::vector<std::u16string> twins = CaseTwins(names);
    uint32_t number = 0;
    for (const platform::UserInfo10& user : users) {
        auto account = std::make_unique<CTabEntry>();
        account->CaseTwin = twins[number];
        account->InitAccount(user.name, user.fullName, ++number, m_name);
        m_accounts.push_back(std::move(account));
    }
    m_normalCount = normal;
}

bool TargetComputer::IsShown(const CTabEntry& account) const {
    return account.AccountNumber <= m_normalCount || account.Allowed != 0 || account.Listed != 0;
}

CTabEntry* TargetComputer::FindAccount(const std::u16string& name) const {
    for (const auto& account : m_accounts) {
        if (account->AccountName == name)
            return account.get();
    }
    return nullptr;
}

bool TargetComputer::Notify() const {
    // The service took the change itself and reloads on its own.
    if (m_own)
        return true;
    // The path names the computer, also this one, as the editor's does.
    const std::u16string path = u"\\\\" + m_name + u"\\pipe\\" + ServiceName;
    uint8_t request[NotifyBufferSize] = {};
    uint8_t reply[NotifyBufferSize] = {};
    uint32_t bytesRead = 0;
    const platform::Status status =
        platform::CallNamedPipe(path, request, sizeof request, reply, sizeof reply, bytesRead, 0);
    // The service answers with more than the editor's 80 bytes.
    return status == platform::Status::Success || status == platform::Status::MoreData;
}
