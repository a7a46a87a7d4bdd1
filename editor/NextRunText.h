#pragma once

#include "editor/TargetClock.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

class CCronEntry;

// How the editor writes when an entry starts, on the target's clock.

// One instant on the target's clock: "Sat 26 Dec 2026 03:00".
QString StartText(int64_t instant, const TargetClock& clock);

// The starts shown in the entry dialog.
constexpr size_t ShownStarts = 5;

// The next `count` starts, "Sat 26 Dec 2026 03:00" each, separated by
// commas, or "Never" for a schedule that cannot start. A reading that the
// clock shows twice (the hour repeated when daylight saving ends) carries
// its offset from UTC, so the two can be told apart.
QString NextRunsText(const CCronEntry& entry, const TargetClock& clock, size_t count);
// The same for the starts of several entries together (the two halves of a
// split line), earliest first, each joined to the next by `separator`.
QString NextRunsText(const std::vector<const CCronEntry*>& entries, const TargetClock& clock,
                     size_t count, const QString& separator);
