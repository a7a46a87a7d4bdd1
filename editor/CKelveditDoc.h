#pragma once

#include "editor/AccountEnumeration.h"
#include "editor/ServiceState.h"
#include "store/TabEntry.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>

// The editor's one document: one target computer, its accounts with their
// entries as read from the service's registry tree, the last known state of
// the service there, its event-logging flag, and a modified flag that means
// "written to the registry, but the service has not been told yet".
class CKelveditDoc : public QObject {
    Q_OBJECT
public:
    // Runs the start-up sequence on the local computer. Null when the
    // service is not installed or the user fails the administrator check;
    // the failing step has shown its message and the program ends with
    // exit status 1.
    static std::unique_ptr<CKelveditDoc>
    Create(AccountEnumerator enumerator = EnumerateAllAccounts);
    ~CKelveditDoc() override;

    // Switches to another computer: 1 success, 0 failure. The computer is
    // checked before anything changes, so after a failure the document
    // still names the computer it had and holds its accounts.
    int Connect(const std::u16string& computer);
    int CheckAdministrator();
    int CheckAdministratorOn(const std::u16string& computer);
    void LoadAccounts();
    // Empties the account list; `leftoverCode` is the message shown when
    // records remain ("DC0001" when destroyed, "DC0002" from Connect).
    void ClearAccounts(const char16_t* leftoverCode);
    // Offers to notify the service of unsent changes. Always 1: the close
    // goes ahead.
    int ConfirmClose();
    // Tells the service to reload and clears the modified flag. When the
    // service cannot be reached, says so with the reason (a box owned by
    // `owner`, or by none), keeps the flag and reads the service's state
    // again. True when the service was told.
    bool NotifyOfChanges(void* owner);
    void ReportNotifyFailure(platform::Status status, void* owner);
    // Reads the service's state on the computer again and stores it.
    ServiceState RefreshServiceState(platform::Status* why = nullptr);

    // The class library's document hooks.
    bool OnNewDocument();
    bool OnSaveDocument();

    const std::u16string& ComputerName() const { return m_computerName; }
    TabEntryList& Accounts() { return m_accounts; }
    const TabEntryList& Accounts() const { return m_accounts; }
    ServiceState GetServiceState() const { return m_serviceState; }
    // Stores the state; the view shows each state stored.
    void SetServiceState(ServiceState state);
    int EventLoggingFlag() const { return m_eventLogging; }
    void SetEventLoggingFlag(int flag) { m_eventLogging = flag; }
    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true) { m_modified = modified; }
    QString Title() const { return m_title; }
    void SetTitle(const QString& title);

signals:
    void TitleChanged(const QString& title);
    void ServiceStateChanged(ServiceState state);

private:
    explicit CKelveditDoc(AccountEnumerator enumerator);
    std::u16string ServerName() const;
    // Ends the session to `computer` when the document does not show it:
    // each session holds an ssh connection and a bridge on the far side.
    void CloseSessionUnlessShown(const std::u16string& computer) const;

    AccountEnumerator m_enumerator;
    std::u16string m_computerName = u"NULL"; // without leading backslashes
    TabEntryList m_accounts;                 // in enumeration order
    ServiceState m_serviceState = StateUnavailable;
    int m_eventLogging = 0;
    bool m_modified = false;
    QString m_title;
};
