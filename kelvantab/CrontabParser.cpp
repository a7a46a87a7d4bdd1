/*
 * Turns crontab text into CrontabLine records, or stops at the first error with its line and
 * column. Parse cuts the text into lines and gives them in order to ParseLine, which treats each
 * as a comment, an environment line or a schedule line. What stands above a schedule line is kept
 * between these calls: the pending directive, the collected comment, the variables and the zone,
 * which the next schedule line then receives. Helpers work on string_views into the line, and
 * offsets come from pointer differences, so a word must never be copied before its column is
 * taken.
 */
#include "kelvantab/CrontabParser.h"

#include "store/schedule/ZoneClock.h"

#include "kelvantab/CrontabFields.h"
#include "kelvantab/CrontabWriter.h"
#include "platform/common/Text.h"
#include "store/EntryCommand.h"
#include "store/EntryValues.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The 1-based column of byte `offset`: UTF-8 continuation bytes are not
// characters of their own.
int ColumnOf(std::string_view line, size_t offset) {
    // In "é x" the x is at byte 3, but only two characters come before it, so its column is 3. An
    // offset past the end gives the column just after the line.
    int column = 1;
    for (size_t i = 0; i < offset && i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80)
            ++column;
    }
    return column;
}

// A cursor over one line that hands out whitespace-separated words.
class LineCursor {
public:
    // Keeps only a view; the line must outlive the cursor and the words it hands out.
    explicit LineCursor(std::string_view line) : m_line(line) {}

    void SkipBlanks() {
        while (m_pos < m_line.size() && IsBlank(m_line[m_pos]))
            ++m_pos;
    }
    bool AtEnd() const { return m_pos >= m_line.size(); }
    size_t Position() const { return m_pos; }
    // The next word; empty at the end of the line.
    std::string_view Word() {
        // Leading blanks are skipped before the word, not after it, so Position() then stands
        // directly behind the word just read.
        SkipBlanks();
        size_t start = m_pos;
        while (m_pos < m_line.size() && !IsBlank(m_line[m_pos]))
            ++m_pos;
        return m_line.substr(start, m_pos - start);
    }
    // Moves only past the blanks, so Position() afterwards is where the returned text begins.
    // Blanks at the end of the line stay in it.
    std::string_view Rest() {
        SkipBlanks();
        return m_line.substr(m_pos);
    }
    // The word must be a view into this cursor's line, because its offset is the difference of the
    // two data pointers.
    int Column(std::string_view word) const {
        return ColumnOf(m_line, static_cast<size_t>(word.data() - m_line.data()));
    }

private:
    std::string_view m_line;
    size_t m_pos = 0;
};

// NAME=value (or NAME = value): what crontab takes as an environment line.
bool IsEnvironmentLine(std::string_view line) {
    // The first character must be a letter or '_', and only blanks may stand between the name and
    // '='. Thus "0 5 * * * A=b" is not taken for an assignment.
    size_t i = 0;
    if (line.empty() || !(std::isalpha(static_cast<unsigned char>(line[0])) || line[0] == '_'))
        return false;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_'))
        ++i;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    return i < line.size() && line[i] == '=';
}

// The name and value of an environment line as cron reads them: blanks
// around '=' and at the end go, and one pair of matching quotes around the
// value.
void SplitEnvironment(std::string_view line, std::string_view& name, std::string_view& value) {
    // Relies on IsEnvironmentLine having found an '='. The first one splits the line, so later
    // ones belong to the value.
    const size_t equals = line.find('=');
    name = line.substr(0, equals);
    while (!name.empty() && IsBlank(name.back()))
        name.remove_suffix(1);
    value = line.substr(equals + 1);
    while (!value.empty() && IsBlank(value.front()))
        value.remove_prefix(1);
    while (!value.empty() && IsBlank(value.back()))
        value.remove_suffix(1);
    // At least two characters are needed, so a lone quote stays as it is, and so do quotes that
    // differ. Blanks inside the quotes survive, since trimming came first: A = " x " gives the
    // value " x ".
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
}

// Names a task does not take from its entry: who it runs as is its
// account's, and it reaches a display only through its desktop.
const char* RefusedVariable(std::string_view name) {
    // Names are compared exactly, in upper case. The result is the reason, or null for a name that
    // may be set; the caller turns a reason into a warning and drops the variable without failing
    // the file.
    if (name == "LOGNAME" || name == "USER")
        return "a task's LOGNAME and USER are those of the account it runs as";
    for (const char* display :
         {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XDG_RUNTIME_DIR"}) {
        if (name == display)
            return "a task reaches a display only through the desktop (the entry's interact "
                   "setting)";
    }
    return nullptr;
}

// A word cron would take for a time field: '*', a number, a name, a range,
// a step or a list of them.
bool LooksLikeTimeField(std::string_view word) {
    // Most commands begin otherwise: they are told apart without a parse.
    static constexpr std::string_view names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul",
                                                 "aug", "sep", "oct", "nov", "dec", "sun", "mon",
                                                 "tue", "wed", "thu", "fri", "sat"};
    // An empty word gives '\0' here and is then turned away by the length test.
    const unsigned char first = static_cast<unsigned char>(word.empty() ? '\0' : word[0]);
    if (first != '*' && !std::isdigit(first)) {
        if (word.size() < 3)
            return false;
        // Only a cheap first sieve: a word such as "monitor" begins like a day name, gets through
        // and is left to ParseField below.
        std::string start(word.substr(0, 3));
        for (char& c : start)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (std::find(std::begin(names), std::end(names), start) == std::end(names))
            return false;
    }
    // The position of a sixth field is unknown, so fitting any one of the five is enough: "45" is
    // a minute though not an hour.
    for (const CrontabField& field : CrontabFields) {
        uint8_t mask[8] = {};
        size_t badOffset = 0;
        std::string why;
        if (ParseField(field, word, mask, badOffset, why))
            return true;
    }
    return false;
}

// The replacement is ordinary field text that goes through ReadTimeFields, so a shortcut gets the
// same masks and star flags as the fields written out. Names must be in lower case, as only the
// input is folded.
struct Shortcut {
    const char* name;
    const char* fields;
};
constexpr Shortcut Shortcuts[] = {
    {"@yearly", "0 0 1 1 *"}, {"@annually", "0 0 1 1 *"}, {"@monthly", "0 0 1 * *"},
    {"@weekly", "0 0 * * 0"}, {"@daily", "0 0 * * *"},    {"@midnight", "0 0 * * *"},
    {"@hourly", "0 * * * *"},
};

const char* ShortcutFields(std::string_view word) {
    for (const Shortcut& s : Shortcuts) {
        // The lengths are compared first because std::equal reads as many characters from the
        // table's name as the word has.
        if (word.size() == std::strlen(s.name) &&
            std::equal(word.begin(), word.end(), s.name, [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            }))
            return s.fields;
    }
    return nullptr;
}

// `lower` must already be in lower case; a capital in it would never match.
bool EqualsLower(std::string_view word, const char* lower) {
    return word.size() == std::strlen(lower) &&
           std::equal(word.begin(), word.end(), lower, [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Reads the five time fields from the cursor into `time`; false with
// `error` set (its line left for the caller).
bool ReadTimeFields(LineCursor& cursor, CrontabTime& time, CrontabProblem& error) {
    // The first word is read before the loop because a shortcut stands for all five fields at
    // once.
    std::string_view word = cursor.Word();
    if (!word.empty() && word[0] == '@') {
        const char* fields = ShortcutFields(word);
        if (fields == nullptr) {
            error.column = cursor.Column(word);
            error.text = "unknown schedule name '" + std::string(word) +
                         "' (@hourly, @daily, @midnight, @weekly, @monthly, @yearly, @annually)";
            return false;
        }
        // The table's texts contain no '@', so this goes one level deep only. "@weekly" becomes "0
        // 0 * * 0", which sets domStar but not dowStar.
        LineCursor inner(fields);
        CrontabProblem ignored;
        return ReadTimeFields(inner, time, ignored);
    }
    // The order must be that of CrontabFields, since one index picks both the mask and the field's
    // rules.
    uint8_t* masks[] = {time.minute, time.hour, time.dom, time.month, time.dow};
    for (int field = 0; field < 5; ++field) {
        if (field > 0)
            word = cursor.Word();
        const CrontabField& kind = CrontabFields[field];
        if (word.empty()) {
            error.column = static_cast<int>(cursor.Position()) + 1; // just past the line
            error.text = std::string("the ") + kind.name + " field is missing";
            return false;
        }
        size_t badOffset = 0;
        std::string why;
        if (!ParseField(kind, word, masks[field], badOffset, why)) {
            // The faulty tail is still a view into the line, so the column points at the bad
            // character inside the word and not at its start.
            error.column = cursor.Column(word.substr(badOffset));
            error.text = why;
            return false;
        }
        if (field == 2)
            time.domStar = word[0] == '*';
        if (field == 4)
            time.dowStar = word[0] == '*';
    }
    return true;
}

// Undoes crontab's "\%" and finds a '%' that would start standard input:
// false when there is one, with its byte offset in `percent`.
bool UnescapeCommand(std::string_view command, std::string& out, size_t& percent) {
    out.clear();
    for (size_t i = 0; i < command.size(); ++i) {
        // Only a backslash directly before '%' is removed; others stay. So "a\b" is unchanged and
        // "\\%" becomes "\%", because the first backslash is followed by another backslash.
        if (command[i] == '\\' && i + 1 < command.size() && command[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (command[i] == '%') {
            // `out` holds just the text before the percent sign at this point, so it is of use
            // only when the result is true.
            percent = i;
            return false;
        } else {
            out += command[i];
        }
    }
    return true;
}

bool ParsePriority(std::string_view text, uint32_t& priority) {
    // The index in this table is the stored priority, so the order must match the numbers in
    // CrontabDirective: "high" gives 1.
    const char* const names[] = {"realtime", "high", "normal", "idle"};
    for (uint32_t i = 0; i < 4; ++i) {
        if (EqualsLower(text, names[i])) {
            priority = i;
            return true;
        }
    }
    return false;
}

bool ParseNumbers(std::string_view text, std::vector<uint32_t>& numbers) {
    numbers.clear();
    uint64_t value = 0;
    bool digits = false;
    // Runs one step past the end, so that the last number is closed like one followed by a comma.
    // "12,7" gives 12 and 7, while "12," fails because no digit follows the comma.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',') {
            if (!digits || value == 0 || value > 65535)
                return false;
            numbers.push_back(static_cast<uint32_t>(value));
            value = 0;
            digits = false;
        } else if (text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<uint64_t>(text[i] - '0');
            // Testing after each digit keeps the value small enough for the next multiplication,
            // however long the text is.
            digits = value <= 65535;
            if (!digits)
                return false;
        } else {
            return false;
        }
    }
    // The directive knows one entry, or the two that a split line came from; a third number makes
    // the whole word wrong.
    return numbers.size() <= 2;
}

// "# kelvantab" followed by a blank or the end: the comment is ours.
bool IsDirective(std::string_view line, size_t& after) {
    // Starts behind the '#', which the caller has already seen. "#kelvantab" without a blank is
    // accepted too, while "# kelvantabs" stays an ordinary comment.
    size_t i = 1;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    constexpr std::string_view word = "kelvantab";
    if (line.substr(i, word.size()) != word)
        return false;
    after = i + word.size();
    return after == line.size() || IsBlank(line[after]);
}

bool ParseDirective(std::string_view line, size_t after, CrontabDirective& directive,
                    CrontabProblem& error) {
    // Starts from the defaults, so nothing from an earlier directive carries over. Within one
    // comment, a setting given twice keeps the later value.
    directive = CrontabDirective();
    directive.present = true;
    LineCursor cursor(line.substr(after));
    for (std::string_view word = cursor.Word(); !word.empty(); word = cursor.Word()) {
        size_t equals = word.find('=');
        std::string_view key = word.substr(0, equals);
        // Without '=' the whole word is the key and the value is empty. The tests of `equals`
        // below tell "disabled" from "disabled=", and only the first is a setting.
        std::string_view value = equals == std::string_view::npos ? "" : word.substr(equals + 1);
        bool ok = true;
        if (key == "entry" && equals != std::string_view::npos)
            ok = ParseNumbers(value, directive.numbers);
        else if (key == "disabled" && equals == std::string_view::npos)
            directive.disabled = true;
        else if (key == "interact" && equals == std::string_view::npos)
            directive.interact = true;
        else if (key == "run-as" && !value.empty())
            directive.runAs = platform::FromUtf8(value);
        else if (key == "domain" && !value.empty())
            directive.domain = platform::FromUtf8(value);
        else if (key == "priority" && equals != std::string_view::npos)
            ok = ParsePriority(value, directive.priority);
        else if (key == "time-limit" && equals != std::string_view::npos)
            ok = CrontabParser::ParseTimeLimit(value, directive.timeLimit);
        else if (key == "overlap" && equals != std::string_view::npos)
            ok = CrontabParser::ParseOverlap(value, directive.overlap);
        else if (key == "random-delay" && equals != std::string_view::npos)
            ok = CrontabParser::ParseRandomDelay(value, directive.randomDelay);
        else if (key == "catch-up" && equals == std::string_view::npos)
            directive.catchUp = 0;
        else if (key == "catch-up") {
            uint32_t hours = 0;
            // ParseTimeLimit serves as the reader of digits here; the window has its own bounds.
            // "catch-up=0" is refused, since 0 is kept for the bare word that asks for the default
            // window.
            ok = CrontabParser::ParseTimeLimit(value, hours) && hours >= 1 &&
                 hours <= CrontabParser::LargestCatchUpHours;
            directive.catchUp = hours;
        } else if (key == "days" && (value == "both" || value == "either"))
            directive.days = value == "both" ? DayRule::Both : DayRule::Cron;
        else if ((key == "as-owner" || key == "as-service") && equals == std::string_view::npos)
            directive.asOwner = key == "as-owner";
        else if (key == "mail" && equals != std::string_view::npos)
            ok = CrontabParser::ParseMailRule(value, directive.mailOn);
        else if (key == "name" && IsEntryName(platform::FromUtf8(value)))
            directive.name = platform::FromUtf8(value);
        else
            ok = false;
        if (!ok) {
            // The cursor counts from `after`, so its column is moved back to the whole line. In "#
            // kelvantab foo", `after` is 11 and the word is at column 2 of the rest; 11 + 2 - 1 is
            // byte 12, which is column 13.
            error.column = ColumnOf(line, after + static_cast<size_t>(cursor.Column(word)) - 1);
            error.text = "'" + std::string(word) +
                         "' is not a kelvantab setting (entry=N, disabled, run-as=USER, "
                         "domain=D, priority=realtime|high|normal|idle, interact, time-limit=MIN, "
                         "overlap=start|skip|stop, random-delay=SEC, catch-up[=HOURS], "
                         "days=both|either, as-owner, as-service, "
                         "mail=output|failure|always|never, name=NAME of letters, digits and -_.)";
            return false;
        }
    }
    // Checked after all words are read, so domain= may stand before or after run-as=.
    if (!directive.domain.empty() && directive.runAs.empty()) {
        error.column = 0;
        error.text = "domain= needs run-as=";
        return false;
    }
    return true;
}

} // namespace

bool CrontabParser::ParseRandomDelay(std::string_view text, uint32_t& seconds) {
    // Read into a local first, so `seconds` keeps its old value when the text is refused. Both
    // bounds apply, the one for time limits and the one for delays.
    uint32_t value = 0;
    if (!ParseTimeLimit(text, value) || value > LargestRandomDelay)
        return false;
    seconds = value;
    return true;
}

bool CrontabParser::ParseTimeLimit(std::string_view text, uint32_t& minutes) {
    // Six digits reach 999999 at most, which fits the 32-bit sum without overflow.
    if (text.empty() || text.size() > 6)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    // Stored before the bound is tested, so callers must go by the result and not by `minutes`.
    minutes = value;
    return value <= LargestTimeLimit;
}

bool CrontabParser::ParseMailRule(std::string_view text, uint8_t& rule) {
    // The names come from CrontabWriter, so what it writes can be read back with the same
    // spelling. The loop needs the rules from MailOnOutput to MailNever to be consecutive numbers.
    for (uint8_t r = MailOnOutput; r <= MailNever; ++r) {
        if (EqualsLower(text, CrontabWriter::MailRuleName(r))) {
            rule = r;
            return true;
        }
    }
    return false;
}

bool CrontabParser::ParseOverlap(std::string_view text, uint32_t& overlap) {
    // Covers the three overlap rules 0 to 2, again by the writer's names; `overlap` is left alone
    // when none fits.
    for (uint32_t rule = 0; rule < 3; ++rule) {
        if (EqualsLower(text, CrontabWriter::OverlapName(rule))) {
            overlap = rule;
            return true;
        }
    }
    return false;
}

std::string CrontabProblem::Describe() const {
    // Column 0 means the whole line, and the column part is then left out.
    std::string where = "line " + std::to_string(line);
    if (column > 0)
        where += ", column " + std::to_string(column);
    return where + ": " + text;
}

int CrontabParser::Column(std::string_view text, size_t offset) {
    return ColumnOf(text, offset);
}

bool CrontabParser::ParseTime(std::string_view text, CrontabTime& time, CrontabProblem& error) {
    time = CrontabTime();
    error = CrontabProblem();
    error.line = 1;
    LineCursor cursor(text);
    if (!ReadTimeFields(cursor, time, error))
        return false;
    // Blanks after the fifth field are accepted, as Rest() skips them. Otherwise it leaves the
    // cursor at the first extra character, which gives the column.
    if (!cursor.Rest().empty()) {
        error.column = ColumnOf(text, cursor.Position());
        error.text = "more than the five time fields";
        return false;
    }
    return true;
}

bool CrontabParser::Parse(std::string_view text) {
    m_lines.clear();
    m_warnings.clear();
    m_error = CrontabProblem();
    m_environment.clear();
    m_comment.clear();
    m_inComment = false;
    CrontabDirective pending;
    int number = 0;
    size_t start = 0;
    while (start < text.size()) {
        // The last line may lack its line end. Text that ends in a line break gives no extra empty
        // line, because `start` then equals the size and the loop stops.
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        start = end + 1;
        if (!ParseLine(line, ++number, pending)) {
            // The result is all or nothing: lines read before the error are thrown away, while the
            // warnings stay.
            m_lines.clear();
            return false;
        }
    }
    // A directive on the last line has nothing left to describe and gets its warning here.
    DropDirective(pending);
    return true;
}

void CrontabParser::DropDirective(CrontabDirective& pending) {
    if (!pending.present)
        return;
    // The warning names the directive's own line, kept in m_directiveLine, as the line being read
    // by now is a later one.
    m_warnings.push_back({m_directiveLine, 0,
                          "this kelvantab comment is not followed by a crontab line and is "
                          "ignored"});
    pending = CrontabDirective();
}

// Reads one line. A directive comment becomes `pending`; a schedule line
// takes `pending` with it and clears it.
bool CrontabParser::ParseLine(std::string_view raw, int number, CrontabDirective& pending) {
    // Leading blanks are cut off, but columns must count them. Offsets below are therefore bytes
    // in `line`, and `indent` is added when a column is made.
    size_t indent = 0;
    while (indent < raw.size() && IsBlank(raw[indent]))
        ++indent;
    std::string_view line = raw.substr(indent);
    m_error.line = number;
    auto fail = [&](size_t offset, std::string text) {
        m_error.column = ColumnOf(raw, indent + offset);
        m_error.text = std::move(text);
        return false;
    };
    // Either an error or, with skipUnsupported, a warning that lets the parse go on. The directive
    // and the comment go with the skipped line; otherwise they would be attached to the next one.
    auto unsupported = [&](size_t offset, std::string text) {
        if (!m_options.skipUnsupported)
            return fail(offset, text + " (--skip-unsupported leaves such lines out)");
        m_warnings.push_back({number, ColumnOf(raw, indent + offset), text + "; left out"});
        DropDirective(pending);
        m_comment.clear();
        m_inComment = false;
        return true;
    };

    if (line.empty() || line[0] == '#') {
        // A directive describes the line right after it, and nothing else.
        DropDirective(pending);
        // The pending directive is gone by now, so a blank line or a comment below it cuts it off,
        // and of two directives in a row only the second counts.
        size_t after = 0;
        if (!line.empty() && IsDirective(line, after)) {
            CrontabProblem problem;
            if (!ParseDirective(line, after, pending, problem)) {
                // 0 must stay 0, as it stands for the whole line; other columns were counted from
                // `line` and are moved by the indent.
                m_error.column =
                    problem.column == 0 ? 0 : static_cast<int>(indent) + problem.column;
                m_error.text = problem.text;
                return false;
            }
            // Returns without touching m_comment, so a comment above the directive still describes
            // the schedule line below both.
            m_directiveLine = number;
            return true;
        }
        // Comments right above a line describe it; a blank line ends them.
        // Our own note between them and the line is no part of them.
        if (CrontabWriter::IsOwnNote(line))
            return true;
        if (line.empty()) {
            m_comment.clear();
            m_inComment = false;
            return true;
        }
        // One blank after '#' is dropped and further ones stay, so indented text in a description
        // keeps its shape.
        std::string_view text = line.substr(1);
        if (!text.empty() && text[0] == ' ')
            text.remove_prefix(1);
        // The flag is needed because the first comment line may be empty: "#" followed by "# a"
        // gives a line break and then "a".
        if (m_inComment)
            m_comment += u'\n';
        m_comment += platform::FromUtf8(text);
        m_inComment = true;
        return true;
    }
    if (IsEnvironmentLine(line)) {
        DropDirective(pending);
        m_comment.clear();
        m_inComment = false;
        return ParseEnvironment(line, number, indent);
    }
    CrontabLine entry;
    entry.lineNumber = number;
    LineCursor cursor(line);
    CrontabProblem problem;
    // Tested before ReadTimeFields, which would refuse the word since it is not in the shortcut
    // table. Any letter case is accepted.
    if (EqualsLower(line.substr(0, line.find_first_of(" \t")), "@reboot")) {
        // Runs once at the service's first start after a boot; the fields
        // it keeps (midnight daily) are not used while it does.
        entry.atStartup = true;
        // Only moves the cursor past "@reboot", so that the user or the command comes next.
        cursor.Word();
        LineCursor midnight("0 0 * * *");
        ReadTimeFields(midnight, entry.time, problem);
    } else if (!ReadTimeFields(cursor, entry.time, problem)) {
        // The column is 1-based and `fail` wants an offset, hence the subtraction.
        return fail(problem.column - 1, problem.text);
    }
    // Cron takes the word after the five fields for the user or the
    // command; one that looks like a time field means a sixth, which it
    // refuses rather than run "* echo" as a shell glob.
    const size_t afterFields = cursor.Position();
    // A second cursor looks ahead, so `cursor` still stands before this word when the user or the
    // command is read.
    std::string_view next = LineCursor(line.substr(afterFields)).Word();
    // After "@reboot" there were no time fields, so a following word that looks like one is not
    // counted as a sixth.
    if (!entry.atStartup && !next.empty() && LooksLikeTimeField(next)) {
        const size_t offset = static_cast<size_t>(next.data() - line.data());
        return fail(offset, "'" + std::string(next) +
                                "' looks like a sixth time field: a crontab line has five, then " +
                                (m_options.system ? "the user and the command"
                                                  : "the command (a user crontab has no user "
                                                    "field)"));
    }
    if (m_options.system) {
        std::string_view user = cursor.Word();
        if (user.empty())
            return fail(cursor.Position(), "the user field of a system crontab line is missing");
        entry.user = platform::FromUtf8(user);
    }
    // Takes the rest of the line as written, with its inner and trailing blanks.
    std::string_view command = cursor.Rest();
    if (command.empty())
        return fail(cursor.Position(), m_options.system
                                           ? "the command is missing (a system crontab line has "
                                             "the user field, then the command)"
                                           : "the command is missing");
    std::string unescaped;
    size_t percent = 0;
    if (!UnescapeCommand(command, unescaped, percent)) {
        // `percent` counts within the command, so the command's own start in the line is added.
        const size_t offset = static_cast<size_t>(command.data() - line.data()) + percent;
        return unsupported(offset, "a '%' in the command starts standard input for it, which "
                                   "this service cannot give (write \\% for a percent sign)");
    }
    // Checked as written, so that the column is the fault's; the bound is
    // the stored command's, where "\%" is one byte.
    size_t at = 0;
    std::string fault = CommandFault(command, at);
    // Refused only when both forms are at fault: a command that is too long just because of its
    // backslashes passes the second check. `percent` merely takes that check's offset, which is
    // not used.
    if (!fault.empty() && !CommandFault(unescaped, percent).empty())
        return fail(static_cast<size_t>(command.data() - line.data()) + at, fault);
    entry.command = platform::FromUtf8(unescaped);
    entry.directive = pending;
    // Each schedule line gets its own copy. With A=1, a line, A=2 and another line, the first
    // keeps A=1 and the second has A=2.
    entry.environment = m_environment;
    entry.timeZone = m_timeZone;
    entry.description = std::move(m_comment);
    // A moved-from string has no promised content, so it is cleared before the next comment is
    // collected.
    m_comment.clear();
    m_inComment = false;
    pending = CrontabDirective();
    m_lines.push_back(std::move(entry));
    return true;
}

bool CrontabParser::ParseEnvironment(std::string_view line, int number, size_t indent) {
    std::string_view name;
    std::string_view value;
    SplitEnvironment(line, name, value);
    // The zone is kept apart and never enters the environment list, so a task does not get it as a
    // variable from here.
    if (name == "CRON_TZ") {
        // The lines below it read their times on that zone.
        const std::u16string zone = platform::FromUtf8(value);
        // An empty value is allowed and takes the lines below back to the computer's own zone.
        if (!zone.empty() && !NamedZone(zone)) {
            m_error.column = ColumnOf(line, 0) + static_cast<int>(indent);
            m_error.text =
                "CRON_TZ names no time zone this computer knows: '" + std::string(value) + "'";
            return false;
        }
        m_timeZone = zone;
        return true;
    }
    if (const char* why = RefusedVariable(name)) {
        m_warnings.push_back(
            {number, static_cast<int>(indent) + 1, std::string(name) + " is left out: " + why});
        return true;
    }
    // The '=' belongs to the prefix, so setting A does not replace a variable named AB.
    const std::u16string prefix = platform::FromUtf8(name) + u'=';
    const std::u16string variable = prefix + platform::FromUtf8(value);
    for (std::u16string& current : m_environment) {
        if (current.compare(0, prefix.size(), prefix) == 0) {
            // Replaced in place: the variable keeps the position of its first mention, and each
            // name stays in the list once.
            current = variable;
            return true;
        }
    }
    m_environment.push_back(variable);
    return true;
}
