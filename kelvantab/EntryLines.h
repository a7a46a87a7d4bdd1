#pragma once

#include "kelvantab/CrontabLine.h"
#include "store/CronEntry.h"
#include "store/TabEntry.h"

#include <string>
#include <vector>

// Between crontab lines and the service's entries. Cron runs a line whose
// two day fields are both restricted on the days that match either; this
// service runs an entry on the days that match both. Such a line becomes
// two entries that never fall on the same day: one for its days of month,
// one for its days of week on the other days of the month. So the entries
// run exactly when cron would run the line, and once a day at most.

// The entries of one line, with its directive's settings (disabled, run-as,
// priority, desktop, who it runs as: `asOwner` where the directive does not
// say), its environment and its description; numbers and passwords are the
// caller's.
std::vector<CCronEntry> EntriesFromLine(const CrontabLine& line, const std::u16string& domain,
                                        bool asOwner = false);

// One line's worth of entries: one entry, or the two halves of a split line.
struct EntryGroup {
    std::vector<const CCronEntry*> entries;
    CrontabTime time;        // the five fields as the line has them
    bool expressible = true; // false: no crontab line says it (days=both, or a mask empty)
    bool bothDays = false;   // a single entry with both day fields restricted
};

// The account's entries by number, each split line's halves together.
std::vector<EntryGroup> GroupEntries(const CronEntryList& entries);

// Command, schedule and run options equal, the password aside.
bool SameSettings(const CCronEntry& a, const CCronEntry& b);
// The same, and the password too (by its form: a
// sealed text is the same password only when it is the same text).
bool SameEntry(const CCronEntry& a, const CCronEntry& b);
