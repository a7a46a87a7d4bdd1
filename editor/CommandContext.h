#pragma once

#include "editor/ServiceState.h"
#include "platform/common/Status.h"

#include <cstdint>
#include <string>

class AccountTreeModel;
class CCronEntry;
class CKelveditDoc;
class CTabEntry;
class CUserTreeCtrl;
class QStandardItem;
class QWidget;

// What the command families need of the view: the document, the selection
// and the ways of showing what a command changed. CUserView is the one
// implementation; the families know only this, so the view and its
// commands do not include each other.
class CommandContext {
public:
    virtual ~CommandContext() = default;

    virtual CKelveditDoc& Document() const = 0;
    // The view's widget: the owner of the commands' message boxes, and
    // through window() the parent of their dialogs.
    virtual QWidget* Owner() = 0;
    virtual AccountTreeModel* Model() const = 0;
    virtual CUserTreeCtrl* Tree() const = 0;

    virtual uint32_t SelectedKey() const = 0;
    // The selected node, or the entry of a selected schedule line.
    virtual QStandardItem* CommandNode() const = 0;
    virtual QStandardItem* AccountNode(const CTabEntry& account) const = 0;
    virtual CCronEntry* FindEntry(uint32_t key) const = 0;
    // The account of the entry the entry commands act on, with the entry;
    // null (and `entry` too) when they act on none.
    virtual const CTabEntry* CommandEntry(const CCronEntry*& entry) const = 0;
    virtual CCronEntry* CopySlot() const = 0;
    virtual void SetCopySlot(CCronEntry* entry) = 0;

    virtual void ShowServiceState(ServiceState state) = 0;
    virtual void ShowAccountEntries(CTabEntry& account, uint32_t selectEntry) = 0;
    virtual void ReloadAccount(const std::u16string& accountName, uint32_t entryNumber) = 0;
    virtual void ReloadAllAccounts() = 0;
    virtual void ReadRunsAndClock() = 0;
    virtual void RebuildForNewComputer() = 0;
    virtual void ReportMissingAccount(const char16_t* code) = 0;
    virtual void ReportNoAnswer(platform::Status why) = 0;
};
