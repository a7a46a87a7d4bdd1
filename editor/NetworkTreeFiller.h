#pragma once

#include <QIcon>
#include <QObject>

#include <cstdint>
#include <unordered_map>
#include <vector>

class QTreeWidget;
class QTreeWidgetItem;

// The user-interface side of the network walk: carries out, on the tree of
// the select-computer dialog, the changes the browsing thread asks for. The
// thread names items by numbers of its own, since it never sees the tree.
class NetworkTreeFiller : public QObject {
    Q_OBJECT
public:
    // Each item's 32-bit data (its kind in the low 16 bits) and its image.
    static constexpr int ItemDataRole = Qt::UserRole;
    static constexpr int ImageRole = Qt::UserRole + 1;

    // Lives as long as `tree`, whose child it becomes.
    NetworkTreeFiller(QTreeWidget* tree, std::vector<QIcon> images);
    ~NetworkTreeFiller() override;

    // Inserts item `id` in its sorted place among the children of item
    // `parentId` (0: the top level); the same image selected or not.
    void InsertItem(uint32_t id, uint32_t parentId, const QString& text, int image, uint32_t data);
    // From here on the items are gathered beside the tree, which keeps
    // showing what it shows (the placeholder) and stays drawn.
    void BeginWalk();
    // The gathered items take the place of everything in the tree at once.
    void EndWalk();

    static uint32_t ItemData(const QTreeWidgetItem* item);
    static int ItemImage(const QTreeWidgetItem* item);

signals:
    void WalkEnded();

private:
    QTreeWidget* m_tree;
    std::vector<QIcon> m_images;
    std::unordered_map<uint32_t, QTreeWidgetItem*> m_items; // by the thread's numbers
    bool m_walking = false;                                 // between BeginWalk and EndWalk
    std::vector<QTreeWidgetItem*> m_gathered; // the walk's top level, owned until EndWalk
};
