#pragma once

#include "editor/CommandTarget.h"
#include "editor/ServiceRequests.h"
#include "editor/ServiceState.h"
#include "editor/UndoHistory.h"

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class AccountTreeModel;
class BackgroundCall;
class BackgroundStateQuery;
class CCronEntry;
class CKelveditDoc;
class CTabEntry;
class CUserTreeCtrl;
class NetworkBrowser;
class QLabel;
class QStandardItem;
class QTimer;

// The editor's only view: a one-line status line naming the computer and the
// service's state, and below it the tree of the computer's accounts and
// their entries. It handles the entry, account and service commands.
class CUserView : public QWidget, public CommandTarget {
    Q_OBJECT
public:
    static constexpr int StatusLineHeight = 20;

    // Runs the creation sequence: fonts, the service state, the status line,
    // the tree with its images, the tree's nodes, the event-logging flag.
    explicit CUserView(CKelveditDoc& doc, QWidget* parent = nullptr);
    ~CUserView() override;

    void BuildTree();
    void ShowServiceState(ServiceState state);
    // The image index of the selected node, -1 when none is selected.
    int SelectedImage() const;
    CCronEntry* FindEntry(uint32_t key) const;

    CKelveditDoc& Document() const { return m_doc; }
    CUserTreeCtrl* Tree() const { return m_tree; }
    AccountTreeModel* Model() const { return m_model; }
    QLabel* StatusLine() const { return m_statusLine; }
    CCronEntry* CopySlot() const { return m_copySlot; }
    // The network "Select Computer..." browses: the platform's unless set.
    void SetNetworkBrowser(std::shared_ptr<NetworkBrowser> network);

    bool OnCommand(int command) override;
    bool OnUpdateCommand(CommandUI& ui) override;

    // The command handlers.
    void OnAddEntry();
    void OnEditEntry();
    void OnDeleteEntry();
    void OnEnableEntry(bool enable);
    void OnCopy();
    void OnPaste();
    void OnAllowAccount(bool allow);
    void OnStartService();
    void OnStopService();
    void OnPauseService();
    void OnSaveChanges();
    void OnLogTaskRuns();
    void OnSelectComputer();
    void OnRefresh();
    void OnUndo();
    void OnRedo();
    void OnRunEntryNow();
    void OnEntryHistory();

    // How often the service's state is read again while the window is
    // active and no dialog is up (3 s unless set).
    void SetServiceStatePollInterval(int milliseconds);

    // After the document has connected to another computer: the tree and
    // the status line are built again for it.
    void RebuildForNewComputer();

signals:
    void SelectionChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    uint32_t SelectedKey() const;
    QStandardItem* SelectedNode() const;
    // The node the entry and account commands act on: the selected node,
    // or the entry of a selected schedule line.
    QStandardItem* CommandNode() const;
    QStandardItem* AccountNode(const CTabEntry& account) const;
    // The account of the entry the entry commands act on, with the entry;
    // null (and `entry` too) when they act on none.
    const CTabEntry* CommandEntry(const CCronEntry*& entry) const;
    void ReportMissingAccount(const char16_t* code);
    // True, after saying why, for an account whose name differs from
    // another's only in letter case, or whose schedule could not be read:
    // nothing may be added to it.
    bool RefuseWriting(const CTabEntry& account);
    void LayoutChildren();
    using ServiceRequestFunction = ServiceState (*)(const std::u16string&, const ShowStateFunction&,
                                                    platform::Status*);
    // Runs a start, stop or pause request; a failed one reads the state again.
    void RunServiceRequest(ServiceRequestFunction request);
    // The computer did not answer within the editor's bound.
    void ReportNoAnswer(platform::Status why);
    void PollServiceState();
    // Reads, in the background, the shown computer's clock (until its
    // service has told it) and then the last run of each of its entries
    // for the tooltips.
    void ReadRunsAndClock();
    void ReadLastRuns();
    void OnPolledState(const std::u16string& computer, uint64_t generation, ServiceState state);

    // Runs a command that may change the account of the selected node and
    // records the change as an undo step.
    void RunRecorded(const std::function<void()>& command);
    // Writes an account back to a snapshot and shows it afresh; `what` names
    // the action in a failure's message.
    bool ApplySnapshot(const AccountSnapshot& snapshot, uint32_t entryNumber,
                       const std::u16string& what);
    // Reads the account again and rebuilds its nodes, selecting the node of
    // `entryNumber` when there is one, else the account's.
    void ReloadAccount(const std::u16string& accountName, uint32_t entryNumber);

    CKelveditDoc& m_doc;
    QLabel* m_statusLine;                      // control 1124
    CUserTreeCtrl* m_tree;                     // control 1125
    AccountTreeModel* m_model;                 // the nodes and their seven images
    QFont m_boldFont;                          // the status line's
    QFont m_normalFont;                        // the tree's
    CCronEntry* m_copySlot = nullptr;          // the live entry "Copy" remembered, or none
    std::shared_ptr<NetworkBrowser> m_network; // what the select-computer dialog browses
    QTimer* m_pollTimer = nullptr;             // reads the service's state again
    BackgroundStateQuery* m_poll = nullptr;    // the background read of the state
    uint64_t m_stateGeneration = 0;            // moves on with every state stored
    BackgroundCall* m_lastRuns = nullptr;      // the background reads of the last runs
    uint64_t m_lastRunsGeneration = 0;         // moves on with every read of them
    UndoHistory m_history;                     // the entry and account commands' changes
};
