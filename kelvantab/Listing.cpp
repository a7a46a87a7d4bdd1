/*
 * Renders one account's entries as commented listing text, as plain crontab lines or as a JSON
 * object. All three walk the groups from GroupEntries, where a group is one crontab line and may
 * hold two entries, and leave the wording of times and lines to CrontabWriter. That call also
 * reports through cronCanSay whether crontab can carry the line, so it has to run before the flag
 * is used.
 */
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

} // namespace

std::string AccountListing(const CTabEntry& account, bool systemForm) {
    std::string text = "# account " + Utf8(account.AccountName);
    if (!account.FullName.empty())
        text += " (" + Utf8(account.FullName) + ")";
    text += account.Allowed ? "\n" : ": not on the Allow list, its entries do not run\n";
    // An empty user leaves the user field out of the line.
    const std::u16string user = systemForm ? account.AccountName : std::u16string();
    for (const EntryGroup& group : GroupEntries(account.EntryList)) {
        bool cronCanSay = true;
        // Must come before DirectiveText, which is passed the flag set here.
        const std::string line = CrontabWriter::LineText(group, user, cronCanSay);
        if (group.entries.size() == 2) {
            text += "# (cron runs the next line when either day field matches: it is kept as "
                    "two entries that run on different days)\n";
        }
        text += CrontabWriter::DirectiveText(group, cronCanSay) + "\n";
        // Only a group that is not expressible is commented out here; unlike in the export, a
        // disabled entry does not cause it.
        text += (group.expressible ? "" : "# ") + line + "\n";
    }
    return text;
}

std::string AccountExport(const CTabEntry& account, bool systemForm) {
    std::string text;
    const std::u16string user = systemForm ? account.AccountName : std::u16string();
    for (const EntryGroup& group : GroupEntries(account.EntryList)) {
        bool cronCanSay = true;
        const std::string line = CrontabWriter::LineText(group, user, cronCanSay);
        // The first entry speaks for the whole group, so groups must never be empty. A disabled
        // line is commented out because crontab would otherwise run it.
        const bool commentedOut = !cronCanSay || group.entries.front()->Enabled == 0;
        // Losses are warned of even when the line stays active, for instance when crontab can run
        // it but drops one of its settings. The suffix tells the user which of the two happened.
        for (const std::string& loss : CrontabWriter::Losses(group, cronCanSay)) {
            Warn(Utf8(account.AccountName) + " entry " + Numbers(group) + " " + loss +
                 ", which crontab cannot say" + (commentedOut ? "; written as a comment" : ""));
        }
        text += (commentedOut ? "# " : "") + line + "\n";
    }
    return text;
}

std::string AccountJson(const CTabEntry& account) {
    std::string json = "{\"account\":" + platform::JsonString(account.AccountName) +
                       ",\"fullName\":" + platform::JsonString(account.FullName) +
                       ",\"allowed\":" + (account.Allowed ? "true" : "false") + ",\"entries\":[";
    bool first = true;
    for (const EntryGroup& group : GroupEntries(account.EntryList)) {
        // Command, account and run settings are taken from the first entry alone; only the numbers
        // cover the whole group.
        const CCronEntry& e = *group.entries.front();
        bool cronCanSay = true;
        const std::string time = CrontabWriter::TimeText(group, cronCanSay);
        json += first ? "" : ",";
        first = false;
        // Values that do not apply become null: runAs and domain unless Impersonate is 1, and
        // timeLimit when it is 0. No password is written. CrontabWriter's texts pass through
        // FromUtf8 because JsonString is given UTF-16.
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
                ",\"crontabCanSay\":" + (cronCanSay ? "true" : "false") + "}";
    }
    return json + "]}";
}
