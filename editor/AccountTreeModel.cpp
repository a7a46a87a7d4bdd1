/*
 * Builds the tree of accounts, their entries and five schedule lines per entry, and works out the
 * entries' tooltips. Each node carries its image number and key in item roles, and an entry node
 * also carries its account name and a copy of its schedule bytes. Tooltips are made from these
 * roles and the last runs handed to SetLastRuns, so they need no access to the entry objects.
 * After an entry changes, RefreshEntryNodes must be called to renew its texts and schedule copy.
 */
#include "editor/AccountTreeModel.h"

#include "editor/NextRunText.h"
#include "editor/ResourceImages.h"
#include "editor/RunText.h"
#include "store/CronEntry.h"
#include "store/TabEntry.h"

namespace {

QString FromU16(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

} // namespace

AccountTreeModel::AccountTreeModel(QObject* parent)
    : QStandardItemModel(parent), m_images(ResourceImages::TreeImages()) {}

uint32_t AccountTreeModel::NodeKey(uint32_t entryNumber, uint32_t accountNumber) {
    // Only the low 16 bits of each number fit.
    return ((entryNumber & 0xFFFF) << 16) | (accountNumber & 0xFFFF);
}

int AccountTreeModel::NodeImage(const QStandardItem* node) {
    // -1 stands for no node, so callers can pass the result of a failed lookup directly.
    return node == nullptr ? -1 : node->data(ImageRole).toInt();
}

uint32_t AccountTreeModel::NodeKeyOf(const QStandardItem* node) {
    return node == nullptr ? 0 : node->data(KeyRole).toUInt();
}

QStandardItem* AccountTreeModel::InsertNode(QStandardItem* parent, const QString& text, int image,
                                            uint32_t key) {
    auto* node = new QStandardItem(text);
    // Text, key and image are set before the node joins the model, so views see it complete from
    // the start.
    node->setEditable(false);
    node->setData(key, KeyRole);
    SetNodeImage(node, image);
    QStandardItem* under = parent != nullptr ? parent : invisibleRootItem();
    int row = under->rowCount();
    // Account nodes are kept sorted without regard to case; other nodes go to the end, which keeps
    // the schedule lines in their fixed order. Between "alice" and "Carol", a new "Bob" passes
    // alice, stops at Carol and gets row 1. The search relies on the siblings being sorted
    // already.
    if (image == ImageAllowedAccount || image == ImageDisallowedAccount) {
        // After every sibling whose text sorts before or equal to this one,
        // so equal texts keep their insertion order.
        row = 0;
        while (row < under->rowCount() &&
               QString::compare(under->child(row)->text(), text, Qt::CaseInsensitive) <= 0) {
            ++row;
        }
    }
    under->insertRow(row, node);
    return node;
}

QStandardItem* AccountTreeModel::InsertEntryNodes(QStandardItem* accountNode,
                                                  const CTabEntry& account,
                                                  const CCronEntry& entry) {
    // The entry node and its five lines share this key, so NodeKeyOf leads to the same entry from
    // whichever of them is selected.
    uint32_t key = NodeKey(entry.EntryNumber, account.AccountNumber);
    QStandardItem* entryNode =
        InsertNode(accountNode, EntryText(entry),
                   entry.Enabled != 0 ? ImageEnabledEntry : ImageDisabledEntry, key);
    SetSchedule(entryNode, entry);
    // Needed by LastRunLine, as the key holds only the account's number while runs are stored by
    // account name. The schedule lines do not get it.
    entryNode->setData(FromU16(account.AccountName), AccountNameRole);
    // Matches the order of ScheduleLines: three date lines, then hour and minute. A change of
    // order there must be made here too.
    const int lineImages[5] = {ImageCalendar, ImageCalendar, ImageCalendar, ImageClock, ImageClock};
    std::vector<QString> lines = ScheduleLines(entry);
    for (int i = 0; i < 5; ++i) {
        InsertNode(entryNode, lines[i], lineImages[i], key);
    }
    return entryNode;
}

// Renews the texts and the schedule but not the image. The tooltip takes enabled or disabled from
// the image, so a change of that state also needs SetNodeImage.
void AccountTreeModel::RefreshEntryNodes(QStandardItem* entryNode, const CCronEntry& entry) {
    if (entryNode == nullptr) {
        return;
    }
    entryNode->setText(EntryText(entry));
    SetSchedule(entryNode, entry);
    std::vector<QString> lines = ScheduleLines(entry);
    for (int i = 0; i < 5 && i < entryNode->rowCount(); ++i) {
        entryNode->child(i)->setText(lines[i]);
    }
}

void AccountTreeModel::SetNodeImage(QStandardItem* node, int image) {
    // The number is stored even when there is no picture for it, because the tooltip code tells
    // entries from other nodes by this role. An index outside the list leaves the icon unchanged.
    node->setData(image, ImageRole);
    if (image >= 0 && image < static_cast<int>(m_images.size())) {
        node->setIcon(m_images[image]);
    }
}

void AccountTreeModel::DeleteNode(QStandardItem* node) {
    if (node == nullptr) {
        return;
    }
    // Qt returns null as the parent of a top-level item, so the invisible root stands in for it.
    // Removing the row also destroys the node and its children; pointers to them must not be used
    // afterwards.
    QStandardItem* parent = node->parent() != nullptr ? node->parent() : invisibleRootItem();
    parent->removeRow(node->row());
}

QString AccountTreeModel::EntryText(const CCronEntry& entry) {
    return QStringLiteral("Command:  ") + FromU16(entry.CmdString);
}

std::vector<QString> AccountTreeModel::ScheduleLines(const CCronEntry& entry) {
    // Callers address the result by position: 0 days of the month, 1 days of the week, 2 months, 3
    // hours, 4 minutes.
    std::u16string dom, dow, month, hour, minute;
    entry.GetDOMText(dom);
    entry.GetDOWText(dow);
    entry.GetMonthText(month);
    entry.GetHourText(hour);
    entry.GetMinuteText(minute);
    return {FromU16(dom), FromU16(dow), FromU16(month), FromU16(hour), FromU16(minute)};
}

void AccountTreeModel::RemoveChildren(QStandardItem* node) {
    if (node != nullptr && node->rowCount() > 0) {
        node->removeRows(0, node->rowCount());
    }
}

void AccountTreeModel::SetSchedule(QStandardItem* entryNode, const CCronEntry& entry) {
    // The byte array makes its own copy of the ScheduleSize bytes, so the node stays valid when
    // the entry is changed or deleted.
    entryNode->setData(QByteArray(reinterpret_cast<const char*>(entry.Schedule()),
                                  static_cast<qsizetype>(CCronEntry::ScheduleSize)),
                       ScheduleRole);
}

QString AccountTreeModel::EntryToolTip(const QModelIndex& index) const {
    const QString line = index.data(Qt::DisplayRole).toString();
    // A disabled entry is answered first, as its stored schedule would otherwise yield a next run
    // that will not happen.
    if (index.data(ImageRole).toInt() == ImageDisabledEntry) {
        return line + QStringLiteral("\nNext run: none while the entry is disabled") +
               LastRunLine(index);
    }
    const QByteArray schedule = index.data(ScheduleRole).toByteArray();
    // A node without a stored schedule gives an empty array. The check also guards the copy below,
    // which writes as many bytes as the array holds.
    if (schedule.size() != static_cast<qsizetype>(CCronEntry::ScheduleSize)) {
        return line + LastRunLine(index);
    }
    CCronEntry entry;
    std::copy(schedule.begin(), schedule.end(), entry.Schedule());
    // Worked out when asked, so that it never shows a run already past.
    const TargetClock clock = CurrentTargetClock();
    QString tip = line + QStringLiteral("\nNext run: ") + NextRunsText(entry, clock, 1);
    if (!clock.note.isEmpty()) {
        tip += QStringLiteral("\n") + clock.note;
    }
    return tip + LastRunLine(index);
}

QString AccountTreeModel::LastRunLine(const QModelIndex& index) const {
    const auto found = m_lastRuns.find(
        {index.data(AccountNameRole).toString().toLower(), EntryOf(index.data(KeyRole).toUInt())});
    if (found == m_lastRuns.end()) {
        // An empty text lets EntryToolTip append the result without asking whether there was a
        // run.
        return {};
    }
    const RunRecord& run = found->second;
    return QStringLiteral("\nLast run: ") + StartText(run.start, CurrentTargetClock()) +
           QStringLiteral(", ") + ResultText(run);
}

void AccountTreeModel::SetLastRuns(const std::vector<RunRecord>& runs) {
    // The given runs replace the earlier ones entirely, so an entry missing from the new list
    // loses its last run line.
    m_lastRuns.clear();
    for (const RunRecord& run : runs) {
        // Newest first: an entry's first run is its last.
        m_lastRuns.emplace(std::make_pair(FromU16(run.account).toLower(), run.entry), run);
    }
}

QVariant AccountTreeModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::ToolTipRole) {
        return QStandardItemModel::data(index, role);
    }
    // Tooltips are computed on request and not stored in the items, so new last runs show without
    // touching the nodes. Nodes other than entries show their own text.
    if (NodeImage(itemFromIndex(index)) == ImageEnabledEntry ||
        NodeImage(itemFromIndex(index)) == ImageDisabledEntry) {
        return EntryToolTip(index);
    }
    return QStandardItemModel::data(index, Qt::DisplayRole);
}
