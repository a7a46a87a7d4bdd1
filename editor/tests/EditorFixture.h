#pragma once

#include "editor/AccountEnumeration.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBox.h"
#include "store/tests/support/ComputerFixture.h"

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The editor's texts that several groups of tests expect.
inline constexpr char16_t NotifyFailedText[] =
    u"Unable to notify kelvand of your changes.\n"
    u"They are in the registry, but the service has not been told.";
inline constexpr char16_t EmptyNameText[] =
    u"Enter the name of a computer in the 'Computer' box,\nor select one in the tree.";

class CKelveditApp;
class CKelveditDoc;
class CMainFrame;
class CUserView;
class QProcess;
class QProcessEnvironment;
class QStandardItem;
class QTreeWidget;
class QWidget;

// A computer of its own for each test (see ComputerFixture) with the
// password key as the installer leaves it, a list of accounts the editor's
// document enumerates, and a recorder that answers every message box.
class EditorFixture : public ComputerFixture {
public:
    // Calls `act` with the next modal dialog once it is showing.
    static void OnNextModal(std::function<void(QWidget*)> act);

protected:
    static constexpr char16_t Computer[] = u"EDITORTEST";

    EditorFixture();
    ~EditorFixture() override;
    void SetUp() override;
    void TearDown() override;

    // The accounts the document sees, in enumeration order.
    void SetAccounts(const std::vector<std::u16string>& names);
    AccountEnumerator Enumerator() const;

    // Names `computer` in this computer's network map with a root that does
    // not exist, so that connecting to it fails at once, with no name lookup.
    void MapUnreachableComputer(const std::string& computer) const;

    // Runs platformd for the computer of `root` until StopManager, which
    // shuts it down as the computer would (its services stop first); with
    // `environment`, platformd and its services have that one.
    static void StartManager(QProcess& manager, const std::string& root,
                             const QProcessEnvironment* environment = nullptr);

    // A second computer `name` on this machine: a root of its own in a new
    // temporary folder, whose path goes to `root`. This computer's root
    // stays the one in use.
    void MakeSecondRoot(const char16_t* name, std::string& root) const;
    // The service's keys on `computer` as setup leaves them, the service
    // not running.
    static void WriteServiceKeys(const std::u16string& computer);
    static void StopManager(QProcess& manager);

    // Starts the editor as the program does; the test fails when it does not.
    void StartEditor(bool userChoseStyle = false);
    CKelveditApp& App() const { return *m_app; }
    CMainFrame& Frame() const;
    CUserView& View() const;
    CKelveditDoc& Doc() const;

    // Registry helpers below HKEY_LOCAL_MACHINE of the test computer.
    uint32_t ValueDword(const std::u16string& path, const std::u16string& name) const;
    std::u16string ValueText(const std::u16string& path, const std::u16string& name) const;
    // An entry as the store writes it: day 1, Mon Wed Fri, Jan and Dec,
    // hours 0 and 12, minute 5.
    void WriteTestEntry(const std::u16string& account, uint32_t number,
                        const std::u16string& command, uint32_t enabled = 1);
    void AllowInRegistry(const std::u16string& account);
    // Accounts alice (allowed, entries 1 "/bin/first" enabled and 2
    // "/bin/second" disabled) and bob (not allowed, no entries).
    void WriteAliceAndBob();

    // Tree helpers.
    QStandardItem* RootNode() const;
    QStandardItem* AccountNode(const QString& name) const;
    QStandardItem* EntryNode(const QString& account, int index) const;
    void Select(QStandardItem* node);
    // Runs a command through the frame, as a menu item would.
    bool Run(int command);

    std::vector<std::u16string> TakeMessages();

    std::vector<std::u16string> m_accounts;
    std::unique_ptr<platform::MessageRecorder> m_messages;
    std::unique_ptr<CKelveditApp> m_app;
};

std::string Utf8(const std::u16string& text);
// The Select Computer dialog's tree, one line per item, indented by level:
// text [image, data].
std::vector<std::string> DescribeNetworkTree(QTreeWidget* tree);
