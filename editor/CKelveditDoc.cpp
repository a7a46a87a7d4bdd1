#include "editor/CKelveditDoc.h"

#include "editor/FailureReport.h"
#include "editor/Resources.h"
#include "platform/registry/Registry.h"
#include "platform/remote/Computer.h"
#include "platform/remote/Remote.h"
#include "platform/security/AdministratorGroups.h"
#include "platform/ui/MessageBox.h"
#include "platform/users/Users.h"
#include "store/AccountNames.h"
#include "store/ServiceKeys.h"

#include <algorithm>

namespace {

constexpr uint32_t GroupQueryMaxLength = 400;
const char16_t AdministratorsGroup[] = u"Administrators";

bool IsMember(const std::vector<std::u16string>& members, const std::u16string& user) {
    return std::find(members.begin(), members.end(), user) != members.end();
}

// The document's boxes have no owner window.
platform::MessageAnswer
ShowDocumentMessage(const std::u16string& text, platform::MessageIcon icon,
                    platform::MessageButtons buttons = platform::MessageButtons::Ok) {
    return platform::ShowMessage(text, u"kelvedit", icon, buttons, nullptr);
}

const char16_t AdministratorsText[] = u"You must be a member of the Administrators group\n"
                                      u"to run kelvedit2.  Please contact your network\n"
                                      u"administrator for more information...\n";

// Who the administrators of this computer are, so that the user knows which
// group to ask for.
std::u16string LocalAdministratorsLine() {
    std::string groups;
    for (const std::string& name : platform::AdministratorGroups::Names()) {
        groups += (groups.empty() ? "" : ", ") + name;
    }
    std::u16string line = u"\nAdministrators of this computer: root";
    if (!groups.empty()) {
        line += u" and the members of the groups " + std::u16string(groups.begin(), groups.end()) +
                u".";
    }
    return line;
}

void ShowAdministratorsMessage(const std::u16string& computer) {
    std::u16string text = AdministratorsText;
    if (platform::IsLocalComputer(computer)) {
        text += LocalAdministratorsLine();
    }
    ShowDocumentMessage(text, platform::MessageIcon::Exclamation);
}

} // namespace

CKelveditDoc::CKelveditDoc(AccountEnumerator enumerator) : m_enumerator(std::move(enumerator)) {}

std::unique_ptr<CKelveditDoc> CKelveditDoc::Create(AccountEnumerator enumerator) {
    std::unique_ptr<CKelveditDoc> doc(new CKelveditDoc(std::move(enumerator)));
    // The registry refuses whoever is not an administrator; every check
    // below would fail with a code that hides that one cause.
    platform::RegistryKey hive;
    if (platform::RegistryKey::Connect(u"", hive) == platform::Status::AccessDenied) {
        ShowAdministratorsMessage(u"");
        return nullptr;
    }
    hive.Close();
    std::u16string localName;
    if (GetLocalComputerName(localName) == 1) {
        doc->m_computerName = localName;
        doc->SetTitle(QString::fromStdU16String(localName));
    }
    // With the name unread the document still names "NULL", which no
    // connection reaches, so the next check fails with its own message.
    if (IsServiceInstalled(doc->m_computerName) != 1) {
        return nullptr;
    }
    if (doc->CheckAdministrator() != 1) {
        return nullptr;
    }
    doc->LoadAccounts();
    return doc;
}

CKelveditDoc::~CKelveditDoc() {
    ClearAccounts(u"DC0001");
}

std::u16string CKelveditDoc::ServerName() const {
    return u"\\\\" + m_computerName;
}

int CKelveditDoc::Connect(const std::u16string& computer) {
    // The checks come first, so that a computer that fails them leaves the
    // document on the computer it had, with its accounts.
    if (IsServiceInstalled(computer) != 1 || CheckAdministratorOn(computer) != 1) {
        CloseSessionUnlessShown(computer);
        return 0;
    }
    const std::u16string previous = m_computerName;
    ClearAccounts(u"DC0002");
    m_computerName = computer;
    SetTitle(QString::fromStdU16String(computer));
    LoadAccounts();
    CloseSessionUnlessShown(previous);
    return 1;
}

void CKelveditDoc::CloseSessionUnlessShown(const std::u16string& computer) const {
    const QString bare = QString::fromStdU16String(platform::BareComputerName(computer));
    const QString shown = QString::fromStdU16String(platform::BareComputerName(m_computerName));
    if (bare.compare(shown, Qt::CaseInsensitive) != 0) {
        platform::CloseRemoteSession(computer);
    }
}

int CKelveditDoc::CheckAdministrator() {
    return CheckAdministratorOn(m_computerName);
}

int CKelveditDoc::CheckAdministratorOn(const std::u16string& computer) {
    std::u16string server = u"\\\\" + computer;
    std::u16string user;
    // The caller is matched by account name as the target computer knows
    // it: for a remote computer that is the account the transport logs on as.
    bool passed = false;
    if (platform::Succeeded(platform::GetUserNameOn(server, user))) {
        std::vector<std::u16string> members;
        if (platform::Succeeded(platform::GetLocalGroupMembers(server, AdministratorsGroup,
                                                               GroupQueryMaxLength, members))) {
            passed = IsMember(members, user);
        }
        if (!passed) {
            members.clear();
            if (platform::Succeeded(platform::GetGroupUsers(server, AdministratorsGroup,
                                                            GroupQueryMaxLength, members))) {
                passed = IsMember(members, user);
            }
        }
    }
    if (!passed) {
        ShowAdministratorsMessage(computer);
        return 0;
    }
    return 1;
}

void CKelveditDoc::LoadAccounts() {
    std::vector<platform::UserInfo10> users;
    // A failed enumeration lists what it read before it failed, which for
    // a failure at the start is nothing; it is not reported.
    m_enumerator(ServerName(), users);
    std::vector<std::u16string> names;
    for (const platform::UserInfo10& user : users) {
        names.push_back(user.name);
    }
    const std::vector<std::u16string> twins = CaseTwins(names);
    uint32_t number = 0;
    for (const platform::UserInfo10& user : users) {
        auto account = std::make_unique<CTabEntry>();
        account->CaseTwin = twins[number];
        account->InitAccount(user.name, user.fullName, ++number, m_computerName);
        m_accounts.push_back(std::move(account));
    }
}

void CKelveditDoc::ClearAccounts(const char16_t* leftoverCode) {
    size_t count = m_accounts.size();
    for (size_t i = 0; i < count && !m_accounts.empty(); ++i) {
        m_accounts.pop_front();
    }
    if (!m_accounts.empty()) {
        ShowDocumentMessage(std::u16string(u"Error Code ") + leftoverCode,
                            platform::MessageIcon::Error);
    }
}

int CKelveditDoc::ConfirmClose() {
    if (!m_modified) {
        return 1;
    }
    if (m_serviceState != StateRunning) {
        ShowDocumentMessage(u"The kelvand service is not RUNNING.\n"
                            u"The changes you have made in this session\n"
                            u"will be recognized the next time the kelvand\n"
                            u"service is started.",
                            platform::MessageIcon::Exclamation);
        return 1;
    }
    platform::MessageAnswer answer =
        ShowDocumentMessage(u"Do you wish to notify kelvand of your changes?",
                            platform::MessageIcon::Question, platform::MessageButtons::YesNo);
    if (answer == platform::MessageAnswer::Yes) {
        NotifyOfChanges(nullptr);
    }
    return 1;
}

bool CKelveditDoc::NotifyOfChanges(void* owner) {
    platform::ClearLastRemoteError();
    const platform::Status status = NotifyService(m_computerName);
    if (platform::Succeeded(status)) {
        m_modified = false;
        return true;
    }
    ReportNotifyFailure(status, owner);
    return false;
}

void CKelveditDoc::ReportNotifyFailure(platform::Status status, void* owner) {
    // The changes stay unsent: the flag says so, and the close prompt with it.
    ReportFailure(u"Unable to notify kelvand of your changes.\n"
                  u"They are in the registry, but the service has not been told.",
                  status, owner);
    RefreshServiceState();
}

ServiceState CKelveditDoc::RefreshServiceState(platform::Status* why) {
    SetServiceState(QueryServiceState(m_computerName, why));
    return m_serviceState;
}

void CKelveditDoc::SetServiceState(ServiceState state) {
    m_serviceState = state;
    emit ServiceStateChanged(state);
}

bool CKelveditDoc::OnNewDocument() {
    m_modified = false;
    SetTitle(QString::fromStdU16String(m_computerName));
    return true;
}

bool CKelveditDoc::OnSaveDocument() {
    // The document has no file form: every change is already in the
    // registry, and notifying the service is "Save Changes".
    return true;
}

void CKelveditDoc::SetTitle(const QString& title) {
    if (title != m_title) {
        m_title = title;
        emit TitleChanged(title);
    }
}
