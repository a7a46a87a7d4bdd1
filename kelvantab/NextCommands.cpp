/*
 * Answers `next`, which tells when schedule entries start. NextCommand checks the count, then
 * either hands a --line schedule to NextOfLine or opens the target and gathers the chosen entries
 * of its accounts. Both paths settle on one StartClock, the target service's or this computer's,
 * warn of its note if it has one, and pass its `now` and zone to NextEntryStarts, so the starts of
 * one run are counted from one moment. The UTC seconds that come back become readings only at the
 * end, through StartTexts for text or StartsJson for --json.
 */
#include "kelvantab/CommandSupport.h"
#include "kelvantab/OwnSchedule.h"
#include "kelvantab/Commands.h"
#include "kelvantab/CrontabParser.h"
#include "kelvantab/CrontabWriter.h"
#include "kelvantab/EntryLines.h"
#include "platform/common/Text.h"
#include "platform/remote/Computer.h"
#include "platform/sync/Clock.h"
#include "store/ControlClient.h"
#include "store/ServiceKeys.h"
#include "store/schedule/DueMinute.h"
#include "store/schedule/NextStarts.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// As many starts as the editor's entry dialog shows, unless told.
constexpr size_t kDefaultCount = 5;
// This also bounds StartTexts, which compares starts pairwise: about a million comparisons for the
// longest list.
constexpr size_t kMostCount = 1000;

// The clock on which the starts are told: the target's, as its service
// tells it, else this computer's with a note saying so.
struct StartClock {
    // Turns UTC seconds into a wall-clock reading. After EntryClock it may be empty, so
    // NextCommand tests it before telling starts as text.
    ZoneClock zone;
    int64_t now = 0;
    std::string zoneName; // empty: none known
    bool targets = false; // the target's own clock, as its service told it
    std::string note;     // why it may not be the target's own; empty when it is
};

// Minutes are taken from the absolute value, so the sign is written once and no remainder is
// negative: -12600 gives 210 minutes and "UTC-3:30", 20700 gives "UTC+5:45", and 3600 just
// "UTC+1".
std::string OffsetName(int64_t seconds) {
    const int64_t minutes = (seconds < 0 ? -seconds : seconds) / 60;
    std::string text =
        std::string("UTC") + (seconds < 0 ? "-" : "+") + std::to_string(minutes / 60);
    if (minutes % 60 != 0) {
        char part[8];
        std::snprintf(part, sizeof part, ":%02d", static_cast<int>(minutes % 60));
        text += part;
    }
    return text;
}

// `targets` stays false here, which makes NextCommand head its text with "this computer". With an
// empty note the callers warn of nothing.
StartClock ThisComputersClock(std::string note) {
    StartClock clock;
    clock.zone = platform::LocalTimeAt;
    clock.now = platform::UtcSeconds();
    clock.zoneName = platform::LocalZoneName();
    clock.note = std::move(note);
    return clock;
}

// The service's Clock answer as the editor takes it: the zone by its name in
// this computer's database, else the offset it reported.
StartClock ClockOf(const std::u16string& computer) {
    const std::string where = platform::ToUtf8(computer);
    ControlRequest request;
    request.kind = ControlKind::Clock;
    ControlReply reply;
    const platform::Status status = CallService(computer, request, reply);
    if (!platform::Succeeded(status) || reply.result != ControlResult::Success) {
        // The service here, once it runs, keeps this computer's clock too.
        if (platform::IsLocalComputer(computer))
            return ThisComputersClock("");
        // The reply's result counts only when the call itself succeeded; a failed call gets the
        // plainer wording.
        const bool tooOld =
            platform::Succeeded(status) && reply.result == ControlResult::BadVersion;
        return ThisComputersClock(
            "on this computer's clock and time zone: the service on " + where +
            (tooOld ? " is too old to tell its own" : " has not told its own"));
    }
    StartClock clock;
    clock.targets = true;
    clock.now = reply.now;
    clock.zoneName = platform::ToUtf8(reply.zone);
    clock.zone = NamedZone(reply.zone);
    if (!clock.zone) {
        clock.zone = OffsetZone(reply.utcOffset);
        // The note names the zone the service gave, so it is built while `zoneName` still holds
        // that name. Only then does the name become the offset on which the starts are really
        // told.
        clock.note = "on " + where + "'s present offset, " + OffsetName(reply.utcOffset) +
                     ": this computer does not know " +
                     (reply.zone.empty() ? std::string("a zone without a name")
                                         : "the zone " + clock.zoneName) +
                     ", so a change of the offset there is not foreseen";
        clock.zoneName = OffsetName(reply.utcOffset);
    }
    return clock;
}

std::string ReadingText(const platform::LocalTime& t) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[40];
    // The remainders keep both indexes inside the tables: month 1 gives 12 % 12 = 0, "Jan", month
    // 12 gives 23 % 12 = 11, "Dec", and a day of week of 7 would read as "Sun".
    std::snprintf(text, sizeof text, "%s %d %s %d %02d:%02d", days[t.dayOfWeek % 7], t.day,
                  months[(t.month + 11) % 12], t.year, t.hour, t.minute);
    return text;
}

// "2027-01-05T11:30:00+05:45".
std::string IsoText(const platform::LocalTime& t, int64_t offset) {
    char text[64];
    // The sign is written on its own and the hours and minutes come from the absolute value, so an
    // offset of -12600 ends the text in "-03:30".
    const int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, offset < 0 ? '-' : '+',
                  static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return text;
}

// The starts as the entry dialog writes them: a reading the clock shows
// twice (the hour repeated when daylight saving ends) carries its offset.
std::vector<std::string> StartTexts(const std::vector<int64_t>& starts, const StartClock& clock) {
    // Worked out once up front, because each reading is compared with all the others below.
    std::vector<platform::LocalTime> readings;
    for (int64_t start : starts)
        readings.push_back(clock.zone(start));
    std::vector<std::string> texts;
    for (size_t i = 0; i < starts.size(); ++i) {
        std::string text = ReadingText(readings[i]);
        // Say a clock goes from UTC+1 to UTC+0 at 01:00 UTC on 31 Oct 2027: the starts at 00:30
        // and 01:30 UTC both read "Sun 31 Oct 2027 01:30", and the offset added to each, its
        // reading less its UTC seconds, tells them apart. Only starts within this list are
        // compared.
        bool repeated = false;
        for (size_t j = 0; j < starts.size(); ++j)
            repeated = repeated || (j != i && WallSeconds(readings[j]) == WallSeconds(readings[i]));
        if (repeated)
            text += " " + OffsetName(WallSeconds(readings[i]) - starts[i]);
        texts.push_back(text);
    }
    return texts;
}

// The clock an entry's starts are told on: its own zone's when it has one.
// An unknown zone leaves an empty zone (the entry never starts).
StartClock EntryClock(const CCronEntry& entry, const StartClock& clock) {
    if (entry.TimeZone().empty())
        return clock;
    // The copy keeps `now`, `targets` and the note; the zone and its name become the entry's.
    StartClock own = clock;
    own.zone = EntryZone(entry, clock.zone);
    own.zoneName = platform::ToUtf8(entry.TimeZone());
    return own;
}

std::string StartsJson(const std::vector<int64_t>& starts, const StartClock& clock) {
    std::string json = "[";
    for (size_t i = 0; i < starts.size(); ++i) {
        // The offset is worked out for each start, so it follows a change to or from daylight
        // saving within the list. Start 0 on a clock at UTC+5:30 reads 05:30, which is 19800
        // seconds less 0, and is written "1970-01-01T05:30:00+05:30".
        const platform::LocalTime reading = clock.zone(starts[i]);
        json += (i ? "," : "") + std::string("{\"utc\":") + std::to_string(starts[i]) +
                ",\"local\":\"" + IsoText(reading, WallSeconds(reading) - starts[i]) + "\"}";
    }
    return json + "]";
}

std::string ClockJson(const StartClock& clock) {
    // These are members without braces, so that both callers can place them inside an object of
    // their own.
    return "\"zone\":" + platform::JsonString(platform::FromUtf8(clock.zoneName)) +
           ",\"now\":" + std::to_string(clock.now) +
           ",\"note\":" + platform::JsonString(platform::FromUtf8(clock.note));
}

// The starts of one schedule line's entries (two for a line whose days
// match either field), merged.
std::vector<int64_t> GroupStarts(const std::vector<CCronEntry>& entries, const StartClock& clock,
                                 size_t count) {
    // Each entry is asked for the full count, since the earliest starts may all come from one of
    // them. With a count of 3, {10, 40, 70} and {40, 50, 60} merge to 10, 40, 50, 60, 70 and are
    // cut to 10, 40, 50. The sort must come first, as std::unique drops only neighbouring
    // duplicates.
    std::vector<int64_t> starts;
    for (const CCronEntry& entry : entries) {
        const std::vector<int64_t> some = NextEntryStarts(entry, clock.now, count, clock.zone);
        starts.insert(starts.end(), some.begin(), some.end());
    }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    if (starts.size() > count)
        starts.resize(count);
    return starts;
}

bool ParseCount(const Invocation& invocation, size_t& count) {
    count = kDefaultCount;
    if (!invocation.count)
        return true;
    const std::string& text = *invocation.count;
    // The length and digit tests stand before std::stoul, which throws on text without digits or
    // on a number too large for it. Leading zeros pass, so "0010" is 10, while "0000" and "1001"
    // are refused.
    if (text.empty() || text.size() > 4 ||
        text.find_first_not_of("0123456789") != std::string::npos || std::stoul(text) == 0 ||
        std::stoul(text) > kMostCount) {
        Report(ExitBadInput, "--count takes 1 to " + std::to_string(kMostCount));
        return false;
    }
    count = std::stoul(text);
    return true;
}

std::u16string ComputerOf(const Invocation& invocation) {
    std::u16string name = platform::FromUtf8(invocation.computer);
    if (name.empty())
        GetLocalComputerName(name);
    return name;
}

// next --line 'MIN HOUR DOM MON DOW': a schedule checked and its starts, nothing stored.
int NextOfLine(const Invocation& invocation, size_t count) {
    // The schedule comes from --line alone, so neither an account nor an entry number may stand
    // beside it.
    if (!WordCountIs(invocation, 0, 0))
        return ExitBadInput;
    CrontabLine line;
    CrontabProblem problem;
    if (!CrontabParser::ParseTime(*invocation.line, line.time, problem)) {
        return Report(ExitBadInput, "next: the schedule, column " + std::to_string(problem.column) +
                                        ": " + problem.text);
    }
    const std::vector<CCronEntry> entries = EntriesFromLine(line, u"");
    // The group only points into `entries`, so that vector must stay alive and unchanged until the
    // normalized text is made.
    EntryGroup group;
    for (const CCronEntry& entry : entries)
        group.entries.push_back(&entry);
    group.time = line.time;
    bool cronCanSay = true;
    const std::string normalized = CrontabWriter::TimeText(group, cronCanSay);
    // Without --computer no service is asked, so a schedule can be checked where none is running.
    const StartClock clock =
        invocation.computer.empty() ? ThisComputersClock("") : ClockOf(ComputerOf(invocation));
    if (!clock.note.empty())
        Warn(clock.note);
    const std::vector<int64_t> starts = GroupStarts(entries, clock, count);
    if (invocation.json) {
        // The strings behind the c_str() calls are temporaries that live until the whole printf
        // call is done, so they must be made inside it.
        std::printf("{\"original\":%s,\"normalized\":%s,%s,\"starts\":%s}\n",
                    platform::JsonString(platform::FromUtf8(*invocation.line)).c_str(),
                    platform::JsonString(platform::FromUtf8(normalized)).c_str(),
                    ClockJson(clock).c_str(), StartsJson(starts, clock).c_str());
        return ExitDone;
    }
    std::printf("  original: %s\nnormalized: %s\n", invocation.line->c_str(), normalized.c_str());
    if (!clock.zoneName.empty())
        std::printf("      zone: %s\n", clock.zoneName.c_str());
    const std::vector<std::string> texts = StartTexts(starts, clock);
    if (texts.empty())
        std::printf("      next: Never\n");
    // Both prefixes are twelve characters wide, which lines the later starts up under the first.
    for (size_t i = 0; i < texts.size(); ++i)
        std::printf("%s%s\n", i == 0 ? "      next: " : "            ", texts[i].c_str());
    return ExitDone;
}

} // namespace

int NextCommand(const Invocation& invocation) {
    size_t count = 0;
    if (!ParseCount(invocation, count))
        return ExitBadInput;
    if (invocation.line)
        return NextOfLine(invocation, count);
    if (!WordCountIs(invocation, 0, 2))
        return ExitBadInput;
    // 0 stands for every entry, which is why a word that parses to 0 is refused below: it would
    // otherwise widen the answer to the whole account.
    uint32_t number = 0;
    if (invocation.words.size() == 2) {
        number = ParseEntryNumber(invocation.words[1]);
        if (number == 0)
            return Report(ExitBadInput, invocation.words[1] + ": not an entry number");
    }
    // `accounts` and `shown` hold plain pointers into the target's lists, so `target` has to stay
    // open until the output is written.
    std::unique_ptr<TargetComputer> target = OpenTarget(invocation);
    if (!target)
        return ExitFailed;
    std::vector<const CTabEntry*> accounts;
    if (!invocation.words.empty()) {
        const CTabEntry* account = RequireAccount(*target, invocation.words[0]);
        if (account == nullptr)
            return ExitFailed;
        accounts.push_back(account);
    } else {
        // Accounts without entries are passed over here. One named outright is kept even when
        // empty, and without an entry number it then yields the heading alone, or an empty JSON
        // array.
        for (const auto& account : target->Accounts()) {
            if (!account->EntryList.empty())
                accounts.push_back(account.get());
        }
    }
    // In the order of their numbers, as list shows them.
    std::vector<std::pair<const CTabEntry*, const CCronEntry*>> shown;
    for (const CTabEntry* account : accounts) {
        std::vector<const CCronEntry*> entries;
        for (const auto& entry : account->EntryList) {
            if (number == 0 || entry->EntryNumber == number)
                entries.push_back(entry.get());
        }
        // Sorted within one account at a time, so the accounts keep the order in which they were
        // gathered.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const CCronEntry* a, const CCronEntry* b) {
                             return a->EntryNumber < b->EntryNumber;
                         });
        for (const CCronEntry* entry : entries)
            shown.emplace_back(account, entry);
    }
    // `number` is other than 0 only when two words were given, so both can be quoted here.
    if (number != 0 && shown.empty()) {
        return Report(ExitFailed, invocation.words[0] + " has no entry " + invocation.words[1]);
    }
    const StartClock clock = ClockOf(target->Name());
    if (!clock.note.empty())
        Warn(clock.note);
    if (invocation.json) {
        std::string json = "{\"computer\":" + platform::JsonString(target->Name()) + "," +
                           ClockJson(clock) + ",\"entries\":[";
        // Disabled entries and those of accounts not allowed are listed with their starts all the
        // same; the flags beside them tell a reader which these are. The local readings go by
        // EntryClock, so an entry with its own zone shows that zone's offset, not the one of the
        // "zone" given at the top.
        for (size_t i = 0; i < shown.size(); ++i) {
            const auto& [account, entry] = shown[i];
            json += (i ? "," : "") + std::string("{\"account\":") +
                    platform::JsonString(account->AccountName) +
                    ",\"entry\":" + std::to_string(entry->EntryNumber) +
                    ",\"command\":" + platform::JsonString(entry->CmdString) +
                    ",\"enabled\":" + (entry->Enabled != 0 ? "true" : "false") +
                    ",\"allowed\":" + (account->Allowed ? "true" : "false") +
                    ",\"atStartup\":" + (entry->AtStartup() != 0 ? "true" : "false") +
                    ",\"randomDelay\":" + std::to_string(entry->RandomDelay()) +
                    ",\"timeZone\":" + platform::JsonString(entry->TimeZone()) + ",\"starts\":" +
                    StartsJson(NextEntryStarts(*entry, clock.now, count, clock.zone),
                               EntryClock(*entry, clock)) +
                    "}";
        }
        std::printf("%s]}\n", json.c_str());
        return ExitDone;
    }
    std::string text;
    text +=
        "# on " + (clock.targets ? platform::ToUtf8(target->Name()) : "this computer") + "'s clock";
    if (!clock.zoneName.empty())
        text += ", zone " + clock.zoneName;
    text += "\n";
    for (const auto& [account, entry] : shown) {
        text += platform::ToUtf8(account->AccountName) + " " + std::to_string(entry->EntryNumber) +
                ": " + platform::ToUtf8(entry->CmdString);
        if (entry->Enabled == 0)
            text += " (disabled)";
        if (!account->Allowed)
            text += " (account not allowed)";
        const StartClock own = EntryClock(*entry, clock);
        if (!entry->TimeZone().empty())
            text += " (zone " + own.zoneName + ")";
        text += "\n";
        // Asked before the zone, so a startup entry reads "at startup" whether or not its zone is
        // known.
        if (entry->AtStartup() != 0) {
            text += "    at startup\n";
            continue;
        }
        // This has to come before StartTexts, which calls the zone for each start.
        if (!own.zone) {
            text += "    Never: this computer does not know the zone\n";
            continue;
        }
        const std::vector<std::string> starts =
            StartTexts(NextEntryStarts(*entry, clock.now, count, clock.zone), own);
        if (starts.empty())
            text += "    Never\n";
        // A random delay makes each start a range.
        const std::string delay = entry->RandomDelay() == 0
                                      ? std::string()
                                      : " to +" + std::to_string(entry->RandomDelay() - 1) + " s";
        // The delay's upper end is one less than RandomDelay: 60 gives "Mon 4 Jan 2027 03:00 to
        // +59 s".
        for (const std::string& start : starts)
            text += "    " + start + delay + "\n";
    }
    std::fputs(text.c_str(), stdout);
    return ExitDone;
}
