#pragma once

#include "kelvantab/CrontabLine.h"

#include <string>
#include <string_view>
#include <vector>

// Reads crontab text (crontab(5): user crontabs, or with `system` the
// /etc/crontab form with a user field) into schedule lines. Everything is
// read and checked before anything is handed back, so a caller that writes
// only after a successful Parse never half-applies a file.
//
// Each line takes the NAME=value lines in force above it (as cron gives its
// command that environment) and the comment lines right above it, which
// become the entry's description. A name a task cannot be given (LOGNAME,
// USER, the display's) is left out with a warning. Lines this service
// cannot carry out (CRON_TZ, @reboot, a command with standard input after
// '%') are faults, or with `skipUnsupported` warnings and left out. A line
// whose field after the five time fields looks like a sixth time field is
// a fault, as cron refuses it.
class CrontabParser {
public:
    struct Options {
        bool system = false;
        bool skipUnsupported = false;
    };

    explicit CrontabParser(Options options) : m_options(options) {}

    // True when the whole text was read; otherwise `Error()` names the first
    // fault and `Lines()` is empty.
    bool Parse(std::string_view text);

    const std::vector<CrontabLine>& Lines() const { return m_lines; }
    const std::vector<CrontabProblem>& Warnings() const { return m_warnings; }
    const CrontabProblem& Error() const { return m_error; }

    // The time fields of one 'MIN HOUR DOM MON DOW' text (or an @ name),
    // as a line of its own: false with `error` (line 1) on a fault.
    static bool ParseTime(std::string_view text, CrontabTime& time, CrontabProblem& error);
    // Whole minutes, 0 (none) to LargestTimeLimit, digits only.
    static bool ParseTimeLimit(std::string_view text, uint32_t& minutes);
    // Whole seconds, 0 (none) to LargestRandomDelay.
    static bool ParseRandomDelay(std::string_view text, uint32_t& seconds);
    static constexpr uint32_t LargestRandomDelay = 3600;
    static constexpr uint32_t LargestCatchUpHours = 744;
    // "start", "skip" or "stop" (any letter case) as an OverlapRule.
    static bool ParseOverlap(std::string_view text, uint32_t& overlap);
    // "output", "failure", "always" or "never" (any letter case) as a MailRule.
    static bool ParseMailRule(std::string_view text, uint8_t& rule);

    // The 1-based column of byte `offset` of `text`, counted in characters.
    static int Column(std::string_view text, size_t offset);

    // As many minutes as the editor's field takes.
    static constexpr uint32_t LargestTimeLimit = 999999;

private:
    bool ParseLine(std::string_view line, int number, CrontabDirective& pending);
    // Warns of a directive that no schedule line took, and forgets it.
    void DropDirective(CrontabDirective& pending);

    // An environment line: false with m_error set when it is refused.
    bool ParseEnvironment(std::string_view line, int number, size_t indent);

    Options m_options;
    std::vector<std::u16string> m_environment; // NAME=value in force, each name once
    std::u16string m_timeZone;                 // the CRON_TZ in force
    std::u16string m_comment;                  // the comment lines since the last other line
    bool m_inComment = false;
    std::vector<CrontabLine> m_lines;
    std::vector<CrontabProblem> m_warnings;
    CrontabProblem m_error;
    int m_directiveLine = 0; // where the pending directive was read
};
