#pragma once

#include "store/TabEntry.h"

#include <memory>

// The entry the SaveEntry cases save again and again: one of the account
// "writer", new in `tab`.
inline CCronEntry& WriterEntry(CTabEntry& tab) {
    tab.AccountName = u"writer";
    tab.AddNewEntry(std::make_unique<CCronEntry>());
    CCronEntry& entry = *tab.EntryList.back();
    entry.CmdString = u"/usr/local/bin/report --daily --quiet";
    return entry;
}
