#include "kelvantab/Listing.h"

#include "kelvantab/CommandSupport.h"
#include "kelvantab/CrontabWriter.h"
#include "kelvantab/EntryLines.h"
#include "platform/common/Text.h"

namespace {

std::string Utf8(const std::u16string& text) {
    return platform::ToUtf8(text);
}

// Joins the group's numbers without spaces, as in "3,7", which serves both the warnings and the
// inside of a JSON array.
std::string Numbers(const EntryGroup& group) {
    std::string text;
    for (const CCronEntry* e : group.entries)
        text += (text.empty() ? "" : ",") + std::to_string(e->EntryNumber);
    return text;
}

std::string JsonTexts(const std::vector<std::u16string>& texts) {
    std::string json = "[";
    for (size_t i = 0; i < texts.size(); ++i)
        json += (i ? "," : "") + platform::JsonString(texts[i]);
    return json + "]";
}

// The NAME=value lines an entry's line needs above it: its environment and
// its zone, which crontab says as CRON_TZ.
std::vector<std::u16string> LineVariables(const CCronEntry& e) {
    std::vector<std::u16string> variables = e.Environment();
    if (!e.TimeZone().empty())
        variables.push_back(u"CRON_TZ=" + e.TimeZone());
    return variables;
}

} // namespace

std::string AccountListing(const CTabEntry& account, bool systemForm,
                           std::vector<std::u16string>& environment) {
    std::string text = "# account " + Utf8(account.AccountName);
    if (!account.FullName.empty())
        text += " (" + Utf8(account.FullName) + ")";
    // The blank line keeps the heading from describing the first entry.
    text += account.Allowed ? "\n\n" : ": not on the Allow list, its entries do not run\n\n";
    const std::u16string user = systemForm ? account.AccountName : std::u16string();
    for (const EntryGroup& group : GroupEntries(account.EntryList)) {
        const CCronEntry& e = *group.entries.front();
        bool cronCanSay = true;
        const std::string line = CrontabWriter::LineText(group, user, cronCanSay);
        std::vector<std::string> cleared;
        text += CrontabWriter::EnvironmentText(environment, LineVariables(e), cleared);
        environment = LineVariables(e);
        text += CrontabWriter::DescriptionText(e.Description());
        if (group.entries.size() == 2)
            text += std::string(CrontabWriter::EitherDayNote()) + "\n";
        text += CrontabWriter::DirectiveText(group, cronCanSay, account.AccountName) + "\n";
        // A line written as a comment is no description of the next one.
        text += group.expressible ? line + "\n" : "# " + line + "\n\n";
    }
    return text;
}

std::string AccountListing(const CTabEntry& account, bool systemForm) {
    std::vector<std::u16string> environment;
    return AccountListing(account, systemForm, environment);
}

std::string AccountExport(const CTabEntry& account, bool systemForm,
                          std::vector<std::u16string>& environment) {
    const std::string name = Utf8(account.AccountName);
    const bool allowed = account.Allowed != 0;
    if (!allowed && !account.EntryList.empty()) {
        Warn(name +
             " is not on the Allow list: its lines are written as comments (its entries "
             "do not run until `kelvantab allow " +
             name + "`)");
    }
    // The lines of an account that may not run are all comments: they set
    // nothing for the lines after them.
    std::vector<std::u16string> ownEnvironment = environment;
    std::vector<std::u16string>& inForce = allowed ? environment : ownEnvironment;
    std::string text;
    if (!allowed && !account.EntryList.empty()) {
        text += "# kelvantab: " + name +
                " is not on the Allow list, so these lines do not run "
                "(kelvantab allow " +
                name + ")\n";
    }
    const char* const off = allowed ? "" : "# ";
    const std::u16string user = systemForm ? account.AccountName : std::u16string();
    for (const EntryGroup& group : GroupEntries(account.EntryList)) {
        const CCronEntry& e = *group.entries.front();
        bool cronCanSay = true;
        const std::string line = CrontabWriter::LineText(group, user, cronCanSay);
        const bool commentedOut = !allowed || !cronCanSay || e.Enabled == 0;
        for (const std::string& loss :
             CrontabWriter::Losses(group, cronCanSay, account.AccountName)) {
            Warn(name + " entry " + Numbers(group) + " " + loss + ", which crontab cannot say" +
                 (commentedOut ? "; written as a comment" : ""));
        }
        std::vector<std::string> cleared;
        const std::string variables =
            CrontabWriter::EnvironmentText(inForce, LineVariables(e), cleared);
        for (const std::string& variable : cleared) {
            Warn(name + " entry " + Numbers(group) + " has no " + variable +
                 ", which crontab cannot take back from the lines above: written as " + variable +
                 "= (empty)");
        }
        inForce = LineVariables(e);
        for (size_t at = 0; at < variables.size();) {
            const size_t end = variables.find('\n', at);
            text += off + variables.substr(at, end + 1 - at);
            at = end + 1;
        }
        text += CrontabWriter::DescriptionText(e.Description());
        text += (commentedOut ? "# " : "") + line + "\n";
        if (commentedOut && allowed)
            text += "\n";
    }
    if (!allowed && !account.EntryList.empty())
        text += "\n";
    return text;
}

std::string AccountJson(const CTabEntry& account) {
    std::string json = "{\"account\":" + platform::JsonString(account.AccountName) +
                       ",\"fullName\":" + platform::JsonString(account.FullName) +
                       ",\"allowed\":" + (account.Allowed ? "true" : "false") + ",\"entries\":[";
    bool first = true;
    for (const EntryGroup& group : GroupEntries(account.EntryList)) {
        const CCronEntry& e = *group.entries.front();
        bool cronCanSay = true;
        const std::string time = CrontabWriter::TimeText(group, cronCanSay);
        json += first ? "" : ",";
        first = false;
        json += "{\"numbers\":[" + Numbers(group) +
                "],\"schedule\":" + platform::JsonString(platform::FromUtf8(time)) +
                ",\"command\":" + platform::JsonString(e.CmdString) +
                ",\"enabled\":" + (e.Enabled != 0 ? "true" : "false") +
                ",\"runAs\":" + (e.Impersonate == 1 ? platform::JsonString(e.UserName) : "null") +
                ",\"domain\":" + (e.Impersonate == 1 ? platform::JsonString(e.Domain) : "null") +
                ",\"priority\":" +
                platform::JsonString(platform::FromUtf8(CrontabWriter::PriorityName(e.Priority))) +
                ",\"interact\":" + (e.Interact == 1 ? "true" : "false") +
                ",\"timeLimit\":" + (e.TimeLimit != 0 ? std::to_string(e.TimeLimit) : "null") +
                ",\"overlap\":" +
                platform::JsonString(platform::FromUtf8(CrontabWriter::OverlapName(e.Overlap))) +
                ",\"days\":" +
                platform::JsonString(group.entries.size() == 2 ? u"either"
                                     : group.bothDays          ? u"both"
                                                               : u"cron") +
                ",\"runAsOwner\":" + (e.RunAsOwner == 1 ? "true" : "false") +
                ",\"environment\":" + JsonTexts(e.Environment()) +
                ",\"description\":" + platform::JsonString(e.Description()) +
                ",\"mailOn\":" +
                (CrontabWriter::MailRuleName(e.MailOn()) != nullptr
                     ? platform::JsonString(platform::FromUtf8(CrontabWriter::MailRuleName(e.MailOn())))
                     : std::string("null")) +
                ",\"name\":" + (e.Name().empty() ? "null" : platform::JsonString(e.Name())) +
                ",\"timeZone\":" +
                (e.TimeZone().empty() ? std::string("null") : platform::JsonString(e.TimeZone())) +
                ",\"atStartup\":" + (e.AtStartup() != 0 ? "true" : "false") + ",\"catchUpHours\":" +
                (e.CatchUp() != 0 ? std::to_string(e.CatchUpHours() == 0 ? 24 : e.CatchUpHours())
                                  : std::string("null")) +
                ",\"randomDelay\":" +
                (e.RandomDelay() != 0 ? std::to_string(e.RandomDelay()) : std::string("null")) +
                ",\"crontabCanSay\":" + (cronCanSay ? "true" : "false") + "}";
    }
    return json + "]}";
}
