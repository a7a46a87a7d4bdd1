#pragma once

#include "store/TabEntry.h"

#include <QString>

#include <cstdint>
#include <vector>

class AccountTreeModel;
class CUserTreeCtrl;
class QStandardItem;

// Where a node of the account tree stands, by names and numbers that
// survive the tree being built again from a fresh read.
struct NodePlace {
    int level = -1; // -1 none, 0 root, 1 account, 2 entry, 3 below an entry
    QString account;
    uint32_t entry = 0;
    std::vector<int> rows; // the rows below the entry node
};

// How the user left the tree: what is expanded and selected, and the first
// line in view; taken before a rebuild and put back after it.
struct TreeState {
    bool rootExpanded = false;
    std::vector<NodePlace> expanded;
    NodePlace selected;
    NodePlace top;

    static TreeState Save(const CUserTreeCtrl& tree, const AccountTreeModel& model,
                          const TabEntryList& accounts);
    // What of it still exists is put back.
    void Restore(CUserTreeCtrl& tree, const AccountTreeModel& model,
                 const TabEntryList& accounts) const;

    static NodePlace PlaceOf(const QStandardItem* node, const TabEntryList& accounts);
    // The node at `place` now, or null when nothing stands there.
    static QStandardItem* NodeAt(const NodePlace& place, const AccountTreeModel& model,
                                 const TabEntryList& accounts);
};
