/*
 * Decides whether a run is worth a mail, picks and checks the recipients, and composes the whole
 * message, headers and body, as one string; nothing here sends it. Text taken from the run goes
 * through MailText, which makes it valid UTF-8 in bounded lines, and header text then through
 * HeaderText, which makes it a single line. RunResultText gives the wording for people and
 * RunResultWord the fixed word for programs, both from the same record. No state is kept between
 * calls.
 */
#include "service/RunMail.h"

#include "platform/common/Text.h"

#include <csignal>
#include <cstring>
#include <ctime>

namespace {

// RFC 5322 caps a line at 998 characters; longer ones are folded.
constexpr size_t kMaxLine = 998;
// U+FFFD in UTF-8: three bytes, which is the length MailText passes to put.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// The record may carry a number that no enumerator has, so the switches over this value need an
// answer for it.
RunEnd EndOf(const RunRecord& run) {
    return static_cast<RunEnd>(run.ended);
}

std::string Utf8(const std::u16string& text) {
    return platform::ToUtf8(text);
}

// The length of the valid UTF-8 sequence at `i`, 0 when there is none.
size_t Utf8Length(const std::string& text, size_t i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up would compare as negative and
    // match none of the ranges below.
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    uint32_t low = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII. In
        // each branch, low is the smallest code point that needs this many bytes.
        length = 2;
        low = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid, and the loop below never reads
    // past the end.
    if (i + length > text.size()) {
        return 0;
    }
    // Keeps the payload bits of the lead byte. For E2 82 AC the length is 3, the mask 0xFF >> 4 =
    // 0x0F and the code starts as 0x2; the loop makes it 0x82, then 0x20AC, the euro sign.
    uint32_t code = lead & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Well-formed bytes can still be wrong: E0 80 80 decodes to 0, below 0x800 and so overlong; F4
    // 90 80 80 gives 0x110000, past the last code point; surrogates are not characters in UTF-8.
    if (code < low || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

// Valid UTF-8 text of `bytes` with lines of at most kMaxLine bytes; control
// characters other than tab and newline become U+FFFD too, and CR LF is LF.
std::string MailText(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 64);
    size_t column = 0;
    // The break goes in before the piece that would not fit, so a character is never split.
    // Columns count bytes: at column 996 a three-byte character would reach 999, so it starts the
    // next line.
    auto put = [&](const char* data, size_t length) {
        if (column + length > kMaxLine) {
            text.push_back('\n');
            column = 0;
        }
        text.append(data, length);
        column += length;
    };
    for (size_t i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (c == '\n') {
            text.push_back('\n');
            column = 0;
            ++i;
            continue;
        }
        // Only the CR is skipped here; the next pass handles the LF and resets the column. A CR
        // without LF falls through and is replaced as a control character.
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            ++i;
            continue;
        }
        const size_t length = Utf8Length(bytes, i);
        const bool control = length == 1 && ((static_cast<unsigned char>(c) < 0x20 && c != '\t') ||
                                             c == 0x7F);
        // An invalid sequence costs one byte at a time, so reading resumes at the next possible
        // start: E2 82 followed by "A" becomes two replacement characters and then "A".
        if (length == 0 || control) {
            put(kReplacement, 3);
            ++i;
        } else {
            put(bytes.data() + i, length);
            i += length;
        }
    }
    return text;
}

// A header's text: one line, and RFC 2047's encoded form when not ASCII.
std::string HeaderText(const std::string& raw) {
    // MailText may itself add line breaks, so newlines are turned into spaces only afterwards; one
    // left in would end the header and begin another.
    std::string line = MailText(raw);
    for (char& c : line) {
        if (c == '\n' || c == '\t') {
            c = ' ';
        }
    }
    bool ascii = true;
    for (const char c : line) {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        return line;
    }
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded = "=?UTF-8?B?";
    // Base64, three bytes to four characters, with "=" for missing bytes. C3 A9 gives the group
    // 0xC3A900, the indexes 48, 58 and 36, and so "w6k=".
    for (size_t i = 0; i < line.size(); i += 3) {
        uint32_t group = static_cast<unsigned char>(line[i]) << 16;
        if (i + 1 < line.size()) {
            group |= static_cast<unsigned char>(line[i + 1]) << 8;
        }
        if (i + 2 < line.size()) {
            group |= static_cast<unsigned char>(line[i + 2]);
        }
        encoded.push_back(alphabet[(group >> 18) & 63]);
        encoded.push_back(alphabet[(group >> 12) & 63]);
        encoded.push_back(i + 1 < line.size() ? alphabet[(group >> 6) & 63] : '=');
        encoded.push_back(i + 2 < line.size() ? alphabet[group & 63] : '=');
    }
    return encoded + "?=";
}

// A mail header needs the numeric offset of %z; LocalTime, meant for the body, gives the zone's
// abbreviation instead.
std::string MailDate(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
    return text;
}

std::string LocalTime(int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[64] = {};
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
    return text;
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Accepts one bare address, without display name, quotes or comment. Commas must be refused
// because ComposeRunMail joins recipients with them. A name without "@" passes, and so do bytes
// from 0x80 up.
bool IsPlainAddress(const std::string& address) {
    if (address.empty() || address[0] == '-') {
        return false;
    }
    for (const char c : address) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '<' || c == '>' ||
            c == '"' || c == ',' || c == '(' || c == ')' || c == ';' || c == '\\') {
            return false;
        }
    }
    return true;
}

} // namespace

// The output counts only under the default rule, which also takes any rule number not named here.
bool ShouldMail(uint32_t rule, const RunRecord& run, bool wroteOutput) {
    switch (rule) {
    case MailOnFailure:
        return RunFailed(run);
    case MailAlways:
        return true;
    case MailNever:
        return false;
    default:
        // As cron: the output is the mail; a run that never started is
        // mailed too, as nobody else would hear of it.
        return wroteOutput || EndOf(run) == RunEnd::LogonFailed ||
               EndOf(run) == RunEnd::NotStarted;
    }
}

// The switch has no default: a value that no case names reaches the last line and is shown by its
// number.
std::string RunResultText(const RunRecord& run) {
    switch (EndOf(run)) {
    case RunEnd::Running:
        return "running";
    case RunEnd::Finished:
        if (run.signal != 0) {
            // The abbreviation comes without "SIG", and is null for a number that has none: signal
            // 9 reads "ended by signal 9 (SIGKILL)", others just the number.
            const char* name = sigabbrev_np(static_cast<int>(run.signal));
            return "ended by signal " + std::to_string(run.signal) +
                   (name != nullptr ? std::string(" (SIG") + name + ")" : "");
        }
        return "exit status " + std::to_string(run.exitStatus);
    case RunEnd::TimeLimit:
        return "time limit reached";
    case RunEnd::OverlapStopped:
        return "stopped for a newer run";
    case RunEnd::ServiceStopped:
        return "still running when the service stopped";
    case RunEnd::LogonFailed:
        return "logon refused";
    case RunEnd::NotStarted:
        return "the program could not be started";
    case RunEnd::OverlapSkipped:
        return "skipped: the previous run was still going";
    }
    return "ended (" + std::to_string(run.ended) + ")";
}

// Coarser than RunResultText: both kinds of stop give "stopped". A signal is looked at before the
// exit status, so a killed run is never "success".
std::string RunResultWord(const RunRecord& run) {
    switch (EndOf(run)) {
    case RunEnd::Running:
        return "running";
    case RunEnd::Finished:
        return run.signal != 0 ? "signal" : run.exitStatus == 0 ? "success" : "failure";
    case RunEnd::TimeLimit:
        return "time_limit";
    case RunEnd::LogonFailed:
        return "logon_failed";
    case RunEnd::NotStarted:
        return "not_started";
    case RunEnd::OverlapSkipped:
        return "skipped";
    case RunEnd::OverlapStopped:
    case RunEnd::ServiceStopped:
        return "stopped";
    }
    return "unknown";
}

// A null mailTo means not set, and the owner, or failing that the fallback, is used. A mailTo that
// is set but empty yields no recipients at all. Refused addresses are appended to `refused`, which
// may be null.
std::vector<std::string> MailRecipients(const std::string* mailTo, const std::string& owner,
                                        const std::string& fallback,
                                        std::vector<std::string>* refused) {
    std::vector<std::string> candidates;
    if (mailTo != nullptr) {
        size_t start = 0;
        // With the last piece taken, start becomes size + 1 and ends the loop. "a, b" gives "a"
        // and " b", trimmed to "b"; empty pieces, as after a trailing comma, are dropped.
        while (start <= mailTo->size()) {
            size_t comma = mailTo->find(',', start);
            if (comma == std::string::npos) {
                comma = mailTo->size();
            }
            const std::string address = Trim(mailTo->substr(start, comma - start));
            if (!address.empty()) {
                candidates.push_back(address);
            }
            start = comma + 1;
        }
    } else if (!owner.empty()) {
        candidates.push_back(owner);
    } else if (!fallback.empty()) {
        candidates.push_back(fallback);
    }
    std::vector<std::string> recipients;
    for (const std::string& address : candidates) {
        if (IsPlainAddress(address)) {
            recipients.push_back(address);
        } else if (refused != nullptr) {
            refused->push_back(address);
        }
    }
    return recipients;
}

std::string ComposeRunMail(const RunMailFacts& facts, const RunRecord& run) {
    const std::string account = Utf8(run.account);
    const std::string entry = std::to_string(run.entry);
    const bool failed = RunFailed(run);
    const std::string result = RunResultText(run);
    std::string to;
    // Recipients are written as they stand, so they must already have passed MailRecipients.
    for (const std::string& recipient : facts.recipients) {
        to += (to.empty() ? "" : ", ") + recipient;
    }
    std::string mail;
    mail += "To: " + to + "\n";
    mail += "Subject: " +
            HeaderText("kelvan <" + account + "@" + facts.computer + "> entry " + entry + " " +
                       (failed ? "failed: " : "ended: ") + result) +
            "\n";
    // An end of 0 means no end is recorded; the start then dates the mail, and the End and Took
    // lines are left out.
    mail += "Date: " + MailDate(run.end != 0 ? run.end : run.start) + "\n";
    mail += "MIME-Version: 1.0\n";
    mail += "Content-Type: text/plain; charset=utf-8\n";
    mail += "Content-Transfer-Encoding: 8bit\n";
    mail += "Auto-Submitted: auto-generated\n";
    mail += "X-Kelvan-Computer: " + HeaderText(facts.computer) + "\n";
    mail += "X-Kelvan-Account: " + HeaderText(account) + "\n";
    mail += "X-Kelvan-Entry: " + entry + "\n";
    mail += "X-Kelvan-Run: " + std::to_string(run.run) + "\n";
    mail += "X-Kelvan-Result: " + RunResultWord(run) + "\n";
    // The empty line ends the headers; any header must be added above it.
    mail += "\n";
    mail += "Command: " + MailText(Utf8(run.command)) + "\n";
    mail += "Ran as:  " + MailText(Utf8(run.ranAs)) + "\n";
    if (!run.startedBy.empty()) {
        mail += "Started by: " + MailText(Utf8(run.startedBy)) + "\n";
    }
    mail += "Start:   " + LocalTime(run.start) + "\n";
    if (run.end != 0) {
        mail += "End:     " + LocalTime(run.end) + "\n";
        // Tenths are cut, not rounded: 12345 ms gives "12.3 s" and 1999 ms "1.9 s".
        mail += "Took:    " + std::to_string(run.durationMs / 1000) + "." +
                std::to_string(run.durationMs % 1000 / 100) + " s\n";
    }
    mail += "Result:  " + result + "\n";
    if (!facts.output.empty()) {
        mail += "\nOutput" + std::string(facts.cut ? " (cut at the kept size)" : "") + ":\n\n";
        mail += MailText(facts.output);
        if (mail.back() != '\n') {
            mail += "\n";
        }
    } else {
        mail += "\nNo output.\n";
    }
    return mail;
}
