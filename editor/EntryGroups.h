#pragma once

#include "store/TabEntry.h"

#include <QString>

#include <cstdint>
#include <utility>
#include <vector>

class CCronEntry;

// How the tree shows an account's entries. Cron runs a line whose two day
// fields are both restricted on the days that match either; the service
// runs an entry on the days that match both, so such a line is kept as two
// entries (kelvantab's import makes them): one for its days of month with
// every day of week, one for its days of week on the other days of the
// month. The tree shows the two as one line.

// One line of the tree: an entry, or the two halves of a split line.
struct EntryLine {
    const CCronEntry* first = nullptr;
    const CCronEntry* second = nullptr; // the other half, or null
};

// The entries by number, each split line's halves together on the line of
// the lower-numbered half.
std::vector<EntryLine> EntryLinesOf(const CronEntryList& entries);

// The numbers of the split lines' halves, lower first, in line order.
std::vector<std::pair<uint32_t, uint32_t>> SplitPairsOf(const CronEntryList& entries);

// The other half of `entry` when it is one half of a split line, else null.
const CCronEntry* SplitPartnerOf(const CronEntryList& entries, const CCronEntry& entry);

// The schedule in crontab's words: "*/15 9-17 * * 1-5", or "@daily" where
// one word says it; "never" for a mask with nothing set.
QString ScheduleWords(const CCronEntry& entry);
// The split line in crontab's words, its days of month from the first half
// and its days of week from the second: "30 4 1,15 * 5".
QString SplitLineWords(const CCronEntry& first, const CCronEntry& second);
// Its days in words: "1st and 15th, or Fridays".
QString SplitLineDays(const CCronEntry& first, const CCronEntry& second);
