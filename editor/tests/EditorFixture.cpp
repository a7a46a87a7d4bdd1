/*
 * Builds and takes down the surroundings of an editor test: a computer with its own root, a fixed
 * list of accounts, a message recorder and, on request, the application itself. A test first fills
 * the registry and the account list, then calls StartEditor, and from then on works through the
 * frame, view and document that the application owns. Commands go through the frame, and their
 * effects are read back from the tree, the registry and the recorded messages. Modal dialogs are
 * answered by a timer that has to be armed before the command runs.
 */
#include "EditorFixture.h"

#include "editor/AccountTreeModel.h"
#include "editor/CKelveditApp.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/NetworkTreeFiller.h"
#include "editor/TargetClock.h"
#include "platform/common/Text.h"
#include "platform/root/Root.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QApplication>
#include <QProcess>
#include <QStandardItem>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

std::string Utf8(const std::u16string& text) {
    return platform::ToUtf8(text);
}

std::vector<std::string> DescribeNetworkTree(QTreeWidget* tree) {
    std::vector<std::string> lines;
    // A std::function, because the lambda calls itself and needs a name it can capture by
    // reference. Each level adds two spaces, so a grandchild of a top-level item starts with four.
    std::function<void(QTreeWidgetItem*, int)> add = [&](QTreeWidgetItem* item, int depth) {
        lines.push_back(std::string(depth * 2, ' ') + item->text(0).toStdString() + " [" +
                        std::to_string(NetworkTreeFiller::ItemImage(item)) + "," +
                        std::to_string(NetworkTreeFiller::ItemData(item)) + "]");
        for (int i = 0; i < item->childCount(); ++i) {
            add(item->child(i), depth + 1);
        }
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        add(tree->topLevelItem(i), 0);
    }
    return lines;
}

EditorFixture::EditorFixture() : ComputerFixture("editor-test", Computer) {}
EditorFixture::~EditorFixture() = default;

void EditorFixture::SetUp() {
    ComputerFixture::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so this one has to check
    // before it builds on a computer that is not there.
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_EQ(EnsurePasswordKeyPair(), 0);
    // Created before any editor starts, so messages shown during its start are recorded as well.
    m_messages = std::make_unique<platform::MessageRecorder>();
}

void EditorFixture::TearDown() {
    // The application goes first, while the recorder can still answer a message box and the
    // computer's root still exists. The base class, set up first, is taken down last.
    m_app.reset();
    ForgetTargetClocks();
    m_messages.reset();
    ComputerFixture::TearDown();
}

void EditorFixture::SetAccounts(const std::vector<std::u16string>& names) {
    m_accounts = names;
}

AccountEnumerator EditorFixture::Enumerator() const {
    // The returned function owns a copy of the names, so a later SetAccounts does not reach an
    // enumerator already handed out. It ignores its computer argument and gives the same accounts
    // for each computer, with full names such as "Full alice".
    std::vector<std::u16string> names = m_accounts;
    return [names](const std::u16string&, std::vector<platform::UserInfo10>& accounts) {
        for (const std::u16string& name : names) {
            platform::UserInfo10 info;
            info.name = name;
            info.fullName = u"Full " + name;
            accounts.push_back(info);
        }
        return platform::Status::Success;
    };
}

void EditorFixture::MapUnreachableComputer(const std::string& computer) const {
    std::ofstream(m_root + "/netmap", std::ios::app)
        << "computer " << computer << " local " << m_root << "/no-such-root\n";
}

void EditorFixture::StartManager(QProcess& manager, const std::string& root,
                                 const QProcessEnvironment* environment) {
    // Without an environment of its own the process inherits that of the test.
    if (environment != nullptr) {
        manager.setProcessEnvironment(*environment);
    }
    manager.setProgram(QStringLiteral(KV_BIN_DIR "/platformd"));
    manager.setArguments({QStringLiteral("--root"), QString::fromStdString(root)});
    manager.setStandardOutputFile(QString::fromStdString(root + "/platformd.out"));
    manager.setStandardErrorFile(QString::fromStdString(root + "/platformd.out"));
    manager.start();
    ASSERT_TRUE(manager.waitForStarted(5000));
    // waitForStarted shows only that the process exists. The socket file is the sign that the
    // manager has got far enough to be reached, so callers may connect once this returns.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return std::filesystem::exists(root + "/run/scm.sock"); }, 30000))
        << "platformd did not publish its socket";
}

void EditorFixture::MakeSecondRoot(const char16_t* name, std::string& root) const {
    root = testsupport::MakeTestFolder("editor-second");
    ASSERT_FALSE(root.empty());
    ASSERT_TRUE(platform::Succeeded(platform::Root::Initialise(root, name)));
    // Selects the test's own root again, whichever one Initialise left in use.
    platform::Root::Use(m_root);
}

void EditorFixture::WriteServiceKeys(const std::u16string& computer) {
    platform::RegistryKey hive, key;
    ASSERT_TRUE(platform::Succeeded(platform::RegistryKey::Connect(computer, hive)));
    ASSERT_TRUE(platform::Succeeded(hive.Create(EntriesKey, StoreKeyClass, key)));
    ASSERT_TRUE(platform::Succeeded(hive.Create(AllowKey, StoreKeyClass, key)));
    // The same key object is reused for the three keys, so the service key must be created last:
    // the values below go into whichever key it holds then.
    ASSERT_TRUE(platform::Succeeded(hive.Create(ServiceKey, StoreKeyClass, key)));
    ASSERT_TRUE(platform::Succeeded(key.SetString(u"ImagePath", u"C:\\kelvand2.exe")));
    ASSERT_TRUE(platform::Succeeded(key.SetDword(u"Type", 0x10)));
    ASSERT_TRUE(platform::Succeeded(key.SetDword(u"Start", 3)));
    ASSERT_TRUE(platform::Succeeded(key.SetDword(u"ErrorControl", 1)));
}

void EditorFixture::StopManager(QProcess& manager) {
    // Makes the call harmless for a manager that has already ended or was never started.
    if (manager.state() == QProcess::NotRunning) {
        return;
    }
    // The manager gives its services 20 s to stop; killed before, it would
    // leave them running in the root.
    manager.terminate();
    if (!manager.waitForFinished(30000)) {
        manager.kill();
        // Waits for the killed process to be collected, so the QProcess is not destroyed while it
        // still counts as running.
        manager.waitForFinished(5000);
    }
}

// The application gets the account list as it is at this moment, so SetAccounts must come first.
void EditorFixture::StartEditor(bool userChoseStyle) {
    m_app = std::make_unique<CKelveditApp>(Enumerator(), userChoseStyle);
    ASSERT_TRUE(m_app->InitInstance());
}

// Like View and Doc, this dereferences without a check and is valid only between StartEditor and
// TearDown.
CMainFrame& EditorFixture::Frame() const {
    return *m_app->MainFrame();
}

CUserView& EditorFixture::View() const {
    return *Frame().View();
}

CKelveditDoc& EditorFixture::Doc() const {
    return *m_app->Document();
}

uint32_t EditorFixture::ValueDword(const std::u16string& path, const std::u16string& name) const {
    std::vector<uint8_t> data = ValueBytes(path, name);
    // An ASSERT cannot be used in a function that returns a value, so the size is expected here
    // and tested again below before the bytes are read.
    EXPECT_EQ(data.size(), 4u);
    if (data.size() != 4) {
        return 0xFFFFFFFF;
    }
    // The lowest byte comes first: 02 00 00 00 gives 2. The top byte is cast before the shift,
    // because a value from 0x80 up would not fit a signed int.
    return data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
}

std::u16string EditorFixture::ValueText(const std::u16string& path,
                                        const std::u16string& name) const {
    std::vector<uint8_t> data = ValueBytes(path, name);
    return platform::DecodeRegString(data.data(), static_cast<uint32_t>(data.size()));
}

void EditorFixture::WriteTestEntry(const std::u16string& account, uint32_t number,
                                   const std::u16string& command, uint32_t enabled) {
    // Each array is a bit mask whose lowest bit is the first value. 0x2A sets bits 1, 3 and 5,
    // which are Mon, Wed and Fri when Sunday is bit 0. In hour, 0x10 in the second byte is bit 8 +
    // 4 = 12. In month, 0x08 in the second byte is bit 8 + 3 = 11, December counted from 0.
    const uint8_t dom[4] = {0x01, 0, 0, 0};
    const uint8_t dow[1] = {0x2A};
    const uint8_t hour[3] = {0x01, 0x10, 0};
    const uint8_t minute[8] = {0x20, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t month[2] = {0x01, 0x08};
    ASSERT_EQ(WriteEntry(account, number, command, dom, dow, hour, minute, month, enabled, Computer,
                         0, u"NONE", u"NONE", u"", 0, 2, 0),
              0);
}

void EditorFixture::AllowInRegistry(const std::u16string& account) {
    ASSERT_EQ(AddAllowedAccount(account, Computer), 0);
}

// Must run before StartEditor, which takes the account list with it.
void EditorFixture::WriteAliceAndBob() {
    SetAccounts({u"alice", u"bob"});
    AllowInRegistry(u"alice");
    WriteTestEntry(u"alice", 1, u"/bin/first", 1);
    WriteTestEntry(u"alice", 2, u"/bin/second", 0);
}

QStandardItem* EditorFixture::RootNode() const {
    return View().Model()->item(0);
}

QStandardItem* EditorFixture::AccountNode(const QString& name) const {
    QStandardItem* root = RootNode();
    // Compares the whole text of the node, so an account shown with a warning is found only by
    // name and warning together. A missing root gives null, as a missing account does.
    for (int row = 0; root != nullptr && row < root->rowCount(); ++row) {
        if (root->child(row)->text() == name) {
            return root->child(row);
        }
    }
    return nullptr;
}

QStandardItem* EditorFixture::EntryNode(const QString& account, int index) const {
    QStandardItem* node = AccountNode(account);
    // The index is the position under the account, not the entry number: alice's entry 2 is at
    // index 1, and moves to 0 once entry 1 is deleted.
    return node != nullptr && index < node->rowCount() ? node->child(index) : nullptr;
}

void EditorFixture::Select(QStandardItem* node) {
    View().Tree()->SelectNode(node);
}

bool EditorFixture::Run(int command) {
    return Frame().ExecuteCommand(command);
}

// Call it before the command that opens the dialog: that command does not return until the dialog
// closes, and the timer fires inside the dialog's own event loop.
void EditorFixture::OnNextModal(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(5);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act, ticks] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) {
            // A dialog that never comes must not be answered in a later test.
            if (++*ticks > 2000) {
                timer->stop();
                timer->deleteLater();
                ADD_FAILURE() << "no modal dialog appeared";
            }
            return;
        }
        // Stopped before act runs, since act may process events and another tick would answer the
        // dialog twice. deleteLater is used because the running lambda belongs to the timer's
        // connection and must outlive this call.
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

std::vector<std::u16string> EditorFixture::TakeMessages() {
    // Copies the texts before clearing the recorder, so each call returns only what was shown
    // since the last clearing.
    std::vector<std::u16string> texts = m_messages->Texts();
    m_messages->Clear();
    return texts;
}
