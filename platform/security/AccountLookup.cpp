// Account names and identifiers of this computer: passwd accounts map to
// S-1-22-1-<uid> (root to the local system account), and the Administrators
// alias stands for root and the administrators groups.
#include "platform/common/Text.h"
#include "platform/remote/Computer.h"
#include "platform/remote/SessionPool.h"
#include "platform/security/AdministratorGroups.h"
#include "platform/security/PasswdDatabase.h"
#include "platform/security/Security.h"

namespace platform {

namespace {

constexpr char16_t kAdministrators[] = u"Administrators";
constexpr char16_t kBuiltin[] = u"BUILTIN";

// Another computer's accounts are its own: its bridge looks the name up there.
Status LookupRemoteAccountName(const std::u16string& computer, const std::u16string& account,
                               Sid& sid, std::u16string& domain) {
    // The outputs are filled only after the call has succeeded and the returned identifier has
    // proved well formed, so on failure the caller's sid and domain keep their values.
    remote::Request request;
    request.kind = remote::MessageKind::AccountLookup;
    request.name = account;
    remote::Reply reply;
    const Status s = remote::CallRemote(computer, request, reply);
    if (!Succeeded(s)) {
        return Fail(s);
    }
    if (!IsValidSid(reply.data)) {
        return Fail(Status::InvalidSid);
    }
    sid = std::move(reply.data);
    domain = std::move(reply.computer);
    return Status::Success;
}

} // namespace

Status LookupAccountName(const std::u16string& computer, const std::u16string& account, Sid& sid,
                         std::u16string& domain) {
    if (!IsLocalComputer(computer)) {
        return LookupRemoteAccountName(computer, account, sid, domain);
    }
    std::u16string name = account;
    std::u16string qualifier;
    // The split is at the first backslash: "BUILTIN\Administrators" gives the qualifier "BUILTIN"
    // and the name "Administrators". Without a backslash the qualifier stays empty and the whole
    // text is the name.
    const size_t backslash = account.find(u'\\');
    if (backslash != std::u16string::npos) {
        qualifier = account.substr(0, backslash);
        name = account.substr(backslash + 1);
    }
    const bool builtin = EqualsNoCase(qualifier, kBuiltin);
    if (!qualifier.empty() && !builtin && !IsLocalComputer(qualifier)) {
        return Fail(Status::NoneMapped);
    }
    if (name.empty()) {
        return Fail(Status::NoneMapped);
    }
    PasswdEntry entry;
    // A passwd account wins over the alias, so a user called "administrators" is found first when
    // the name is unqualified. The BUILTIN qualifier skips this step and reaches the alias
    // directly.
    if (!builtin && Succeeded(PasswdDatabase::FindUserIgnoringCase(ToUtf8(name), entry))) {
        sid = SidForUid(entry.uid);
        domain = LocalComputerName();
        return Status::Success;
    }
    if (EqualsNoCase(name, kAdministrators)) {
        sid = AdministratorsSid();
        // The domain becomes BUILTIN even if the caller qualified the name with this computer's
        // name or not at all.
        domain = kBuiltin;
        return Status::Success;
    }
    return Fail(Status::NoneMapped);
}

Status LookupAccountSid(const Sid& sid, std::u16string& account) {
    if (!IsValidSid(sid)) {
        return Fail(Status::InvalidSid);
    }
    // The alias is compared first because it stands for a group and has no passwd entry to be
    // found by uid.
    if (sid == AdministratorsSid()) {
        account = kAdministrators;
        return Status::Success;
    }
    uint32_t uid = 0;
    PasswdEntry entry;
    // An identifier that carries no uid and a uid without a passwd entry end the same way, as
    // NoneMapped. The short circuit keeps FindUid from running with a uid that was not extracted.
    if (!UidForSid(sid, uid) || !Succeeded(PasswdDatabase::FindUid(uid, entry))) {
        return Fail(Status::NoneMapped);
    }
    account = FromUtf8(entry.name);
    return Status::Success;
}

bool IsAdministratorUid(uint32_t uid) {
    return AdministratorGroups::HasMember(uid);
}

} // namespace platform
