/*
 * Launches entries outside the minute-by-minute schedule: those marked for start-up, and those
 * whose latest due time passed without a run. The start-up check compares the boot id with one
 * kept in a file and then rewrites that file, so its answer has to be used the first time. The
 * catch-up works back from an entry's schedule to a single due time, asks the run history about
 * it, and launches at most one run however many were missed. Both passes skip accounts that are
 * not allowed and entries that are disabled.
 */
#include "service/StartRuns.h"

#include "platform/root/Root.h"
#include "platform/sync/Clock.h"
#include "service/LaunchPass.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/RunHistory.h"
#include "store/schedule/NextStarts.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

constexpr uint32_t DefaultCatchUpHours = 24;
constexpr uint32_t LongestCatchUpHours = 31 * 24;

std::string BootFile() {
    return platform::Root::RuntimeDir() + "/kelvand2.boot";
}

void ReportCatchUp(const CTabEntry& account, const CCronEntry& entry, const std::u16string& why) {
    const std::u16string text = u"its missed run is not caught up: " + why;
    LogEventWith(LevelWarning, MsgScheduleProblem,
                 u"Schedule problem: account " + account.AccountName + u", entry " + entry.KeyName +
                     u": " + text,
                 {account.AccountName, entry.KeyName, text});
}

// Whether the history holds a run of the entry started at or after `due`;
// false with `why` set when the history cannot say.
bool RanSince(const CTabEntry& account, const CCronEntry& entry, int64_t due, std::u16string& why,
              bool& ran) {
    ControlRequest request;
    request.kind = ControlKind::History;
    request.scope = HistoryScope::Entry;
    request.account = account.AccountName;
    request.entry = entry.EntryNumber;
    request.count = 1;
    const ControlReply reply = RunHistory::Instance().Query(request);
    // NotFound is an answer, not a failure: no run is on record, so `ran` becomes false and the
    // entry is caught up.
    if (reply.result != ControlResult::Success && reply.result != ControlResult::NotFound) {
        why = reply.message.empty() ? u"the run history cannot be read" : reply.message;
        return false;
    }
    // With `due` at 08:00, a run begun at 07:00 does not count, while one begun at 08:00:02 does.
    ran = !reply.runs.empty() && reply.runs.front().start >= due;
    return true;
}

} // namespace

bool IsFirstStartSinceBoot() {
    const std::string boot = platform::BootId();
    if (boot.empty()) {
        LogEvent(LevelWarning, MsgScheduleProblem,
                 u"Schedule problem: the boot id cannot be read, so no entry runs at start-up");
        return false;
    }
    // Stays empty when there is no file yet; the id is not empty here, so that counts as a new
    // boot.
    std::string kept;
    {
        std::ifstream file(BootFile());
        std::getline(file, kept);
    }
    if (kept == boot)
        return false;
    std::error_code ignored;
    std::filesystem::create_directories(platform::Root::RuntimeDir(), ignored);
    std::ofstream(BootFile(), std::ios::trunc) << boot << "\n";
    return true;
}

void RunAtStartupEntries(const TabEntryList& accounts) {
    LaunchPass pass;
    for (const auto& account : accounts) {
        if (!account->Allowed)
            continue;
        for (const auto& entry : account->EntryList) {
            if (entry->Enabled != 0 && entry->AtStartup() != 0) {
                pass.Launch(account->AccountName, *entry, &account->ProcessSecurity,
                            &account->ProcessSecurity, u"at startup");
            }
        }
    }
}

int64_t LatestStartBefore(const CCronEntry& entry, int64_t from, int64_t before) {
    constexpr size_t Batch = 512;
    int64_t latest = -1;
    for (int64_t at = from;;) {
        const std::vector<int64_t> starts =
            NextEntryStarts(entry, at, Batch, platform::LocalTimeAt);
        for (int64_t start : starts) {
            // Relies on ascending starts. An entry due every minute has 1440 starts in a 24-hour
            // window, so the third batch reaches `before`.
            if (start >= before)
                return latest;
            latest = start;
        }
        if (starts.size() < Batch)
            return latest;
        // One minute past the last start found, or the next batch would begin with that same
        // start.
        at = starts.back() + 60;
    }
}

void RunCatchUps(const TabEntryList& accounts, int64_t now) {
    const int64_t minute = now - now % 60;
    LaunchPass pass;
    for (const auto& account : accounts) {
        if (!account->Allowed)
            continue;
        for (const auto& entry : account->EntryList) {
            if (entry->Enabled == 0 || entry->CatchUp() == 0 || entry->AtStartup() != 0)
                continue;
            const uint32_t hours = entry->CatchUpHours() == 0
                                       ? DefaultCatchUpHours
                                       : std::min(entry->CatchUpHours(), LongestCatchUpHours);
            // For `now` = 1000000, `minute` is 999960 and a 24-hour window begins at 913560. A
            // start in the current minute is not yet missed, so it is excluded.
            const int64_t due = LatestStartBefore(*entry, minute - int64_t(hours) * 3600, minute);
            if (due < 0)
                continue;
            std::u16string why;
            bool ran = false;
            if (!RanSince(*account, *entry, due, why, ran)) {
                ReportCatchUp(*account, *entry, why);
                continue;
            }
            if (!ran) {
                pass.Launch(account->AccountName, *entry, &account->ProcessSecurity,
                            &account->ProcessSecurity, u"catch-up", due);
            }
        }
    }
}
