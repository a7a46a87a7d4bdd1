#include "editor/TreeState.h"

#include "editor/AccountTreeModel.h"
#include "editor/CUserTreeCtrl.h"

#include <QStandardItem>

NodePlace TreeState::PlaceOf(const QStandardItem* node, const TabEntryList& accounts) {
    NodePlace place;
    if (node == nullptr) {
        return place;
    }
    std::vector<const QStandardItem*> chain;
    for (const QStandardItem* n = node; n != nullptr; n = n->parent()) {
        chain.insert(chain.begin(), n);
    }
    place.level = 0;
    if (chain.size() >= 2) {
        place.level = 1;
        CTabEntry* account = FindAccount(accounts, AccountTreeModel::NodeKeyOf(chain[1]));
        place.account =
            account != nullptr ? QString::fromStdU16String(account->AccountName) : chain[1]->text();
    }
    if (chain.size() >= 3) {
        place.level = 2;
        place.entry = AccountTreeModel::EntryOf(AccountTreeModel::NodeKeyOf(chain[2]));
        for (size_t i = 3; i < chain.size(); ++i) {
            place.rows.push_back(chain[i]->row());
        }
        if (!place.rows.empty()) {
            place.level = 3;
        }
    }
    return place;
}

QStandardItem* TreeState::NodeAt(const NodePlace& place, const AccountTreeModel& model,
                                 const TabEntryList& accounts) {
    QStandardItem* root = model.item(0);
    if (place.level < 0 || root == nullptr) {
        return nullptr;
    }
    if (place.level == 0) {
        return root;
    }
    QStandardItem* accountNode = nullptr;
    for (const auto& account : accounts) {
        if (QString::fromStdU16String(account->AccountName) == place.account) {
            accountNode = static_cast<QStandardItem*>(account->TreeItem);
        }
    }
    if (accountNode == nullptr || place.level == 1) {
        return accountNode;
    }
    // The entry's line, or the second half's node below a split line.
    QStandardItem* entryNode = nullptr;
    for (int row = 0; row < accountNode->rowCount() && entryNode == nullptr; ++row) {
        QStandardItem* line = accountNode->child(row);
        if (AccountTreeModel::EntryOf(AccountTreeModel::NodeKeyOf(line)) == place.entry) {
            entryNode = line;
            break;
        }
        for (int sub = 0; sub < line->rowCount(); ++sub) {
            QStandardItem* half = line->child(sub);
            const int image = AccountTreeModel::NodeImage(half);
            if ((image == AccountTreeModel::ImageEnabledEntry ||
                 image == AccountTreeModel::ImageDisabledEntry) &&
                AccountTreeModel::EntryOf(AccountTreeModel::NodeKeyOf(half)) == place.entry) {
                entryNode = half;
            }
        }
    }
    if (entryNode == nullptr) {
        return nullptr;
    }
    QStandardItem* node = entryNode;
    for (int row : place.rows) {
        if (node->child(row) == nullptr) {
            return node;
        }
        node = node->child(row);
    }
    return node;
}

TreeState TreeState::Save(const CUserTreeCtrl& tree, const AccountTreeModel& model,
                          const TabEntryList& accounts) {
    TreeState state;
    QStandardItem* root = model.item(0);
    if (root == nullptr) {
        return state;
    }
    state.rootExpanded = tree.isExpanded(root->index());
    for (int a = 0; a < root->rowCount(); ++a) {
        QStandardItem* accountNode = root->child(a);
        if (!tree.isExpanded(accountNode->index())) {
            continue;
        }
        state.expanded.push_back(PlaceOf(accountNode, accounts));
        for (int e = 0; e < accountNode->rowCount(); ++e) {
            QStandardItem* line = accountNode->child(e);
            if (!tree.isExpanded(line->index())) {
                continue;
            }
            state.expanded.push_back(PlaceOf(line, accounts));
            for (int sub = 0; sub < line->rowCount(); ++sub) {
                if (tree.isExpanded(line->child(sub)->index())) {
                    state.expanded.push_back(PlaceOf(line->child(sub), accounts));
                }
            }
        }
    }
    state.selected = PlaceOf(tree.SelectedNode(), accounts);
    const QModelIndex top = tree.indexAt(QPoint(1, 1));
    state.top = PlaceOf(top.isValid() ? model.itemFromIndex(top) : nullptr, accounts);
    return state;
}

void TreeState::Restore(CUserTreeCtrl& tree, const AccountTreeModel& model,
                        const TabEntryList& accounts) const {
    const TreeState& state = *this;
    QStandardItem* root = model.item(0);
    if (root == nullptr) {
        return;
    }
    if (state.rootExpanded) {
        tree.expand(root->index());
    }
    for (const NodePlace& place : state.expanded) {
        if (QStandardItem* node = NodeAt(place, model, accounts)) {
            tree.expand(node->index());
        }
    }
    QStandardItem* selected = NodeAt(state.selected, model, accounts);
    if (selected != nullptr) {
        tree.SelectNode(selected);
    }
    if (QStandardItem* top = NodeAt(state.top, model, accounts)) {
        tree.scrollTo(top->index(), QAbstractItemView::PositionAtTop);
    }
}
