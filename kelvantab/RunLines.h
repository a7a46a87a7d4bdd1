#pragma once

#include "store/ControlProtocol.h"

#include <cstdint>
#include <string>

// Runs of the history as text, for history and status.

// The header and one row of the history table.
std::string RunHeader();
std::string RunRow(const RunRecord& run);
// "YYYY-MM-DD HH:MM:SS" on this computer's clock; "-" for 0.
std::string LocalTimeText(int64_t seconds);
// "exit 0", "time limit, exit 143", ...
std::string EndingText(const RunRecord& run);
