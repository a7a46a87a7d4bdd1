#pragma once

#include <QStyledItemDelegate>

// Draws an entry's line as the tree always has ("Command:  ..."), and after
// it, in the muted colour of secondary text, the entry's schedule in
// crontab's words. The node's own text stays the line alone; the line's
// width includes the schedule, so a long one is reached by scrolling.
class EntryLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Room between the line and its schedule, in average character widths.
    static constexpr int GapCharacters = 4;
};
