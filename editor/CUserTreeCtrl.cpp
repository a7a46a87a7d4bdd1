/*
 * Shows the account tree and turns input into requests: a right press asks for a context menu, and
 * Delete, Enter and Insert ask for entry commands, each through a signal that leaves the work to
 * its receiver. Both kinds of request concern the selected node, which a right press leaves as it
 * is. SetTreeModel has to come before nodes are selected or expanded, since those calls look nodes
 * up in the model.
 */
#include "editor/CUserTreeCtrl.h"

#include "editor/AccountTreeModel.h"
#include "editor/EntryLineDelegate.h"
#include "editor/ResourceImages.h"
#include "editor/Resources.h"

#include <QKeyEvent>

#include <QHeaderView>
#include <QMouseEvent>

CUserTreeCtrl::CUserTreeCtrl(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setRootIsDecorated(true);
    // Qt then measures one row and uses its height for the rest, so the delegate has to draw every
    // line equally high.
    setUniformRowHeights(true);
    setIndentation(16);
    setIconSize(QSize(ResourceImages::ImageWidth, ResourceImages::ImageHeight));
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // A line wider than the view is scrolled to, never cut: the one column
    // is as wide as its widest line, an entry's schedule after it included.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    // The menu comes from the right-button press itself, nowhere else.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // The view does not take ownership of a delegate; the parent given here is what deletes it.
    setItemDelegate(new EntryLineDelegate(this));
}

void CUserTreeCtrl::SetTreeModel(AccountTreeModel* model) {
    m_model = model;
    setModel(model);
    // Connected after setModel, which gives the view a new selection model. Calling setModel
    // directly later would leave this connection on the old one.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CUserTreeCtrl::SelectedNodeChanged);
}

// Null before a model is set and when nothing is selected. With single selection and one column
// there is at most one index, so the first is the node.
QStandardItem* CUserTreeCtrl::SelectedNode() const {
    if (m_model == nullptr || selectionModel() == nullptr) {
        return nullptr;
    }
    QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? nullptr : m_model->itemFromIndex(selected.first());
}

void CUserTreeCtrl::SelectNode(QStandardItem* node) {
    if (node == nullptr) {
        clearSelection();
        // Clearing the selection alone would leave the old node current, and the arrow keys would
        // go on from there.
        setCurrentIndex(QModelIndex());
        return;
    }
    QModelIndex index = m_model->indexFromItem(node);
    // Selecting a node makes it visible, as the platform's tree does.
    scrollTo(index);
    setCurrentIndex(index);
    // Selects outright, without relying on the command that selectionCommand gives
    // setCurrentIndex.
    selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
}

void CUserTreeCtrl::ExpandNode(QStandardItem* node) {
    if (node != nullptr) {
        expand(m_model->indexFromItem(node));
    }
}

// Maps a node's image to the submenu to open, or to -1 for no menu. Both images of an account give
// 1 and both of an entry give 2, so a disabled entry gets the same submenu as an enabled one.
int CUserTreeCtrl::ContextSubmenuFor(int image) {
    switch (image) {
    case AccountTreeModel::ImageComputer:
        return 0;
    case AccountTreeModel::ImageAllowedAccount:
    case AccountTreeModel::ImageDisallowedAccount:
        return 1;
    case AccountTreeModel::ImageEnabledEntry:
    case AccountTreeModel::ImageDisabledEntry:
        return 2;
    default:
        return -1;
    }
}

void CUserTreeCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::RightButton) {
        QTreeView::mousePressEvent(event);
        return;
    }
    // The tree's own right-button handling would select the node under the
    // pointer; the menu acts on the node already selected instead.
    event->accept();
    QStandardItem* node = SelectedNode();
    if (node == nullptr) {
        return;
    }
    int submenu = ContextSubmenuFor(AccountTreeModel::NodeImage(node));
    if (submenu >= 0) {
        // The position is the pointer's, in screen coordinates, even when the selected node is
        // elsewhere in the tree.
        emit ContextMenuRequested(submenu, event->globalPosition().toPoint());
    }
}

// Keeps single clicks from emptying the selection. A click that hits no node changes nothing, and
// neither does Ctrl+click on the selected node, for which Qt would answer Deselect.
QItemSelectionModel::SelectionFlags CUserTreeCtrl::selectionCommand(const QModelIndex& index,
                                                                    const QEvent* event) const {
    if (!index.isValid()) {
        return QItemSelectionModel::NoUpdate;
    }
    QItemSelectionModel::SelectionFlags command = QTreeView::selectionCommand(index, event);
    return (command & QItemSelectionModel::Deselect) ? QItemSelectionModel::NoUpdate : command;
}

void CUserTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // A second right press in quick succession is still a right press.
        mousePressEvent(event);
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
    QModelIndex hit = indexAt(event->position().toPoint());
    // A double click that hits no node passes null and so clears the selection, unlike a single
    // click there.
    SelectNode(hit.isValid() ? m_model->itemFromIndex(hit) : nullptr);
}

void CUserTreeCtrl::keyPressEvent(QKeyEvent* event) {
    int command = CmdNone;
    // Keys on the numeric pad carry KeypadModifier, so its Enter counts too. With Ctrl, Shift or
    // Alt held, the command stays CmdNone and the key goes to the tree.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        switch (event->key()) {
        case Qt::Key_Delete:
            command = CmdDeleteEntry;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            command = CmdEditEntry;
            break;
        case Qt::Key_Insert:
            command = CmdAddEntry;
            break;
        default:
            break;
        }
    }
    if (command == CmdNone) {
        QTreeView::keyPressEvent(event);
        return;
    }
    // Accepted whatever is selected, so the key does not travel on to the parent widget. Whether
    // the command can run now is left to the receiver.
    event->accept();
    emit KeyCommandRequested(command);
}
