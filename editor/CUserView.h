#pragma once

#include "editor/CommandContext.h"
#include "editor/CommandTarget.h"
#include "editor/ServiceState.h"

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AccountCommands;
class AccountTreeModel;
class BackgroundCall;
class BackgroundStateQuery;
class CCronEntry;
class CKelveditDoc;
class CTabEntry;
class CUserTreeCtrl;
class CommandFamily;
class ComputerCommands;
class EntryCommands;
class NetworkBrowser;
class QLabel;
class QStandardItem;
class QTimer;
class RunCommands;
class ServiceCommands;
class UndoCommands;

// The editor's only view: a one-line status line naming the computer and the
// service's state, and below it the tree of the computer's accounts and
// their entries. The view shows and selects; the commands live in their
// families (EntryCommands, AccountCommands, ServiceCommands, RunCommands,
// ComputerCommands, UndoCommands), which it routes to.
class CUserView : public QWidget, public CommandTarget, public CommandContext {
    Q_OBJECT
public:
    static constexpr int StatusLineHeight = 20;

    // Runs the creation sequence: fonts, the service state, the status line,
    // the tree with its images, the tree's nodes, the event-logging flag.
    explicit CUserView(CKelveditDoc& doc, QWidget* parent = nullptr);
    ~CUserView() override;

    void BuildTree();
    void ShowServiceState(ServiceState state) override;
    // The image index of the selected node, -1 when none is selected.
    int SelectedImage() const;
    CCronEntry* FindEntry(uint32_t key) const override;

    CKelveditDoc& Document() const override { return m_doc; }
    QWidget* Owner() override { return this; }
    CUserTreeCtrl* Tree() const override { return m_tree; }
    AccountTreeModel* Model() const override { return m_model; }
    QLabel* StatusLine() const { return m_statusLine; }
    CCronEntry* CopySlot() const override { return m_copySlot; }
    void SetCopySlot(CCronEntry* entry) override { m_copySlot = entry; }
    // The network "Select Computer..." browses: the platform's unless set.
    void SetNetworkBrowser(std::shared_ptr<NetworkBrowser> network);

    EntryCommands& Entries() const { return *m_entries; }
    ComputerCommands& Computers() const { return *m_computers; }

    // Routes to the family that has the command; the entry and account
    // commands run recorded for undo.
    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;

    // How often the service's state is read again while the window is
    // active and no dialog is up (3 s unless set).
    void SetServiceStatePollInterval(int milliseconds);
    // How often the accounts and entries are looked at for changes made
    // elsewhere (30 s unless set; 0 never).
    void SetAccountPollInterval(int milliseconds);

    // After the document has connected to another computer: the tree and
    // the status line are built again for it.
    void RebuildForNewComputer() override;

    // The selection, for the command families.
    QStandardItem* SelectedNode() const;
    uint32_t SelectedKey() const override;
    // The node the entry and account commands act on: the selected node,
    // or the entry of a selected schedule line.
    QStandardItem* CommandNode() const override;
    QStandardItem* AccountNode(const CTabEntry& account) const override;
    // The account of the entry the entry commands act on, with the entry;
    // null (and `entry` too) when they act on none.
    const CTabEntry* CommandEntry(const CCronEntry*& entry) const override;

    // Shows the account's entries afresh from its record, keeping which
    // entries are expanded; selects the node of `selectEntry` when not 0,
    // else what was selected (by its account, entry and line). The
    // account's node ends expanded.
    void ShowAccountEntries(CTabEntry& account, uint32_t selectEntry) override;
    // Reads the account again and rebuilds its nodes, selecting the node of
    // `entryNumber` when there is one, else the account's.
    void ReloadAccount(const std::u16string& accountName, uint32_t entryNumber) override;
    // Reads every account of the computer again and shows them, keeping the
    // selection, the expanded nodes and the scroll position.
    void ReloadAllAccounts() override;
    // Reads, in the background, the shown computer's clock (until its
    // service has told it) and then the last run of each of its entries
    // for the tooltips.
    void ReadRunsAndClock() override;

    void ReportMissingAccount(const char16_t* code) override;
    // The computer did not answer within the editor's bound.
    void ReportNoAnswer(platform::Status why) override;

signals:
    void SelectionChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void InsertAccountEntries(QStandardItem* accountNode, const CTabEntry& account);

    void LayoutChildren();
    void PollServiceState();
    void PollAccounts();
    void ReadLastRuns();
    void OnPolledState(const std::u16string& computer, uint64_t generation, ServiceState state);

    CKelveditDoc& m_doc;
    QLabel* m_statusLine;                    // control 1124
    CUserTreeCtrl* m_tree;                   // control 1125
    AccountTreeModel* m_model;               // the nodes and their seven images
    QFont m_boldFont;                        // the status line's
    QFont m_normalFont;                      // the tree's
    CCronEntry* m_copySlot = nullptr;        // the live entry "Copy" remembered, or none
    QTimer* m_pollTimer = nullptr;           // reads the service's state again
    BackgroundStateQuery* m_poll = nullptr;  // the background read of the state
    uint64_t m_stateGeneration = 0;          // moves on with every state stored
    BackgroundCall* m_lastRuns = nullptr;    // the background reads of the last runs
    uint64_t m_lastRunsGeneration = 0;       // moves on with every read of them
    QTimer* m_accountTimer = nullptr;        // looks for changes made elsewhere
    BackgroundCall* m_accountPoll = nullptr; // the background look
    bool m_accountPollRunning = false;
    uint64_t m_accountsSeen = 0;       // the registry's fingerprint as last shown
    uint64_t m_accountsGeneration = 0; // moves on with every reload

    std::unique_ptr<EntryCommands> m_entries;
    std::unique_ptr<AccountCommands> m_accounts;
    std::unique_ptr<ServiceCommands> m_service;
    std::unique_ptr<RunCommands> m_runs;
    std::unique_ptr<ComputerCommands> m_computers;
    std::unique_ptr<UndoCommands> m_undo;
    std::vector<CommandFamily*> m_families; // in the order they are asked
};
