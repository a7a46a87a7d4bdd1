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

    // Switches to another computer: 1 success, 0 failure. After a failure
    // the document names the new computer and holds no accounts.
    int Connect(const std::u16string& computer);
    int CheckAdministrator();
    void LoadAccounts();
    // Empties the account list; `leftoverCode` is the message shown when
    // records remain ("DC0001" when destroyed, "DC0002" from Connect).
    void ClearAccounts(const char16_t* leftoverCode);
    // Offers to notify the service of unsent changes. Always 1: the close
    // goes ahead.
    int ConfirmClose();

    // The class library's document hooks.
    bool OnNewDocument();
    bool OnSaveDocument();

    const std::u16string& ComputerName() const { return m_computerName; }
    TabEntryList& Accounts() { return m_accounts; }
    const TabEntryList& Accounts() const { return m_accounts; }
    ServiceState GetServiceState() const { return m_serviceState; }
    void SetServiceState(ServiceState state) { m_serviceState = state; }
    int EventLoggingFlag() const { return m_eventLogging; }
    void SetEventLoggingFlag(int flag) { m_eventLogging = flag; }
    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true) { m_modified = modified; }
    QString Title() const { return m_title; }
    void SetTitle(const QString& title);

signals:
    void TitleChanged(const QString& title);

private:
    explicit CKelveditDoc(AccountEnumerator enumerator);
    std::u16string ServerName() const;

    AccountEnumerator m_enumerator;
    std::u16string m_computerName = u"NULL"; // without leading backslashes
    TabEntryList m_accounts;                 // in enumeration order
    ServiceState m_serviceState = StateUnavailable;
    int m_eventLogging = 0;
    bool m_modified = false;
    QString m_title;
};
