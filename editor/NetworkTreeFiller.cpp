/*
 * Builds the network tree from insertions that name items by number. During a walk the top-level
 * items collect in m_gathered, which this object owns, and their children hang from them; EndWalk
 * hands them all to the tree and emits WalkEnded. Outside a walk an insertion goes straight into
 * the tree. A parent must be inserted before its children, because m_items is where they find it.
 */
#include "editor/NetworkTreeFiller.h"

#include <QTreeWidget>

NetworkTreeFiller::NetworkTreeFiller(QTreeWidget* tree, std::vector<QIcon> images)
    : QObject(tree), m_tree(tree), m_images(std::move(images)) {}

NetworkTreeFiller::~NetworkTreeFiller() {
    // A walk cut short leaves its items with nobody else.
    qDeleteAll(m_gathered);
}

void NetworkTreeFiller::InsertItem(uint32_t id, uint32_t parentId, const QString& text, int image,
                                   uint32_t data) {
    QTreeWidgetItem* parent = nullptr;
    if (parentId != 0) {
        auto found = m_items.find(parentId);
        if (found == m_items.end()) {
            // The item is dropped and its number not recorded, so later items that name it as
            // their parent are dropped as well.
            return;
        }
        parent = found->second;
    }
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    item->setData(0, ItemDataRole, data);
    item->setData(0, ImageRole, image);
    if (image >= 0 && image < static_cast<int>(m_images.size())) {
        item->setIcon(0, m_images[image]);
    }
    // The platform's sorted insertion: after every sibling whose text sorts
    // before or equal to this one, ignoring letter case.
    int count = parent != nullptr ? parent->childCount()
                : m_walking       ? static_cast<int>(m_gathered.size())
                                  : m_tree->topLevelItemCount();
    auto sibling = [&](int row) {
        return parent != nullptr ? parent->child(row)
               : m_walking       ? m_gathered[row]
                                 : m_tree->topLevelItem(row);
    };
    // A binary search for the first sibling that sorts after the text; it relies on the siblings
    // being in order already. Among "Alpha", "beta", "Beta" and "Delta", a new "BETA" lands in row
    // 3, after its equals.
    int low = 0;
    int high = count;
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (QString::compare(sibling(middle)->text(0), text, Qt::CaseInsensitive) <= 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    const int row = low;
    if (parent != nullptr) {
        parent->insertChild(row, item);
    } else if (m_walking) {
        m_gathered.insert(m_gathered.begin() + row, item);
    } else {
        m_tree->insertTopLevelItem(row, item);
    }
    m_items[id] = item;
}

void NetworkTreeFiller::BeginWalk() {
    // Suspending the tree's drawing instead would leave it unpainted (a
    // black box) when the walk starts before its first paint.
    qDeleteAll(m_gathered);
    m_gathered.clear();
    // The numbers of the former walk go too, as their items have just been deleted or will be when
    // EndWalk clears the tree.
    m_items.clear();
    m_walking = true;
}

void NetworkTreeFiller::EndWalk() {
    // This deletes the items the tree held, so it must come before the gathered ones are added.
    m_tree->clear();
    for (QTreeWidgetItem* item : m_gathered) {
        m_tree->addTopLevelItem(item);
    }
    // The tree owns the items now, so the list is emptied without deleting them. m_items stays,
    // and later insertions can still find their parents.
    m_gathered.clear();
    m_walking = false;
    emit WalkEnded();
}

uint32_t NetworkTreeFiller::ItemData(const QTreeWidgetItem* item) {
    return item == nullptr ? 0 : item->data(0, ItemDataRole).toUInt();
}

int NetworkTreeFiller::ItemImage(const QTreeWidgetItem* item) {
    return item == nullptr ? -1 : item->data(0, ImageRole).toInt();
}
