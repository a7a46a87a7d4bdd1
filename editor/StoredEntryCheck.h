#pragma once

#include <string>

class CCronEntry;

// Whether an entry the user is editing still stands in the registry as the
// editor showed it. Someone else (kelvantab, another editor) may have
// changed or removed it meanwhile; writing the dialog's version then would
// undo their change without anyone seeing it.

// Empty when entry `shown.EntryNumber` of `account` on `computer` still
// holds what `shown` holds; otherwise the text that tells the user what
// happened.
std::u16string ChangedElsewhereText(const std::u16string& computer, const std::u16string& account,
                                    const CCronEntry& shown);

// True when the two records hold the same values; passwords count only
// when both are in the same form (clear or sealed).
bool SameStoredEntry(const CCronEntry& a, const CCronEntry& b);
