#pragma once

#include "store/ControlProtocol.h"

#include <QString>

// How the editor writes a run of the history.

// "12.1 s", "12 min 34 s", "2 h 0 min"; "running", or "-" for a run that
// never started.
QString DurationText(const RunRecord& run);

// How the run ended: "Ended, exit status 0", "Stopped at its time limit", ...
QString ResultText(const RunRecord& run);
