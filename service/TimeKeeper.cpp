#include "service/TimeKeeper.h"

#include "platform/sync/Sync.h"
#include "service/AccountListAccess.h"
#include "service/DelayedStarts.h"
#include "service/LaunchPass.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/StartRuns.h"
#include "store/schedule/DueMinute.h"
#include "service/SharedObjects.h"

#include <memory>
#include <vector>

namespace {

bool SameMinute(const platform::LocalTime& a, const platform::LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute;
}

uint32_t MillisecondOfMinute(const platform::LocalTime& t) {
    return t.second * 1000u + t.millisecond;
}

// Whether `entry` starts now. A test's replaced clock gives readings only,
// which are taken as they come.
bool IsDueNow(DueClock& clock, const CCronEntry& entry, bool readingsOnly) {
    if (readingsOnly)
        return IsEntryDueIn(entry, PlainMinute(platform::GetLocalTime()));
    return clock.IsDue(entry, platform::UtcSeconds());
}

// One pass: every enabled entry of every permitted account, each tested
// against the clock at the moment of its own test. The caller owns the
// mutex for the whole pass, launches included: the pass ends when every
// launch of it is made and recorded.
void RunDueEntries(const TabEntryList& accounts) {
    LaunchPass pass;
    DueClock clock(platform::LocalTimeAt);
    const bool readingsOnly = platform::LocalTimeReplaced();
    for (const auto& account : accounts) {
        if (!account->Allowed) {
            continue;
        }
        for (const auto& entry : account->EntryList) {
            if (entry->Enabled == 0 || !IsDueNow(clock, *entry, readingsOnly)) {
                continue;
            }
            if (entry->RandomDelay() != 0) {
                const int64_t now = platform::UtcSeconds();
                DelayedStarts::Instance().Add(account->AccountName, *entry, now - now % 60);
                continue;
            }
            pass.Launch(account->AccountName, *entry, &account->ProcessSecurity,
                        &account->ProcessSecurity);
        }
    }
}

} // namespace

uint32_t MillisecondsToNextMinute(const platform::LocalTime& now) {
    uint32_t into = MillisecondOfMinute(now);
    // A leap second (second 60) still wakes at the next boundary soon.
    return into >= 60000 ? 1 : 60000 - into;
}

void SleepToNextMinute() {
    std::shared_ptr<platform::Event> serverStop = SharedObjects::Get().ServerStop();
    const platform::LocalTime start = platform::GetLocalTime();
    uint32_t sleep = MillisecondsToNextMinute(start);
    for (;;) {
        if (serverStop) {
            // A stop ends the sleep at once; the caller's next wait sees it.
            if (platform::WaitForObject(*serverStop, sleep).status ==
                platform::WaitStatus::Signalled) {
                return;
            }
        } else {
            platform::Sleep(sleep);
        }
        // The timer and the wall clock are different clocks. A wake-up that
        // the wall clock still places in the minute we slept from, and not
        // before the moment we started, came early: a pass now would test
        // that minute a second time, so the rest of the minute is slept off.
        // Any other reading is a real boundary or a clock change: a clock set
        // back repeats its minutes and they are tested again; a clock set
        // forward skips minutes and they are never tested.
        const platform::LocalTime now = platform::GetLocalTime();
        if (!SameMinute(now, start) || MillisecondOfMinute(now) < MillisecondOfMinute(start)) {
            return;
        }
        sleep = MillisecondsToNextMinute(now);
    }
}

uint32_t TimeKeeper() {
    std::shared_ptr<platform::NamedMutex> mutex =
        platform::NamedMutex::CreateOrOpen(CronFileMutexName, false);
    if (!mutex) {
        LogEvent(LevelError, MsgTimeKeeperNoMutex, u"TimeKeeper: Unable to create mutex!");
        return 1;
    }
    std::shared_ptr<platform::Event> serverStop = SharedObjects::Get().ServerStop();
    const std::vector<platform::Waitable*> waitSet = {serverStop.get(), mutex.get()};
    bool started = false;
    int64_t lastPass = 0;

    for (;;) {
        LogEvent(LevelTrace, MsgTimeKeeperWaiting,
                 u"TimeKeeper: Waiting on mutex or shutdown request");
        // The stop event is index 0, so it wins when both are signalled.
        platform::WaitResult result = platform::WaitForObjects(waitSet, false, platform::Infinite);
        if (result.status != platform::WaitStatus::Failed && result.index == 0) {
            LogEvent(LevelTrace, MsgTimeKeeperShutdown, u"TimeKeeper: Shutdown requested");
            break;
        }
        // A failed wait owns nothing and its access reaches nothing: the list
        // is never walked without the mutex, and the next try is at the next
        // minute.
        AccountListAccess access = AccountListAccess::Owning(mutex);
        if (access.List() != nullptr) {
            LogEvent(LevelTrace, MsgTimeKeeperInMutex, u"TimeKeeper: In mutex");
            // Before the first pass: the start-up entries of a new boot and
            // what was missed while the service was stopped. A clock that
            // jumped forward by more than a daylight-saving change missed
            // minutes too.
            const int64_t now = platform::UtcSeconds();
            if (!started) {
                if (IsFirstStartSinceBoot()) {
                    RunAtStartupEntries(*access.List());
                }
                RunCatchUps(*access.List(), now);
                started = true;
            } else if (now - lastPass > ShiftLimit + 60) {
                RunCatchUps(*access.List(), now);
            }
            lastPass = now;
            RunDueEntries(*access.List());
            access.ReleaseMutex();
            LogEvent(LevelTrace, MsgTimeKeeperReleased,
                     u"TimeKeeper ran some tasks and released mutex");
        }
        SleepToNextMinute();
    }
    LogEvent(LevelInformation, MsgTimeKeeperExit, u"Exiting TimeKeeper Thread");
    return 0;
}
