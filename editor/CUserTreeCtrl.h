#pragma once

#include <QTreeView>

class QStandardItem;
class AccountTreeModel;

// The tree window of the view. A right click pops up the context menu of
// the node that is already selected (it does not select the node under the
// pointer); a double click expands or collapses as usual and then selects
// the node under the pointer. Only that double click leaves the tree without
// a selected node: a click on empty space or a Ctrl+click on the selected
// node keeps the selection, as the platform's tree does.
class CUserTreeCtrl : public QTreeView {
    Q_OBJECT
public:
    explicit CUserTreeCtrl(QWidget* parent = nullptr);

    void SetTreeModel(AccountTreeModel* model);
    AccountTreeModel* TreeModel() const { return m_model; }

    // The selected node, or null.
    QStandardItem* SelectedNode() const;
    void SelectNode(QStandardItem* node);
    void ExpandNode(QStandardItem* node);

    // The context submenu for a node image: 0 "Level 1", 1 "Level 2",
    // 2 "Level 3", or -1 for none.
    static int ContextSubmenuFor(int image);

signals:
    // The frame pops up submenu `submenu` of menu 134 at `globalPos`.
    void ContextMenuRequested(int submenu, const QPoint& globalPos);
    void SelectedNodeChanged();
    // A key that stands for a command on the selected node: Delete deletes
    // the entry, Enter edits it, Insert adds one.
    void KeyCommandRequested(int command);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QItemSelectionModel::SelectionFlags
    selectionCommand(const QModelIndex& index, const QEvent* event = nullptr) const override;

private:
    AccountTreeModel* m_model = nullptr;
};
