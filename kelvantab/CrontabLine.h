#pragma once

#include "store/EntryValues.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The five time fields of one crontab line as the service's masks (element
// layout of CCronEntry), with what cron's day rule needs to know: a day
// field whose text begins with '*' counts as unrestricted, and a line whose
// two day fields are both restricted runs when either of them matches.
struct CrontabTime {
    uint8_t minute[8] = {};
    uint8_t hour[3] = {};
    uint8_t dom[4] = {};
    uint8_t month[2] = {};
    uint8_t dow[1] = {};
    bool domStar = false; // the day-of-month field began with '*'
    bool dowStar = false; // the day-of-week field began with '*'

    // Cron ORs the day fields only when neither began with '*'.
    bool DaysEither() const { return !domStar && !dowStar; }
};

// How a line's days are to be read, as its directive comment says.
enum class DayRule {
    Cron, // cron's own rule (the default)
    Both, // this service's rule: both day fields must match
};

// What a "# kelvantab ..." comment before a line says about it: the entries
// it came from and what crontab cannot say.
struct CrontabDirective {
    bool present = false;
    std::vector<uint32_t> numbers; // entry=N or entry=N,M (a line split in two)
    bool disabled = false;
    std::u16string runAs;
    std::u16string domain;
    uint32_t priority = 2; // 0 realtime, 1 high, 2 normal, 3 idle
    bool interact = false;
    uint32_t timeLimit = 0; // minutes a run may take; 0 none
    uint32_t overlap = 0;   // an OverlapRule: 0 start, 1 skip, 2 stop
    DayRule days = DayRule::Cron;
    std::optional<bool> asOwner; // as-owner (true) or as-service (false); unset: the default
    uint8_t mailOn = NoMailRule; // mail=RULE: a MailRule; none: the computer's mail.on
    std::u16string name;         // name=NAME: the entry's Name
    uint32_t randomDelay = 0;    // seconds each start waits at most; 0 none
    std::optional<uint32_t> catchUp; // catch-up: hours of its window (0 the default); unset: none
};

// One schedule line of a crontab file.
struct CrontabLine {
    int lineNumber = 0;
    CrontabTime time;
    std::u16string user; // the user field of a system crontab, else empty
    std::u16string command;
    CrontabDirective directive;
    // The NAME=value lines in force above it, each name once, in the order
    // the names first came.
    std::vector<std::u16string> environment;
    // The comment lines right above it (and its directive), without '#'.
    std::u16string description;
    // The CRON_TZ in force above it; empty: the computer's zone.
    std::u16string timeZone;
    bool atStartup = false; // @reboot: its time fields are not used
};

// A fault of the input at a line and column (both 1-based; column 0 when
// the whole line is meant).
struct CrontabProblem {
    int line = 0;
    int column = 0;
    std::string text;

    // "line 3, column 7: text"
    std::string Describe() const;
};
