#include "editor/CKelveditDoc.h"

#include "editor/Resources.h"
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

} // namespace

CKelveditDoc::CKelveditDoc(AccountEnumerator enumerator) : m_enumerator(std::move(enumerator)) {}

std::unique_ptr<CKelveditDoc> CKelveditDoc::Create(AccountEnumerator enumerator) {
    std::unique_ptr<CKelveditDoc> doc(new CKelveditDoc(std::move(enumerator)));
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
    ClearAccounts(u"DC0002");
    m_computerName = computer;
    SetTitle(QString::fromStdU16String(computer));
    if (IsServiceInstalled(m_computerName) != 1) {
        return 0;
    }
    if (CheckAdministrator() != 1) {
        return 0;
    }
    LoadAccounts();
    return 1;
}

int CKelveditDoc::CheckAdministrator() {
    std::u16string server = ServerName();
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
        ShowDocumentMessage(u"You must be a member of the Administrators group\n"
                            u"to run kelvedit2.  Please contact your network\n"
                            u"administrator for more information...\n",
                            platform::MessageIcon::Exclamation);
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
                            platform::MessageIcon::None);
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
        NotifyService(m_computerName);
        m_modified = false;
    }
    return 1;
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
