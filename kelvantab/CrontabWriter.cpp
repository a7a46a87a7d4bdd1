#include "kelvantab/CrontabWriter.h"

#include "kelvantab/CrontabFields.h"
#include "platform/common/Text.h"

#include <algorithm>

namespace {

std::string Field(int index, const uint8_t* mask, bool allowStar) {
    return FormatField(CrontabFields[index], mask, allowStar);
}

} // namespace

const char* CrontabWriter::PriorityName(uint32_t priority) {
    static const char* const names[] = {"realtime", "high", "normal", "idle"};
    // The fallback is priority 2, the same default that CrontabDirective has.
    return priority < 4 ? names[priority] : "normal";
}

const char* CrontabWriter::OverlapName(uint32_t overlap) {
    static const char* const names[] = {"start", "skip", "stop"};
    return overlap < 3 ? names[overlap] : "start";
}

const char* CrontabWriter::MailRuleName(uint8_t rule) {
    static const char* const names[] = {"output", "failure", "always", "never"};
    return rule <= MailNever ? names[rule] : nullptr;
}

std::string CrontabWriter::TimeText(const EntryGroup& group, bool& cronCanSay) {
    const CrontabTime& t = group.time;
    // The halves of a split line are said as cron's either-day line, whose
    // day fields must not begin with '*'.
    const bool split = group.entries.size() == 2;
    // Without the star a full day field is written "1-31" or "0-6"; a '*' would make cron require
    // both day fields to match.
    const std::string dom = Field(FieldDayOfMonth, t.dom, !split);
    const std::string dow = Field(FieldDayOfWeek, t.dow, !split);
    const std::string fields[] = {Field(FieldMinute, t.minute, true),
                                  Field(FieldHour, t.hour, true), dom,
                                  Field(FieldMonth, t.month, true), dow};
    cronCanSay = true;
    std::string text;
    for (const std::string& field : fields) {
        if (field.empty())
            cronCanSay = false;
        if (!text.empty())
            text += ' ';
        // The "-" keeps the other fields in their places; ParseField refuses it, so such a line
        // cannot be read back as a schedule.
        text += field.empty() ? std::string("-") : field;
    }
    if (group.bothDays && dom[0] != '*' && dow[0] != '*')
        cronCanSay = false;
    return text;
}

std::string CrontabWriter::CommandText(const std::u16string& command) {
    std::string text;
    // Going byte by byte is fine in UTF-8, where the '%' byte never occurs inside a longer
    // character.
    for (char c : platform::ToUtf8(command)) {
        if (c == '%')
            text += '\\';
        text += c;
    }
    return text;
}

namespace {

std::u16string_view NameOf(const std::u16string& variable) {
    return std::u16string_view(variable).substr(0, variable.find(u'='));
}

// A value cron would read back changed (blanks at its ends, or quotes
// around it) goes in quotes of the other kind.
std::string QuotedValue(const std::string& value) {
    const bool blankEnds = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                              value.back() == ' ' || value.back() == '\t');
    const bool quoted = !value.empty() && (value.front() == '"' || value.front() == '\'');
    if (!blankEnds && !quoted)
        return value;
    const char quote = value.find('"') == std::string::npos ? '"' : '\'';
    return quote + value + quote;
}

} // namespace

std::string CrontabWriter::EnvironmentText(const std::vector<std::u16string>& before,
                                           const std::vector<std::u16string>& after,
                                           std::vector<std::string>& cleared) {
    std::string text;
    for (const std::u16string& variable : after) {
        if (std::find(before.begin(), before.end(), variable) != before.end())
            continue;
        const size_t equals = variable.find(u'=');
        text += platform::ToUtf8(variable.substr(0, equals)) + "=" +
                QuotedValue(platform::ToUtf8(variable.substr(equals + 1))) + "\n";
    }
    for (const std::u16string& variable : before) {
        const std::u16string_view name = NameOf(variable);
        const bool kept = std::any_of(after.begin(), after.end(),
                                      [&](const std::u16string& v) { return NameOf(v) == name; });
        if (!kept) {
            // An empty CRON_TZ is the computer's zone again, nothing lost.
            if (name != u"CRON_TZ")
                cleared.push_back(platform::ToUtf8(std::u16string(name)));
            text += platform::ToUtf8(std::u16string(name)) + "=\n";
        }
    }
    return text;
}

std::string CrontabWriter::DescriptionText(const std::u16string& description) {
    if (description.empty())
        return std::string();
    std::string text;
    size_t start = 0;
    for (;;) {
        const size_t end = description.find(u'\n', start);
        const std::string line = platform::ToUtf8(description.substr(
            start, end == std::u16string::npos ? std::u16string::npos : end - start));
        text += line.empty() ? "#\n" : "# " + line + "\n";
        if (end == std::u16string::npos)
            return text;
        start = end + 1;
    }
}

const char* CrontabWriter::EitherDayNote() {
    return "# (cron runs the next line when either day field matches: it is kept as two entries "
           "that run on different days)";
}

bool CrontabWriter::IsOwnNote(std::string_view line) {
    return line == EitherDayNote();
}

std::string CrontabWriter::DirectiveText(const EntryGroup& group, bool cronCanSay,
                                         const std::u16string& account) {
    const CCronEntry& e = *group.entries.front();
    std::string text = "# kelvantab entry=" + std::to_string(e.EntryNumber);
    if (group.entries.size() == 2)
        text += "," + std::to_string(group.entries[1]->EntryNumber);
    if (!e.Name().empty())
        text += " name=" + platform::ToUtf8(e.Name());
    if (e.Enabled == 0)
        text += " disabled";
    if (e.Impersonate == 1) {
        text += " run-as=" + platform::ToUtf8(e.UserName);
        if (!e.Domain.empty())
            text += " domain=" + platform::ToUtf8(e.Domain);
    }
    if (e.Priority != 2)
        text += std::string(" priority=") + PriorityName(e.Priority);
    if (e.Interact == 1)
        text += " interact";
    if (e.TimeLimit != 0)
        text += " time-limit=" + std::to_string(e.TimeLimit);
    if (e.Overlap != 0)
        text += std::string(" overlap=") + OverlapName(e.Overlap);
    if (e.RandomDelay() != 0)
        text += " random-delay=" + std::to_string(e.RandomDelay());
    if (e.CatchUp() != 0)
        text += e.CatchUpHours() != 0 ? " catch-up=" + std::to_string(e.CatchUpHours())
                                      : std::string(" catch-up");
    if (group.entries.size() == 2)
        text += " days=either";
    else if (group.bothDays && !cronCanSay)
        text += " days=both";
    if ((e.RunAsOwner == 1) != RunsAsOwnerByDefault(account))
        text += e.RunAsOwner == 1 ? " as-owner" : " as-service";
    if (const char* mail = MailRuleName(e.MailOn()))
        text += std::string(" mail=") + mail;
    return text;
}

std::string CrontabWriter::LineText(const EntryGroup& group, const std::u16string& user,
                                    bool& cronCanSay) {
    std::string text = group.entries.front()->AtStartup() != 0 ? std::string("@reboot")
                                                               : TimeText(group, cronCanSay);
    if (!user.empty())
        text += " " + platform::ToUtf8(user);
    return text + " " + CommandText(group.entries.front()->CmdString);
}

std::vector<std::string> CrontabWriter::Losses(const EntryGroup& group, bool cronCanSay,
                                               const std::u16string& account) {
    const CCronEntry& e = *group.entries.front();
    std::vector<std::string> losses;
    if (!cronCanSay) {
        losses.push_back(group.bothDays ? "runs only on days that match both its day of month "
                                          "and its day of week"
                                        : "has a schedule field with nothing in it, so it never "
                                          "runs");
    }
    if (e.Enabled == 0)
        losses.push_back("is disabled");
    if (e.Impersonate == 1) {
        losses.push_back("runs as " + platform::ToUtf8(e.UserName) +
                         " with a password; crontab runs it as the crontab's owner");
    } else if (e.RunAsOwner == 0 && RunsAsOwnerByDefault(account))
        losses.push_back("runs as the service's account; crontab runs it as " +
                         platform::ToUtf8(account));
    if (e.Priority != 2)
        losses.push_back(std::string("runs at priority ") + PriorityName(e.Priority));
    if (e.Interact == 1)
        losses.push_back("may interact with the desktop");
    if (e.TimeLimit != 0)
        losses.push_back("has a time limit of " + std::to_string(e.TimeLimit) + " minutes");
    // cron mails whenever there is output; the other rules it cannot say.
    if (e.MailOn() == MailOnFailure || e.MailOn() == MailAlways || e.MailOn() == MailNever)
        losses.push_back(std::string("is mailed ") +
                         (e.MailOn() == MailOnFailure ? "only when it fails"
                          : e.MailOn() == MailAlways  ? "after every run"
                                                      : "never"));
    if (e.Overlap == OverlapSkip)
        losses.push_back("skips a start while a run of it is still going");
    else if (e.Overlap == OverlapReplace)
        losses.push_back("stops a run still going when it starts again");
    if (e.RandomDelay() != 0)
        losses.push_back("waits up to " + std::to_string(e.RandomDelay()) +
                         " seconds after its minute");
    if (e.CatchUp() != 0)
        losses.push_back("catches up a run missed while the service was stopped");
    return losses;
}
