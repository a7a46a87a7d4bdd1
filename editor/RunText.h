#pragma once

#include "store/ControlProtocol.h"

#include <QString>

// How the editor writes a run of the history.

// "1.2 s", "3 min 05 s"; "running", or "-" for a run that never started.
QString DurationText(const RunRecord& run);

// How the run ended: "Ended, exit status 0", "Stopped at its time limit", ...
QString ResultText(const RunRecord& run);
