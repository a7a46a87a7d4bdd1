#pragma once

#include "store/ControlProtocol.h"
#include "store/EntryValues.h"

#include <cstdint>
#include <string>
#include <vector>

// The mail of a run, as cron sends it: what decides whether a run is
// mailed, to whom, and the message itself. Pure functions; the sending is
// RunReports'.

// Whether the ended `run` is mailed under `rule` (outside 0 to 3: as 0).
bool ShouldMail(uint32_t rule, const RunRecord& run, bool wroteOutput);

// The run's result in a few words: "exit status 2", "ended by signal 15",
// "time limit reached", "logon refused", ...
std::string RunResultText(const RunRecord& run);
// The same as one word for labels and fields: success, failure, signal,
// time_limit, logon_failed, not_started, skipped, stopped.
std::string RunResultWord(const RunRecord& run);

// The recipients: MAILTO's comma-separated addresses when `mailTo` is set
// (an empty MAILTO: nobody), else the entry's owner, else `fallback`
// (mail.to). An address that a mailer could take for an option or that
// holds spaces or control characters is left out and named in `refused`.
std::vector<std::string> MailRecipients(const std::string* mailTo, const std::string& owner,
                                        const std::string& fallback,
                                        std::vector<std::string>* refused = nullptr);

// What a run's mail says.
struct RunMailFacts {
    std::string computer;
    std::vector<std::string> recipients;
    std::string output; // the kept output, the cut mark included
    bool cut = false;
};

// The whole message, headers and body, for `sendmail -i`: a subject that
// names the computer, account, entry and result, X-Kelvan-* fields for
// filters, then the command, times, result and output as UTF-8 text.
// Invalid bytes become U+FFFD and no line is longer than a mail line may be.
std::string ComposeRunMail(const RunMailFacts& facts, const RunRecord& run);
