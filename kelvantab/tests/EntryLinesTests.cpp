// Crontab lines become entries that run exactly when cron runs the lines,
// and entries become lines that say the same again.
#include "CronModel.h"

#include "kelvantab/CrontabFields.h"
#include "kelvantab/CrontabParser.h"
#include "kelvantab/CrontabWriter.h"
#include "kelvantab/EntryLines.h"
#include "platform/common/Text.h"
#include "store/schedule/ScheduleMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Reads a text that must hold exactly one crontab line. ASSERT cannot be used in a function that
// returns a value, so after a failed check an empty line goes back and the caller runs on with the
// failure recorded. The result is a copy, as the parser ends with the call.
CrontabLine ParseOne(const std::string& text, bool system = false) {
    CrontabParser parser({system, false});
    EXPECT_TRUE(parser.Parse(text)) << text << ": " << parser.Error().Describe();
    EXPECT_EQ(parser.Lines().size(), 1u) << text;
    return parser.Lines().empty() ? CrontabLine() : parser.Lines()[0];
}

// An account's list as an import would leave it: numbered from 1.
CronEntryList Numbered(const std::vector<CCronEntry>& entries, uint32_t first = 1) {
    // The list owns copies, so the caller's vector stays as it was. Numbers follow the order
    // given, which lets a test put the halves of a pair where it likes.
    CronEntryList list;
    for (const CCronEntry& e : entries) {
        list.push_back(std::make_unique<CCronEntry>(e));
        list.back()->EntryNumber = first++;
    }
    return list;
}

platform::LocalTime At(const CronMinute& t) {
    platform::LocalTime time;
    time.year = static_cast<uint16_t>(t.year);
    time.month = static_cast<uint16_t>(t.month);
    time.day = static_cast<uint16_t>(t.day);
    time.dayOfWeek = static_cast<uint16_t>(t.dayOfWeek);
    time.hour = static_cast<uint16_t>(t.hour);
    time.minute = static_cast<uint16_t>(t.minute);
    return time;
}

// Gives the schedule bytes in decimal with a space after each one, the last included, so an
// expected text must end in a space too.
std::string Masks(const CCronEntry& e) {
    std::string text;
    for (size_t i = 0; i < CCronEntry::ScheduleSize; ++i)
        text += std::to_string(e.Schedule()[i]) + " ";
    return text;
}

// Every minute of the week, the service's own schedule test on the entries
// of each line says what cron's rule says, and an entry pair never runs
// its command twice in one minute.
TEST(EntryLines, ImportedEntriesRunMinuteByMinuteWhenCronWould) {
    const std::vector<CronMinute> week = WeekMinutes();
    for (const ModelLine& model : ModelLines()) {
        const std::vector<CCronEntry> entries =
            EntriesFromLine(ParseOne(std::string(model.line) + " cmd"), u"");
        int runs = 0;
        for (const CronMinute& minute : week) {
            // Counts the entries due in the same minute. At midnight on Friday the 13th both day
            // fields of "0 0 13 * 5" match, yet the count must be 1, because the second half
            // leaves out the 13th.
            int due = 0;
            for (const CCronEntry& e : entries)
                due += IsEntryDueAt(e, At(minute)) ? 1 : 0;
            ASSERT_LE(due, 1) << model.line << " twice at day " << minute.day;
            ASSERT_EQ(due == 1, model.runs(minute)) << model.line << " at day " << minute.day << " "
                                                    << minute.hour << ":" << minute.minute;
            runs += due;
        }
        // The table means something: most lines run in this week.
        if (std::strcmp(model.line, "0 0 * jan *") != 0)
            EXPECT_GT(runs, 0) << model.line;
    }
}

// One entry needs both its day fields to match, so cron's either-day rule takes two. A day field
// that begins with '*' makes cron want both as well, and one entry does. One is also enough for
// 1-31 or 0-7: such a field matches every day, so "either" is always true.
TEST(EntryLines, OnlyALineWithBothDayFieldsRestrictedIsSplit) {
    const struct {
        const char* line;
        size_t entries;
    } cases[] = {
        {"0 0 13 * 5 x", 2},   {"0 0 13 * * x", 1},        {"0 0 * * 5 x", 1},
        {"0 0 */2 * 5 x", 1},  {"0 0 13 * */2 x", 1},      {"0 0 1-31 * 5 x", 1},
        {"0 0 13 * 0-7 x", 1}, {"0 0 1,2 * mon,tue x", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EntriesFromLine(ParseOne(c.line), u"").size(), c.entries) << c.line;

    // The halves: the 13th on any weekday, and Fridays on the other days.
    const std::vector<CCronEntry> halves = EntriesFromLine(ParseOne("0 0 13 * 5 x"), u"");
    // The 13th is element 12: bit 4 of byte 1, or 16. The first half pairs it with 127, all seven
    // weekdays. The second has 239 there, which is 255 - 16, and 32, bit 5, for Friday, so no day
    // is in both.
    EXPECT_EQ(Masks(halves[0]), "0 16 0 0 127 1 0 0 1 0 0 0 0 0 0 0 255 15 ");
    EXPECT_EQ(Masks(halves[1]), "255 239 255 127 32 1 0 0 1 0 0 0 0 0 0 0 255 15 ");
}

TEST(EntryLines, DirectivesGiveTheRunOptions) {
    // Day 3 and weekday 5 are both restricted, so the line splits, and the options have to reach
    // both halves.
    const CrontabLine line =
        ParseOne("# kelvantab disabled run-as=bob priority=high interact time-limit=90 "
                 "overlap=skip\n1 2 3 4 5 job");
    // The comment has no domain= setting, so HOST must come from this argument.
    const std::vector<CCronEntry> entries = EntriesFromLine(line, u"HOST");
    ASSERT_EQ(entries.size(), 2u);
    for (const CCronEntry& e : entries) {
        EXPECT_EQ(e.Enabled, 0u);
        EXPECT_EQ(e.Impersonate, 1u);
        EXPECT_EQ(e.UserName, u"bob");
        EXPECT_EQ(e.Domain, u"HOST");
        EXPECT_EQ(e.Priority, 1u);
        EXPECT_EQ(e.Interact, 1u);
        EXPECT_EQ(e.TimeLimit, 90u);
        EXPECT_EQ(e.Overlap, static_cast<uint32_t>(OverlapSkip));
        EXPECT_TRUE(e.Password.empty());
    }
    // days=both keeps this service's rule: one entry, both days.
    const CrontabLine both = ParseOne("# kelvantab days=both\n1 2 3 4 5 job");
    EXPECT_EQ(EntriesFromLine(both, u"").size(), 1u);
}

struct FieldCase {
    int field;
    const char* text;
    bool allowStar;
    const char* written;
};

TEST(CrontabWriter, FieldsAreWrittenShort) {
    const FieldCase cases[] = {
        {FieldMinute, "*", true, "*"},
        {FieldMinute, "*", false, "0-59"},
        {FieldMinute, "*/15", true, "*/15"},
        {FieldMinute, "*/15", false, "0,15,30,45"},
        {FieldMinute, "1-30/2", true, "1,3,5,7,9,11,13,15,17,19,21,23,25,27,29"},
        {FieldMinute, "0-5,7,9-10", true, "0-5,7,9,10"},
        {FieldHour, "*/6", true, "*/6"},
        {FieldDayOfMonth, "*/2", true, "*/2"},
        {FieldDayOfMonth, "*/2", false, "1,3,5,7,9,11,13,15,17,19,21,23,25,27,29,31"},
        {FieldMonth, "jan-mar,DEC", true, "1-3,12"},
        {FieldDayOfWeek, "7", true, "0"},
        {FieldDayOfWeek, "mon-sun", true, "1-6"}, // sun is 0: mon-sun is no range of cron's
        {FieldDayOfWeek, "0-7", true, "*"},
        {FieldDayOfWeek, "*/2", true, "*/2"},
    };
    for (const FieldCase& c : cases) {
        // Eight bytes give 64 bits, enough for the 60 minutes, and each case starts from zeros.
        uint8_t mask[8] = {};
        size_t bad = 0;
        std::string why;
        const bool parsed = ParseField(CrontabFields[c.field], c.text, mask, bad, why);
        if (std::strcmp(c.text, "mon-sun") == 0) {
            EXPECT_FALSE(parsed);
            continue;
        }
        ASSERT_TRUE(parsed) << c.text << ": " << why;
        // Three or more neighbours become a range and two stay a list: jan-mar gives "1-3", 9-10
        // gives "9,10". "0-7" becomes "*" because 7 and 0 share a bit.
        EXPECT_EQ(FormatField(CrontabFields[c.field], mask, c.allowStar), c.written) << c.text;
    }
}

// A stepped range whose last step falls short of the field's top, or that
// does not begin at the field's first value, is no "*/N": whatever the
// writer makes of it reads back as the same mask, with a star allowed or not.
TEST(CrontabWriter, SteppedRangesThatStopShortReadBackAsTheSameMask) {
    const struct {
        int field;
        const char* text;
    } cases[] = {
        {FieldMinute, "1-50/7"},     {FieldMinute, "5-59/20"},  {FieldMinute, "0-50/7"},
        {FieldMinute, "0-30/10"},    {FieldMinute, "*/7"},      {FieldMinute, "0-59/20"},
        {FieldHour, "0-12/6"},       {FieldHour, "3-23/5"},     {FieldDayOfMonth, "1-20/5"},
        {FieldDayOfMonth, "2-31/3"}, {FieldMonth, "1-6/2"},     {FieldMonth, "2-12/5"},
        {FieldDayOfWeek, "0-4/2"},   {FieldDayOfWeek, "1-6/2"},
    };
    for (const auto& c : cases) {
        for (bool allowStar : {true, false}) {
            uint8_t mask[8] = {};
            size_t bad = 0;
            std::string why;
            ASSERT_TRUE(ParseField(CrontabFields[c.field], c.text, mask, bad, why))
                << c.text << ": " << why;
            const std::string written = FormatField(CrontabFields[c.field], mask, allowStar);
            uint8_t again[8] = {};
            ASSERT_TRUE(ParseField(CrontabFields[c.field], written, again, bad, why))
                << c.text << " -> " << written << ": " << why;
            EXPECT_EQ(std::memcmp(mask, again, sizeof mask), 0)
                << c.text << " -> " << written << (allowStar ? "" : " (no star)");
        }
    }
}

// Line, entries, line, entries: the second entries are the first, for every
// line of the week's table and the split forms.
TEST(CrontabWriter, LinesOfEntriesReadBackAsTheSameEntries) {
    std::vector<std::string> lines;
    for (const ModelLine& model : ModelLines())
        lines.push_back(std::string(model.line) + " run %s");
    for (const char* extra :
         {"# kelvantab days=both\n0 0 13 * 5 and",
          "# kelvantab priority=idle interact\n1 2 * * * p", "0 0 1-31/2 * 1 odd or monday",
          "# kelvantab time-limit=999999 overlap=stop\n0 0 13 * 5 limited either",
          "# kelvantab overlap=skip days=both\n0 0 13 * 5 skip both",
          "# kelvantab time-limit=1\n*/5 * * * * short", "1-50/7 * * * * stepped",
          "5-59/20 0-12/6 * 1-6/2 * stepped short", "0-50/7 3-23/5 1-20/5 * 0-4/2 both days"})
        lines.push_back(extra);
    for (const std::string& text : lines) {
        const std::string source =
            text.find('%') != std::string::npos ? text.substr(0, text.find('%')) + "\\%s" : text;
        const CronEntryList first = Numbered(EntriesFromLine(ParseOne(source), u""));
        std::string written;
        for (const EntryGroup& group : GroupEntries(first)) {
            bool cronCanSay = true;
            const std::string line = CrontabWriter::LineText(group, u"", cronCanSay);
            written +=
                CrontabWriter::DirectiveText(group, cronCanSay, u"root") + "\n" + line + "\n";
        }
        CrontabParser parser({});
        ASSERT_TRUE(parser.Parse(written)) << written << parser.Error().Describe();
        std::vector<CCronEntry> second;
        for (const CrontabLine& line : parser.Lines()) {
            for (const CCronEntry& e : EntriesFromLine(line, u""))
                second.push_back(e);
        }
        ASSERT_EQ(second.size(), first.size()) << source << " -> " << written;
        auto it = first.begin();
        for (CCronEntry& e : second) {
            e.EntryNumber = (*it)->EntryNumber;
            EXPECT_TRUE(SameEntry(e, **it)) << source << " -> " << written;
            ++it;
        }
    }
}

TEST(CrontabWriter, WhatCrontabCannotSayIsNamed) {
    CronEntryList both =
        Numbered(EntriesFromLine(ParseOne("# kelvantab days=both\n0 0 13 * 5 x"), u""));
    std::vector<EntryGroup> groups = GroupEntries(both);
    ASSERT_EQ(groups.size(), 1u);
    bool cronCanSay = true;
    EXPECT_EQ(CrontabWriter::LineText(groups[0], u"", cronCanSay), "0 0 13 * 5 x");
    EXPECT_FALSE(cronCanSay);
    EXPECT_EQ(CrontabWriter::DirectiveText(groups[0], cronCanSay, u"root"),
              "# kelvantab entry=1 days=both");

    // Both restricted but one said with '*': cron ANDs, so it can say it.
    CronEntryList starred = Numbered(EntriesFromLine(ParseOne("0 0 */2 * 5 x"), u""));
    groups = GroupEntries(starred);
    EXPECT_EQ(CrontabWriter::LineText(groups[0], u"", cronCanSay), "0 0 */2 * 5 x");
    EXPECT_TRUE(cronCanSay);

    CronEntryList options = Numbered(EntriesFromLine(
        ParseOne(
            "# kelvantab disabled run-as=bob domain=D priority=realtime interact time-limit=20 "
            "overlap=stop\n* * * * * x"),
        u""));
    groups = GroupEntries(options);
    const std::vector<std::string> losses = CrontabWriter::Losses(groups[0], true, u"root");
    ASSERT_EQ(losses.size(), 6u);
    EXPECT_EQ(losses[0], "is disabled");
    EXPECT_NE(losses[1].find("runs as bob with a password"), std::string::npos);
    EXPECT_EQ(losses[2], "runs at priority realtime");
    EXPECT_EQ(losses[3], "may interact with the desktop");
    EXPECT_EQ(losses[4], "has a time limit of 20 minutes");
    EXPECT_EQ(losses[5], "stops a run still going when it starts again");
    EXPECT_EQ(CrontabWriter::DirectiveText(groups[0], true, u"root"),
              "# kelvantab entry=1 disabled run-as=bob domain=D priority=realtime interact "
              "time-limit=20 overlap=stop");
}

// The halves of a split line are found again wherever they stand, but only
// as a pair that still covers the days exactly once.
TEST(EntryLines, SplitHalvesAreGroupedBackIntoOneLine) {
    std::vector<CCronEntry> entries = EntriesFromLine(ParseOne("0 0 13 * 5 x"), u"");
    const std::vector<CCronEntry> other = EntriesFromLine(ParseOne("5 5 * * * y"), u"");
    CronEntryList list = Numbered({entries[1], other[0], entries[0]});
    std::vector<EntryGroup> groups = GroupEntries(list);
    ASSERT_EQ(groups.size(), 2u);
    // The pair stands where its first half stands.
    EXPECT_EQ(groups[0].entries.size(), 1u);
    EXPECT_EQ(groups[0].entries[0]->CmdString, u"y");
    ASSERT_EQ(groups[1].entries.size(), 2u);
    bool cronCanSay = true;
    EXPECT_EQ(CrontabWriter::LineText(groups[1], u"", cronCanSay), "0 0 13 * 5 x");
    EXPECT_EQ(CrontabWriter::DirectiveText(groups[1], cronCanSay, u"root"),
              "# kelvantab entry=3,1 days=either");

    // A second half whose command or run rule was changed is no half any
    // more: one line cannot say two rules.
    for (auto change :
         {+[](CCronEntry& e) { e.CmdString = u"changed"; }, +[](CCronEntry& e) { e.TimeLimit = 5; },
          +[](CCronEntry& e) { e.Overlap = OverlapSkip; }}) {
        std::vector<CCronEntry> halves = entries;
        change(halves[1]);
        CronEntryList broken = Numbered(halves);
        groups = GroupEntries(broken);
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_TRUE(groups[1].bothDays);
    }
}

} // namespace

namespace {

// The environment lines between two lines: only what changed, in a form
// the parser reads back as the same texts; what cannot be taken back is
// written empty and named.
TEST(CrontabWriter, EnvironmentLinesSayOnlyWhatChanges) {
    struct Case {
        const char* label;
        std::vector<std::u16string> before, after;
        const char* text;
        std::vector<std::string> cleared;
    };
    const Case cases[] = {
        {"the same", {u"A=1"}, {u"A=1"}, "", {}},
        {"one new, one changed", {u"A=1", u"B=2"}, {u"A=1", u"B=3", u"C=4"}, "B=3\nC=4\n", {}},
        {"blanks at the ends are quoted", {}, {u"A= x ", u"B=\"q\""}, "A=\" x \"\nB='\"q\"'\n", {}},
        {"an empty value", {}, {u"MAILTO="}, "MAILTO=\n", {}},
        {"a name gone", {u"A=1", u"B=2"}, {u"A=1"}, "B=\n", {"B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> cleared;
        const std::string text = CrontabWriter::EnvironmentText(c.before, c.after, cleared);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(cleared, c.cleared);
        if (!c.cleared.empty())
            continue;
        // Read back after the lines of `before`, the line below has `after`.
        std::string file;
        for (const std::u16string& variable : c.before)
            file += platform::ToUtf8(variable) + "\n";
        CrontabParser parser({});
        ASSERT_TRUE(parser.Parse(file + text + "1 1 * * * x\n")) << parser.Error().Describe();
        std::vector<std::u16string> expected = c.before;
        for (const std::u16string& variable : c.after) {
            const std::u16string name = variable.substr(0, variable.find(u'=') + 1);
            auto same = std::find_if(expected.begin(), expected.end(), [&](const auto& v) {
                return v.compare(0, name.size(), name) == 0;
            });
            if (same == expected.end())
                expected.push_back(variable);
            else
                *same = variable;
        }
        EXPECT_EQ(parser.Lines().at(0).environment, expected);
    }
}

TEST(CrontabWriter, DescriptionsReadBackAsTheSameText) {
    for (const std::u16string description :
         {std::u16string(u"one line"), std::u16string(u"two\n  indented"),
          std::u16string(u"\nan empty first line"), std::u16string(u"ünïcode")}) {
        const std::string text = CrontabWriter::DescriptionText(description);
        CrontabParser parser({});
        ASSERT_TRUE(parser.Parse(text + "1 1 * * * x\n"));
        EXPECT_EQ(parser.Lines().at(0).description, description) << text;
    }
    EXPECT_EQ(CrontabWriter::DescriptionText(u""), "");
}

} // namespace
