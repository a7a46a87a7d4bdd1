#pragma once

#include "store/ControlProtocol.h"

#include <QStandardItemModel>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class CCronEntry;
class CTabEntry;
struct EntryLine;

// The tree of one computer's accounts and entries as nodes: each node has a
// text, one of the seven images and a 32-bit key. The image index is also
// the node's kind, and the key tells the commands which account and entry
// the node stands for.
class AccountTreeModel : public QStandardItemModel {
    Q_OBJECT
public:
    enum Image : int {
        ImageComputer = 0,
        ImageAllowedAccount = 1,
        ImageDisallowedAccount = 2,
        ImageEnabledEntry = 3,
        ImageDisabledEntry = 4,
        ImageCalendar = 5, // day-of-month, day-of-week and month lines
        ImageClock = 6,    // hour and minute lines
    };
    static constexpr int ImageRole = Qt::UserRole + 1;
    static constexpr int KeyRole = Qt::UserRole + 2;
    // An entry node's 18 schedule bytes, for the next run in its tooltip.
    static constexpr int ScheduleRole = Qt::UserRole + 3;
    // An entry node's account name, for its last run.
    static constexpr int AccountNameRole = Qt::UserRole + 4;
    // The number of the other half of a split line, on both halves' nodes.
    static constexpr int PartnerRole = Qt::UserRole + 5;
    // The other half's 18 schedule bytes, on a split line's nodes.
    static constexpr int PartnerScheduleRole = Qt::UserRole + 7;
    // An entry node's schedule in crontab's words, drawn after its line.
    static constexpr int ScheduleWordsRole = Qt::UserRole + 6;

    explicit AccountTreeModel(QObject* parent = nullptr);

    // Each node's tooltip is its whole line; an entry node's adds its next
    // run on the target's clock and its last run when one is known.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The key of an entry node and of its five lines: the entry number in
    // the high 16 bits, the account number in the low 16 bits.
    static uint32_t NodeKey(uint32_t entryNumber, uint32_t accountNumber);
    static uint32_t AccountOf(uint32_t key) { return key & 0xFFFF; }
    static uint32_t EntryOf(uint32_t key) { return key >> 16; }

    static int NodeImage(const QStandardItem* node);
    static uint32_t NodeKeyOf(const QStandardItem* node);

    // Inserts a node below `parent` (null: the top level). Account nodes
    // (images 1 and 2) go to their sorted place among their siblings, all
    // others after the last sibling.
    QStandardItem* InsertNode(QStandardItem* parent, const QString& text, int image, uint32_t key);
    // The entry node (image 3 or 4 by Enabled) and its five schedule lines:
    // day of month, day of week, month, hour, minute.
    QStandardItem* InsertEntryNodes(QStandardItem* accountNode, const CTabEntry& account,
                                    const CCronEntry& entry);
    // One line of the account's entries: the entry node with its five
    // lines and its schedule beside it; for a split line the first half's
    // node, its schedule the whole line's, and the second half's node (with
    // its own five lines) as a sixth child.
    QStandardItem* InsertEntryLine(QStandardItem* accountNode, const CTabEntry& account,
                                   const EntryLine& line);
    // The text drawn after a node's line (an entry's schedule).
    void SetScheduleText(QStandardItem* node, const QString& text);
    static QString ScheduleText(const QStandardItem* node);
    // Sets the entry node's text and then its children's, in the order of
    // the five lines; stops early when a child is missing.
    void RefreshEntryNodes(QStandardItem* entryNode, const CCronEntry& entry);
    void SetNodeImage(QStandardItem* node, int image);
    void DeleteNode(QStandardItem* node);
    void RemoveChildren(QStandardItem* node);

    // The newest run of each entry of the computer, as its service told
    // them; none forgets them.
    void SetLastRuns(const std::vector<RunRecord>& runs);

    static QString EntryText(const CCronEntry& entry);
    // The five schedule lines in their order.
    static std::vector<QString> ScheduleLines(const CCronEntry& entry);

private:
    static void SetSchedule(QStandardItem* entryNode, const CCronEntry& entry);
    QString EntryToolTip(const QModelIndex& index) const;
    static QString AccountToolTip(const QModelIndex& index);
    QString LastRunLine(const QModelIndex& index) const;

    std::vector<QIcon> m_images;
    // By account name in lower case and entry number.
    std::map<std::pair<QString, uint32_t>, RunRecord> m_lastRuns;
};
