// The crontab reader on a table of lines: every time syntax crontab(5)
// has, the day rule, the user field, our own comments, and every fault
// with its line and column.
#include "kelvantab/CrontabFields.h"
#include "kelvantab/CrontabParser.h"
#include "store/CronEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The elements a mask has, as a field's values ("0 15 30 45").
std::string Values(int field, const uint8_t* mask) {
    // A mask is indexed by element, not by value: element 0 stands for maskLow. The days of the
    // month begin at 1, so element 12 is the 13th.
    const CrontabField& f = CrontabFields[field];
    std::string text;
    for (int e = 0; e < f.maskElements; ++e) {
        // Eight elements share a byte, lowest bit first. The values come out rising and without
        // repeats, so "sun,sat" reads "0 6" whatever order the line names them in.
        if (mask[e / 8] & (1u << (e % 8)))
            text += (text.empty() ? "" : " ") + std::to_string(f.maskLow + e);
    }
    return text;
}

std::string Describe(const CrontabTime& t) {
    return Values(FieldMinute, t.minute) + " | " + Values(FieldHour, t.hour) + " | " +
           Values(FieldDayOfMonth, t.dom) + " | " + Values(FieldMonth, t.month) + " | " +
           Values(FieldDayOfWeek, t.dow) + (t.DaysEither() ? " | either" : " | both");
}

// A loop writes this out instead of Values, so the expected text does not depend on that helper.
// The form must still be the same: one space between numbers and none at the ends.
const std::string AllMinutes = [] {
    std::string s;
    for (int i = 0; i < 60; ++i)
        s += (i ? " " : "") + std::to_string(i);
    return s;
}();
const std::string AllHours = [] {
    std::string s;
    for (int i = 0; i < 24; ++i)
        s += (i ? " " : "") + std::to_string(i);
    return s;
}();
// The count starts at 1, so the first number gets a space before it too, and substr(1) takes it
// off.
const std::string AllDays = [] {
    std::string s;
    for (int i = 1; i <= 31; ++i)
        s += (i ? " " : "") + std::to_string(i);
    return s.substr(1);
}();
const std::string AllMonths = "1 2 3 4 5 6 7 8 9 10 11 12";
const std::string AllWeekdays = "0 1 2 3 4 5 6";

// The expected text is an owned string because the cases join it at run time; a pointer into such
// a temporary would dangle once the table is built.
struct TimeCase {
    const char* text;
    std::string expected;
};

TEST(CrontabParser, EveryTimeSyntaxGivesItsMasks) {
    // Covers both day fields and the month when they are '*'. The rule is left to the case, since
    // equal values can differ in it: "* * *" ends in "both", "1-31 1-12 0-6" in "either".
    const std::string allDays = AllDays + " | " + AllMonths + " | " + AllWeekdays;
    const TimeCase cases[] = {
        {"0 0 * * *", "0 | 0 | " + allDays + " | both"},
        {"*/15 * * * *", "0 15 30 45 | " + AllHours + " | " + allDays + " | both"},
        {"1-30/2 3 * * *", "1 3 5 7 9 11 13 15 17 19 21 23 25 27 29 | 3 | " + allDays + " | both"},
        {"5,10,50-52 1,2 * * *", "5 10 50 51 52 | 1 2 | " + allDays + " | both"},
        {"0-59 0-23 1-31 1-12 0-6", AllMinutes + " | " + AllHours + " | " + AllDays + " | " +
                                        AllMonths + " | " + AllWeekdays + " | either"},
        {"0 12 * jan,JUL,Dec *", "0 | 12 | " + AllDays + " | 1 7 12 | " + AllWeekdays + " | both"},
        {"0 12 * Feb-apr *", "0 | 12 | " + AllDays + " | 2 3 4 | " + AllWeekdays + " | both"},
        {"0 12 * * Mon-FRI", "0 | 12 | " + AllDays + " | " + AllMonths + " | 1 2 3 4 5 | both"},
        {"0 12 * * sun,sat", "0 | 12 | " + AllDays + " | " + AllMonths + " | 0 6 | both"},
        // 7 is Sunday, alone and in a range.
        {"0 12 * * 7", "0 | 12 | " + AllDays + " | " + AllMonths + " | 0 | both"},
        {"0 12 * * 5-7", "0 | 12 | " + AllDays + " | " + AllMonths + " | 0 5 6 | both"},
        {"0 12 * * */2", "0 | 12 | " + AllDays + " | " + AllMonths + " | 0 2 4 6 | both"},
        // Steps over ranges and over '*' of every field.
        {"0 */6 */10 */5 *", "0 | 0 6 12 18 | 1 11 21 31 | 1 6 11 | " + AllWeekdays + " | both"},
        {"0 0 2-20/9 * mon-sat/3", "0 | 0 | 2 11 20 | " + AllMonths + " | 1 4 | either"},
        // Both day fields restricted: cron's either-day rule.
        {"0 0 13 * 5", "0 | 0 | 13 | " + AllMonths + " | 5 | either"},
        // A day field that begins with '*' is no restriction for the rule.
        {"0 0 */2 * 1",
         "0 | 0 | 1 3 5 7 9 11 13 15 17 19 21 23 25 27 29 31 | " + AllMonths + " | 1 | both"},
        {"@hourly", "0 | " + AllHours + " | " + allDays + " | both"},
        {"@daily", "0 | 0 | " + allDays + " | both"},
        {"@MIDNIGHT", "0 | 0 | " + allDays + " | both"},
        {"@weekly", "0 | 0 | " + AllDays + " | " + AllMonths + " | 0 | both"},
        {"@monthly", "0 | 0 | 1 | " + AllMonths + " | " + AllWeekdays + " | both"},
        {"@yearly", "0 | 0 | 1 | 1 | " + AllWeekdays + " | both"},
        {"@annually", "0 | 0 | 1 | 1 | " + AllWeekdays + " | both"},
    };
    for (const TimeCase& c : cases) {
        CrontabParser parser({});
        // A command is added because a time with nothing after it is a fault. The asserts end the
        // test before Lines()[0] could be read from an empty result.
        ASSERT_TRUE(parser.Parse(std::string(c.text) + " /bin/true\n"))
            << c.text << ": " << parser.Error().Describe();
        ASSERT_EQ(parser.Lines().size(), 1u) << c.text;
        EXPECT_EQ(Describe(parser.Lines()[0].time), c.expected) << c.text;
    }
}

// Lines and columns count from 1; column 0 marks a fault with no single place, such as domain=
// without run-as=. A missing field is placed one past the end: "* * * *" has seven characters and
// its fault is at 8. The message need only contain the fragment in says.
struct FaultCase {
    const char* text;
    int line;
    int column;
    const char* says;
};

TEST(CrontabParser, EveryFaultNamesItsLineAndColumn) {
    const FaultCase cases[] = {
        {"60 * * * * x", 1, 1, "60 is out of range for the minute (0-59)"},
        {"* 24 * * * x", 1, 3, "24 is out of range for the hour (0-23)"},
        {"* * 0 * * x", 1, 5, "0 is out of range for the day of month (1-31)"},
        {"* * 32 * * x", 1, 5, "32 is out of range"},
        {"* * * 13 * x", 1, 7, "13 is out of range for the month (1-12)"},
        {"* * * * 8 x", 1, 9, "8 is out of range for the day of week (0-7)"},
        {"* * * foo * x", 1, 7, "'foo' is not a month"},
        {"* * * * monday x", 1, 9, "'monday' is not a day of week"},
        {"* * * jan-foo * x", 1, 11, "'foo' is not a month"},
        {"30-10 * * * * x", 1, 1, "the range 30-10 of the minute runs backwards"},
        {"*/0 * * * * x", 1, 3, "the step of the minute must be a number from 1 up"},
        {"*/ * * * * x", 1, 3, "must be a number from 1 up"},
        {"5/10 * * * * x", 1, 2, "a step needs a range or '*' before it"},
        {"1,,2 * * * * x", 1, 3, "an empty item in the minute list"},
        {"1, * * * * x", 1, 3, "an empty item"},
        {"1x * * * * x", 1, 2, "unexpected 'x' in the minute field"},
        {"* * * *", 1, 8, "the day of week field is missing"},
        {"* * * * *", 1, 10, "the command is missing"},
        {"  * * * * *   ", 1, 15, "the command is missing"},
        {"@often x", 1, 1, "unknown schedule name '@often'"},
        {"# fine\n\n* * * * * fine\n  7 99 * * * x", 4, 5, "99 is out of range for the hour"},
        {"CRON_TZ=Nowhere/Atlantis\n0 1 * * * x", 1, 1, "CRON_TZ names no time zone"},
        {"  CRON_TZ = ../../etc/passwd", 1, 3, "CRON_TZ names no time zone"},
        {"*/6 * * * * * echo starting", 1, 13, "'*' looks like a sixth time field"},
        {"0 0 * * * */2 x", 1, 11, "'*/2' looks like a sixth time field"},
        {"0 0 * * * 1-5 x", 1, 11, "'1-5' looks like a sixth"},
        {"0 0 * * * 7 x", 1, 11, "'7' looks like a sixth"},
        {"0 0 * * * mon x", 1, 11, "'mon' looks like a sixth"},
        {"0 0 * * * Jan,feb x", 1, 11, "'Jan,feb' looks like a sixth"},
        {"@daily * x", 1, 8, "'*' looks like a sixth"},
        {"0 1 * * * echo a%b", 1, 17, "a '%' in the command starts standard input"},
        {"# kelvantab entry=x\n* * * * * y", 1, 13, "'entry=x' is not a kelvantab setting"},
        {"# kelvantab priority=fast\n* * * * * y", 1, 13, "'priority=fast'"},
        {"# kelvantab domain=X\n* * * * * y", 1, 0, "domain= needs run-as="},
        {"# kelvantab bogus\n* * * * * y", 1, 13, "'bogus' is not a kelvantab setting"},
        {"# kelvantab time-limit=\n* * * * * y", 1, 13, "'time-limit=' is not a kelvantab"},
        {"# kelvantab time-limit=-5\n* * * * * y", 1, 13, "'time-limit=-5'"},
        {"# kelvantab time-limit=1000000\n* * * * * y", 1, 13, "'time-limit=1000000'"},
        {"# kelvantab time-limit=99999999999\n* * * * * y", 1, 13, "'time-limit=99999999999'"},
        {"# kelvantab time-limit=1h\n* * * * * y", 1, 13, "'time-limit=1h'"},
        {"# kelvantab time-limit\n* * * * * y", 1, 13, "'time-limit'"},
        {"# kelvantab overlap=wait\n* * * * * y", 1, 13, "'overlap=wait'"},
        {"# kelvantab overlap\n* * * * * y", 1, 13, "overlap=start|skip|stop"},
    };
    for (const FaultCase& c : cases) {
        CrontabParser parser({});
        EXPECT_FALSE(parser.Parse(c.text)) << c.text;
        EXPECT_TRUE(parser.Lines().empty()) << c.text;
        EXPECT_EQ(parser.Error().line, c.line) << c.text;
        EXPECT_EQ(parser.Error().column, c.column) << c.text << ": " << parser.Error().Describe();
        EXPECT_NE(parser.Error().text.find(c.says), std::string::npos)
            << c.text << ": " << parser.Error().text;
    }
}

TEST(CrontabParser, UnsupportedLinesBecomeWarningsWhenAskedTo) {
    CrontabParser parser({false, true});
    ASSERT_TRUE(parser.Parse("1 2 * * * run\n3 4 * * * echo 50%\n5 6 * * * echo 1%\n"));
    ASSERT_EQ(parser.Lines().size(), 1u);
    EXPECT_EQ(parser.Lines()[0].command, u"run");
    ASSERT_EQ(parser.Warnings().size(), 2u);
    EXPECT_EQ(parser.Warnings()[0].line, 2);
    EXPECT_EQ(parser.Warnings()[1].line, 3);
    EXPECT_NE(parser.Warnings()[0].Describe().find("line 2, column 18: a '%'"), std::string::npos)
        << parser.Warnings()[0].Describe();
}

// CRON_TZ sets the zone of the lines below it until the next one (empty:
// the computer's); @reboot is a line that runs at start-up.
TEST(CrontabParser, ZonesAndStartUpLines) {
    CrontabParser parser({});
    ASSERT_TRUE(parser.Parse("1 2 * * * here\nCRON_TZ=Asia/Kathmandu\n@reboot /bin/boot 5\n"
                             "3 4 * * * there\nCRON_TZ=\n5 6 * * * here again\n"))
        << parser.Error().Describe();
    ASSERT_EQ(parser.Lines().size(), 4u);
    const char16_t* zones[] = {u"", u"Asia/Kathmandu", u"Asia/Kathmandu", u""};
    const bool atStartup[] = {false, true, false, false};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(parser.Lines()[i].timeZone, zones[i]) << i;
        EXPECT_EQ(parser.Lines()[i].atStartup, atStartup[i]) << i;
        EXPECT_TRUE(parser.Lines()[i].environment.empty()) << i;
    }
    EXPECT_EQ(parser.Lines()[1].command, u"/bin/boot 5");
}

// The command is the rest of the line after the blanks that follow the fifth field, so double
// spaces inside it stay. A backslash is dropped before '%' but the two before n, four in the
// literal, are kept. A carriage return at the end goes. These lines have no newline, so the last
// line of a text may lack one.
TEST(CrontabParser, CommandsKeepTheirTextAndEscapedPercents) {
    const struct {
        const char* line;
        const char16_t* command;
    } cases[] = {
        {"* * * * * /bin/echo  two  spaces", u"/bin/echo  two  spaces"},
        {"* * * * *\tdate +\\%Y-\\%m-\\%d > /tmp/x", u"date +%Y-%m-%d > /tmp/x"},
        {"* * * * * printf '\\\\n'", u"printf '\\\\n'"},
        {"* * * * * ünïcode\r", u"ünïcode"},
    };
    for (const auto& c : cases) {
        CrontabParser parser({});
        ASSERT_TRUE(parser.Parse(c.line)) << c.line << ": " << parser.Error().Describe();
        ASSERT_EQ(parser.Lines().size(), 1u);
        EXPECT_EQ(parser.Lines()[0].command, c.command) << c.line;
    }
}

TEST(CrontabParser, SystemLinesCarryTheirUser) {
    // With the user field on, the word after the time is the account and the command begins at the
    // word after that, also behind a name such as @daily.
    CrontabParser parser({true, false});
    ASSERT_TRUE(parser.Parse("17 * * * * root cd / && run-parts --report /etc/cron.hourly\n"
                             "@daily  www-data  /usr/bin/rotate\n"));
    ASSERT_EQ(parser.Lines().size(), 2u);
    EXPECT_EQ(parser.Lines()[0].user, u"root");
    EXPECT_EQ(parser.Lines()[0].command, u"cd / && run-parts --report /etc/cron.hourly");
    EXPECT_EQ(parser.Lines()[1].user, u"www-data");
    EXPECT_EQ(parser.Lines()[1].lineNumber, 2);

    // This line lacks both user and command; the fault has to name the user field, which comes
    // first.
    CrontabParser missing({true, false});
    EXPECT_FALSE(missing.Parse("* * * * *\n"));
    EXPECT_NE(missing.Error().text.find("user field"), std::string::npos);
}

TEST(CrontabParser, OurCommentsDescribeTheLineAfterThem) {
    CrontabParser parser({});
    ASSERT_TRUE(parser.Parse("# kelvantab entry=3,4 disabled run-as=bob domain=HOST "
                             "priority=idle interact time-limit=45 overlap=stop days=either\n"
                             "0 0 13 * 5 run\n"
                             "#kelvantab entry=9 days=both overlap=SKIP time-limit=0\n"
                             "0 0 13 * 5 other\n"
                             "# kelvantab entry=5\n"
                             "\n"
                             "1 1 * * * plain\n"
                             "# kelvantabular is a plain comment\n"
                             "2 2 * * * last\n"));
    ASSERT_EQ(parser.Lines().size(), 4u);
    const CrontabDirective& d = parser.Lines()[0].directive;
    EXPECT_TRUE(d.present);
    EXPECT_EQ(d.numbers, (std::vector<uint32_t>{3, 4}));
    EXPECT_TRUE(d.disabled);
    EXPECT_EQ(d.runAs, u"bob");
    EXPECT_EQ(d.domain, u"HOST");
    EXPECT_EQ(d.priority, 3u);
    EXPECT_TRUE(d.interact);
    // days=either asks for what cron does anyway, so it reads as DayRule::Cron; days=both is the
    // setting that departs from it.
    EXPECT_EQ(d.days, DayRule::Cron);
    EXPECT_EQ(d.timeLimit, 45u);
    EXPECT_EQ(d.overlap, static_cast<uint32_t>(OverlapReplace));
    EXPECT_EQ(parser.Lines()[1].directive.days, DayRule::Both);
    EXPECT_EQ(parser.Lines()[1].directive.overlap, static_cast<uint32_t>(OverlapSkip));
    // A limit of 0 is accepted, while the fault table refuses -5 and 1000000. It equals the value
    // of a line that sets no limit, checked next.
    EXPECT_EQ(parser.Lines()[1].directive.timeLimit, 0u);
    EXPECT_EQ(parser.Lines()[2].directive.timeLimit, 0u);
    EXPECT_EQ(parser.Lines()[2].directive.overlap, static_cast<uint32_t>(OverlapStartAnother));
    // A comment with a blank line after it describes nothing, and says so.
    EXPECT_FALSE(parser.Lines()[2].directive.present);
    // The name must end after "kelvantab": the longer word "kelvantabular" gives neither a
    // directive nor a second warning.
    EXPECT_FALSE(parser.Lines()[3].directive.present);
    ASSERT_EQ(parser.Warnings().size(), 1u);
    EXPECT_EQ(parser.Warnings()[0].line, 5);
}

} // namespace

// What a line takes from the lines above it: the environment lines in force
// (a name set again keeps its place, quotes and blanks go as cron drops
// them, names a task cannot be given are left out with a warning) and the
// comment lines right above it (a blank or an environment line ends them;
// our own directive does not).
TEST(CrontabParser, LinesTakeTheEnvironmentAndCommentsAboveThem) {
    struct Case {
        const char* label;
        bool system;
        const char* text;
        std::vector<std::vector<std::u16string>> environments; // per line
        std::vector<std::u16string> descriptions;              // per line
        std::vector<std::u16string> users;                     // per line (system form)
        size_t warnings;
    };
    const Case cases[] = {
        {"nothing above", false, "1 1 * * * a\n", {{}}, {u""}, {}, 0},
        {"in force below, replaced in place",
         false,
         "PATH=/bin\nMAILTO=ops\n1 1 * * * a\nPATH = /opt/bin:/bin \n2 2 * * * b\n",
         {{u"PATH=/bin", u"MAILTO=ops"}, {u"PATH=/opt/bin:/bin", u"MAILTO=ops"}},
         {u"", u""},
         {},
         0},
        {"quotes and an empty value",
         false,
         "A=\"two words \"\nB=''\nC='x\"\n1 1 * * * a\n",
         {{u"A=two words ", u"B=", u"C='x\""}},
         {u""},
         {},
         0},
        {"names a task cannot take",
         false,
         "LOGNAME=bob\nUSER=bob\nDISPLAY=:0\nXDG_RUNTIME_DIR=/run/user/0\nSHELL=/bin/bash\n"
         "1 1 * * * a\n",
         {{u"SHELL=/bin/bash"}},
         {u""},
         {},
         4},
        {"comments right above, with our directive between",
         false,
         "# nightly backup\n#  of /srv\n# kelvantab priority=idle\n1 1 * * * a\n"
         "# not this one\n\n2 2 * * * b\n# nor this\nX=1\n3 3 * * * c\n#\n# empty first\n"
         "4 4 * * * d\n",
         {{}, {}, {u"X=1"}, {u"X=1"}},
         {u"nightly backup\n of /srv", u"", u"", u"\nempty first"},
         {},
         0},
        {"our either-day note is no part of the description",
         false,
         "# words\n"
         "# (cron runs the next line when either day field matches: it is kept as two entries "
         "that run on different days)\n"
         "# kelvantab entry=4,5 days=either\n"
         "0 0 13 * 5 a\n",
         {{}},
         {u"words"},
         {},
         0},
        {"system form: users and the environment of the whole file",
         true,
         "SHELL=/bin/sh\n# rotate the logs\n0 4 * * * www-data /usr/bin/rotate\n"
         "MAILTO=root\n*/5 * * * * root run-parts /etc/cron.hourly\n",
         {{u"SHELL=/bin/sh"}, {u"SHELL=/bin/sh", u"MAILTO=root"}},
         {u"rotate the logs", u""},
         {u"www-data", u"root"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CrontabParser parser({c.system, false});
        ASSERT_TRUE(parser.Parse(c.text)) << parser.Error().Describe();
        ASSERT_EQ(parser.Lines().size(), c.environments.size());
        for (size_t i = 0; i < parser.Lines().size(); ++i) {
            EXPECT_EQ(parser.Lines()[i].environment, c.environments[i]) << i;
            EXPECT_EQ(parser.Lines()[i].description, c.descriptions[i]) << i;
            if (c.system)
                EXPECT_EQ(parser.Lines()[i].user, c.users[i]) << i;
        }
        EXPECT_EQ(parser.Warnings().size(), c.warnings);
    }
}

TEST(CrontabParser, WhoALineRunsAsIsOursToSay) {
    CrontabParser parser({});
    ASSERT_TRUE(parser.Parse("# kelvantab as-owner\n1 1 * * * a\n# kelvantab as-service\n"
                             "2 2 * * * b\n3 3 * * * c\n"));
    ASSERT_EQ(parser.Lines().size(), 3u);
    EXPECT_EQ(parser.Lines()[0].directive.asOwner, std::optional<bool>(true));
    EXPECT_EQ(parser.Lines()[1].directive.asOwner, std::optional<bool>(false));
    EXPECT_EQ(parser.Lines()[2].directive.asOwner, std::nullopt);
    CrontabParser bad({});
    EXPECT_FALSE(bad.Parse("# kelvantab as-owner=1\n1 1 * * * a\n"));
}
