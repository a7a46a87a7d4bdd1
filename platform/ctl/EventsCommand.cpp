/*
 * Reads the event log of the computer in the command context and prints its records to stdout. The
 * options are parsed first, then the local or the remote reader fills two lists that share an
 * index: the records and the optional formatted text of each. RecordText picks the text to show,
 * and PrintLine or PrintJson writes it. Nothing is printed to stdout until the whole read has
 * succeeded, so a failed read leaves stdout empty.
 */
#include "platform/common/Text.h"
#include "platform/ctl/Commands.h"
#include "platform/eventlog/EventLog.h"
#include "platform/eventlog/RemoteEventLog.h"
#include "platform/remote/Computer.h"
#include "platform/security/Security.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

// platformctl events [--source NAME] [--json]: this computer's Application
// log, one record a line, oldest first:
//   RECORD<TAB>TIME<TAB>TYPE<TAB>0xIDENTIFIER<TAB>SOURCE<TAB>USER<TAB>TEXT
// or, with --json, one object a line with the same fields and "strings".
namespace {

// A type other than error or warning prints as "information", so an unfamiliar number still fills
// its column.
const char* TypeName(uint16_t type) {
    switch (type) {
    case platform::EventError:
        return "error";
    case platform::EventWarning:
        return "warning";
    default:
        return "information";
    }
}

// Takes seconds since the Unix epoch and gives local time without a zone offset; 0 on a machine
// set to UTC gives 1970-01-01T00:00:00. If the conversion fails, the text stays empty and the
// field is printed blank.
std::string LocalTimeText(int64_t seconds) {
    const time_t t = static_cast<time_t>(seconds);
    tm local{};
    char text[32] = "";
    if (localtime_r(&t, &local) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    }
    return text;
}

// One field of a tab-separated line: line breaks and tabs shown as "\n",
// "\r" and "\t", so a record stays on its line and its fields apart.
std::string LineField(const std::u16string& text) {
    std::string out;
    // Going byte by byte is enough: every byte of a multi-byte UTF-8 character is 0x80 or above,
    // so none can match a tab or line break.
    for (char c : platform::ToUtf8(text)) {
        const char* escape = platform::BreakEscape(c);
        out += escape != nullptr ? std::string(escape) : std::string(1, c);
    }
    return out;
}

// The text the record's message table gives it (on the log's own computer),
// or, without one, its insertion strings.
std::u16string RecordText(const platform::EventRecord& record,
                          const std::optional<std::u16string>& formatted) {
    if (formatted) {
        return *formatted;
    }
    std::u16string text;
    // The space goes before each string but the first: "disk" and "full" give "disk full", and no
    // strings give an empty text.
    for (size_t i = 0; i < record.strings.size(); ++i) {
        text += (i > 0 ? u" " : u"") + record.strings[i];
    }
    return text;
}

void PrintLine(const platform::EventRecord& record, const std::u16string& text) {
    // "-" keeps the user column filled when the record has no SID, so the later columns don't seem
    // to move.
    const std::u16string user = record.userSid.empty() ? u"-" : platform::SidToText(record.userSid);
    std::printf("%u\t%s\t%s\t0x%08x\t%s\t%s\t%s\n", record.recordNumber,
                LocalTimeText(record.timeWritten).c_str(), TypeName(record.type), record.eventId,
                LineField(record.source).c_str(), LineField(user).c_str(), LineField(text).c_str());
}

void PrintJson(const platform::EventRecord& record, const std::u16string& text) {
    char id[16];
    // "0x" and eight digits take ten characters, which fit the buffer with the terminator. The
    // identifier is a JSON string here, while record and category are numbers.
    std::snprintf(id, sizeof id, "0x%08x", record.eventId);
    std::string line =
        "{\"record\":" + std::to_string(record.recordNumber) + ",\"time\":\"" +
        LocalTimeText(record.timeWritten) + "\",\"type\":\"" + TypeName(record.type) +
        "\",\"id\":\"" + id + "\",\"category\":" + std::to_string(record.category) +
        ",\"source\":" + platform::JsonString(record.source) + ",\"user\":" +
        (record.userSid.empty() ? std::string("null")
                                : platform::JsonString(platform::SidToText(record.userSid))) +
        ",\"text\":" + platform::JsonString(text) + ",\"strings\":[";
    for (size_t i = 0; i < record.strings.size(); ++i) {
        line += (i > 0 ? "," : "") + platform::JsonString(record.strings[i]);
    }
    line += "]}\n";
    std::fputs(line.c_str(), stdout);
}

} // namespace

int RunEventsCommand(const CommandContext& context, const std::vector<std::string>& args) {
    std::u16string source;
    bool json = false;
    for (size_t i = 0; i < args.size(); ++i) {
        // A --source at the end of the arguments has no name to take, so it falls through to the
        // usage message and status 2.
        if (args[i] == "--source" && i + 1 < args.size()) {
            source = platform::FromUtf8(args[++i]);
        } else if (args[i] == "--json") {
            json = true;
        } else {
            std::fprintf(stderr, "usage: platformctl events [--source NAME] [--json]\n");
            return 2;
        }
    }
    std::vector<platform::EventRecord> records;
    // Must keep one entry per record in the same order, since the print loop indexes both lists
    // with i.
    std::vector<std::optional<std::u16string>> texts;
    platform::Status s = platform::Status::Success;
    if (platform::IsLocalComputer(context.computer)) {
        s = platform::ReadEventLog(source, records);
        for (const auto& record : records) {
            std::u16string text;
            // A record that can't be formatted still adds an empty entry, which keeps the lists
            // aligned and makes RecordText use the insertion strings.
            texts.push_back(platform::Succeeded(platform::FormatEventText(record, text))
                                ? std::optional(text)
                                : std::nullopt);
        }
    } else {
        s = platform::ReadRemoteEventLog(context.computer, source, records, texts);
    }
    if (!platform::Succeeded(s)) {
        std::string reason = platform::ToUtf8(platform::FormatStatusText(platform::Code(s)));
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
            reason.pop_back();
        }
        std::fprintf(stderr, "platformctl: cannot read the event log: %s (%u)\n", reason.c_str(),
                     platform::Code(s));
        return 1;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const std::u16string text = RecordText(records[i], texts[i]);
        if (json) {
            PrintJson(records[i], text);
        } else {
            PrintLine(records[i], text);
        }
    }
    // Output is buffered, so a full disk or closed pipe may only show at the flush; it then
    // becomes status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
