/*
 * Paints a tree row in two steps: the base class draws the row as usual, then the index's schedule
 * words are drawn in the room right of its text. Painting and sizing each work out the gap and the
 * width of the words, so a change to the layout in one belongs in the other too. A row without
 * schedule words is left to the base class.
 */
#include "editor/EntryLineDelegate.h"

#include "editor/AccountTreeModel.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace {

QString ScheduleOf(const QModelIndex& index) {
    return index.data(AccountTreeModel::ScheduleWordsRole).toString();
}

} // namespace

void EntryLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    const QString schedule = ScheduleOf(index);
    if (schedule.isEmpty()) {
        return;
    }
    QStyleOptionViewItem item = option;
    // Fills in the index's text and font, which the option as handed in need not hold and the
    // schedule's left edge is measured from.
    initStyleOption(&item, index);
    const QStyle* style = item.widget != nullptr ? item.widget->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget);
    const QFontMetrics metrics(item.font);
    const int gap = metrics.averageCharWidth() * GapCharacters;
    QRect scheduleRect = textRect;
    scheduleRect.setLeft(textRect.left() + metrics.horizontalAdvance(item.text) + gap);
    if (scheduleRect.left() >= option.rect.right()) {
        return;
    }
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    QColor colour = selected ? item.palette.color(QPalette::HighlightedText)
                             : item.palette.color(QPalette::PlaceholderText);
    // The view paints its other rows with the same painter, so font and pen are put back
    // afterwards.
    painter->save();
    painter->setFont(item.font);
    painter->setPen(colour);
    painter->drawText(scheduleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      schedule);
    painter->restore();
}

QSize EntryLineDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const QString schedule = ScheduleOf(index);
    if (!schedule.isEmpty()) {
        const QFontMetrics metrics(option.font);
        size.rwidth() +=
            metrics.averageCharWidth() * GapCharacters + metrics.horizontalAdvance(schedule);
    }
    return size;
}
