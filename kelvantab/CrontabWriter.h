#pragma once

#include "kelvantab/EntryLines.h"

#include <string>
#include <string_view>
#include <vector>

// Crontab text for the service's entries: the five fields of a line, its
// command as crontab reads it, and the "# kelvantab ..." comment that holds
// what crontab cannot say, in the form CrontabParser reads back.
class CrontabWriter {
public:
    // The five fields of a group. `cronCanSay` is false when no crontab line
    // runs exactly then (one entry with both day fields restricted and
    // neither said with a leading '*', or a mask with nothing set).
    static std::string TimeText(const EntryGroup& group, bool& cronCanSay);
    // The command with every '%' written "\%", which crontab reads back as
    // the '%' itself.
    static std::string CommandText(const std::u16string& command);
    // "# kelvantab entry=3 disabled run-as=bob domain=HOST priority=high
    // interact time-limit=30 overlap=skip days=both as-service"; the parts
    // that hold their defaults are left out (the account's for who the
    // line runs as: RunsAsOwnerByDefault).
    static std::string DirectiveText(const EntryGroup& group, bool cronCanSay,
                                     const std::u16string& account);
    // The schedule line itself; `user` (a system crontab's field) when not
    // empty.
    static std::string LineText(const EntryGroup& group, const std::u16string& user,
                                bool& cronCanSay);
    // What crontab cannot carry of a group, one text each ("runs at priority
    // high"), for export's warnings.
    static std::vector<std::string> Losses(const EntryGroup& group, bool cronCanSay,
                                           const std::u16string& account);

    // The NAME=value lines that turn the environment `before` into `after`
    // for the lines that follow: a name whose value changed or is new. A
    // name that `after` lacks cannot be taken back in crontab: it is written
    // empty and named in `cleared`.
    static std::string EnvironmentText(const std::vector<std::u16string>& before,
                                       const std::vector<std::u16string>& after,
                                       std::vector<std::string>& cleared);
    // A description as the comment lines above its line.
    static std::string DescriptionText(const std::u16string& description);
    // The note written before a line that became two entries.
    static const char* EitherDayNote();
    // Comment lines of ours that describe no entry.
    static bool IsOwnNote(std::string_view line);

    static const char* PriorityName(uint32_t priority);
    // "start", "skip" or "stop" for an OverlapRule.
    static const char* OverlapName(uint32_t overlap);
};
