#pragma once

#include <cstdint>
#include <string>

// One number for what the registry of `computer` holds of the schedule: the
// Entries tree (markers, accounts, entries and every value) and the Allow
// list. It changes with any change to them, so the editor can tell, in the
// background, whether what it shows is still what is stored. False when the
// registry could not be read.
bool ScheduleFingerprint(const std::u16string& computer, uint64_t& fingerprint);
