// Logons: the password of a passwd account checked through PAM.
#include "platform/common/Text.h"
#include "platform/process/LaunchScope.h"
#include "platform/process/PamLogon.h"
#include "platform/process/Process.h"
#include "platform/process/SecretText.h"
#include "platform/remote/Computer.h"
#include "platform/security/PasswdDatabase.h"

#include <unistd.h>

namespace platform {

namespace {

// Logon types the platform defines for LogonUser: interactive, network,
// batch, service, unlock, network with clear text, new credentials.
bool IsKnownLogonType(uint32_t type) {
    return type >= 2 && type <= 9 && type != 6;
}

} // namespace

Status LogonUser(const std::u16string& user, const std::u16string& domain,
                 const std::u16string& password, uint32_t logonType, uint32_t provider,
                 std::unique_ptr<LogonToken>& token) {
    if (!IsKnownLogonType(logonType) || provider != LogonProviderDefault) {
        return Fail(Status::InvalidParameter);
    }
    // Only this computer's accounts can log on here: empty, "." or its name.
    if (!domain.empty() && domain != u"." && !EqualsNoCase(domain, LocalComputerName())) {
        return Fail(Status::LogonFailure);
    }
    PasswdEntry account;
    if (user.empty() || user.find(u'\0') != std::u16string::npos ||
        !Succeeded(PasswdDatabase::FindUserIgnoringCase(ToUtf8(user), account))) {
        return Fail(Status::LogonFailure);
    }
    const SecretText secret(password);
    const Status checked = PamLogon::Check(PamLogon::ServiceName(), account.name, secret);
    if (!Succeeded(checked)) {
        return Fail(checked);
    }
    auto result = std::make_unique<LogonToken>();
    result->uid = account.uid;
    result->gid = account.gid;
    result->userName = account.name;
    token = std::move(result);
    return Status::Success;
}

namespace {

PasswordlessVerdict CheckWithoutPassword(const std::u16string& user) {
    PasswordlessVerdict verdict;
    PasswdEntry account;
    if (user.empty() || user.find(u'\0') != std::u16string::npos ||
        !Succeeded(PasswdDatabase::FindUserIgnoringCase(ToUtf8(user), account))) {
        verdict.status = Status::NoSuchUser;
        verdict.reason = "no such account";
        return verdict;
    }
    verdict.status = PamLogon::CheckAccount(PamLogon::ServiceName(), account.name, verdict.reason);
    verdict.uid = account.uid;
    verdict.gid = account.gid;
    verdict.userName = account.name;
    return verdict;
}

} // namespace

Status LogonUserWithoutPassword(const std::u16string& user, std::unique_ptr<LogonToken>& token,
                                std::string& reason) {
    // Only a process that could become the account anyway may skip its
    // password.
    if (geteuid() != 0) {
        reason = "only root starts tasks as another account without its password";
        return Fail(Status::AccessDenied);
    }
    // Within a launch scope PAM is asked once per account: the many tasks
    // of one account due at one minute cost one check.
    LaunchScope* scope = LaunchScope::Current();
    PasswordlessVerdict verdict;
    if (scope != nullptr) {
        const auto [place, added] = scope->passwordless.try_emplace(user);
        if (added) {
            place->second = CheckWithoutPassword(user);
        }
        verdict = place->second;
    } else {
        verdict = CheckWithoutPassword(user);
    }
    if (!Succeeded(verdict.status)) {
        reason = verdict.reason;
        return Fail(verdict.status);
    }
    auto result = std::make_unique<LogonToken>();
    result->uid = verdict.uid;
    result->gid = verdict.gid;
    result->userName = verdict.userName;
    token = std::move(result);
    return Status::Success;
}

} // namespace platform
