// How long a run took, as the history and the overview write it.

#include "editor/RunText.h"

#include <gtest/gtest.h>

namespace {

TEST(RunTextTest, DurationsReadInHoursMinutesOrSeconds) {
    struct Case {
        uint64_t ms;
        const char* text;
    };
    // The values sit at the edges of each form: 3599999 ms gives 59 min 59 s, so seconds are cut,
    // not rounded up. 90061000 ms is 25 h 1 min 1 s: hours do not roll into days.
    const Case cases[] = {
        {0, "0.0 s"},           {12100, "12.1 s"},       {59949, "59.9 s"},
        {60000, "1 min 0 s"},   {754000, "12 min 34 s"}, {3599999, "59 min 59 s"},
        {3600000, "1 h 0 min"}, {7200000, "2 h 0 min"},  {90061000, "25 h 1 min"},
    };
    for (const Case& c : cases) {
        RunRecord run;
        run.ended = static_cast<uint32_t>(RunEnd::Finished);
        run.durationMs = c.ms;
        EXPECT_EQ(DurationText(run).toStdString(), c.text) << c.ms;
    }
    // How the run ended decides first: a failed logon gives a dash, not a time.
    RunRecord refused;
    refused.ended = static_cast<uint32_t>(RunEnd::LogonFailed);
    EXPECT_EQ(DurationText(refused).toStdString(), "-");
}

} // namespace
