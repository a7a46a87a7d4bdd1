// The decisions and the text of a run's mail.
#include "service/RunMail.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Checks whether a rule mails a run, who gets the mail and what its text holds, without starting a
// mailer. MakeRun builds one fixed record and lets a test vary how the run ended, its exit status
// and its signal. That record goes straight into RunFailed, ShouldMail and ComposeRunMail, whose
// results are compared as plain values and text. The fixed figures come back in the expected
// headers and body, so changing one here means changing the expected text too. The tests share no
// state and can run in any order.
RunRecord MakeRun(RunEnd end, int32_t exitStatus = 0, uint32_t signal = 0) {
    RunRecord run;
    run.run = 114;
    run.account = u"alice";
    run.entry = 3;
    run.command = u"backup --all";
    run.ranAs = u"alice";
    run.start = 1799100000;
    run.end = 1799100012;
    run.durationMs = 12345;
    run.ended = static_cast<uint32_t>(end);
    run.exitStatus = exitStatus;
    run.signal = signal;
    return run;
}

// Each row gives one ending and the answer expected under every rule. A run that never got going,
// LogonFailed or NotStarted, is mailed even under the output rule with no output, while a plain
// exit status 2 without output is not. Skipped, overlap-stopped and service-stopped runs do not
// count as failures, even when a signal ended them.
TEST(RunMailTest, EachRuleMailsTheRunsItNames) {
    struct Case {
        RunEnd end;
        int32_t exit;
        uint32_t signal;
        bool output;
        bool failed;
        bool onOutput, onFailure, always, never;
    } cases[] = {
        {RunEnd::Finished, 0, 0, false, false, false, false, true, false},
        {RunEnd::Finished, 0, 0, true, false, true, false, true, false},
        {RunEnd::Finished, 2, 0, false, true, false, true, true, false},
        {RunEnd::Finished, 2, 0, true, true, true, true, true, false},
        {RunEnd::Finished, -1, SIGTERM, false, true, false, true, true, false},
        {RunEnd::TimeLimit, -1, SIGTERM, false, true, false, true, true, false},
        {RunEnd::LogonFailed, -1, 0, false, true, true, true, true, false},
        {RunEnd::NotStarted, -1, 0, false, true, true, true, true, false},
        {RunEnd::OverlapSkipped, -1, 0, false, false, false, false, true, false},
        {RunEnd::OverlapStopped, -1, SIGTERM, true, false, true, false, true, false},
        {RunEnd::ServiceStopped, -1, 0, false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        const RunRecord run = MakeRun(c.end, c.exit, c.signal);
        // Names the row in a failure message, since all rows share the same expectations.
        SCOPED_TRACE(RunResultText(run) + (c.output ? " with output" : ""));
        EXPECT_EQ(RunFailed(run), c.failed);
        EXPECT_EQ(ShouldMail(MailOnOutput, run, c.output), c.onOutput);
        EXPECT_EQ(ShouldMail(MailOnFailure, run, c.output), c.onFailure);
        EXPECT_EQ(ShouldMail(MailAlways, run, c.output), c.always);
        EXPECT_EQ(ShouldMail(MailNever, run, c.output), c.never);
        // A value no dialog writes is read as the default.
        EXPECT_EQ(ShouldMail(77, run, c.output), c.onOutput);
    }
}

// A null mailTo means the variable was not set, so the owner is asked next and then the fallback.
// An empty mailTo is a set value that turns mail off, so root is not used in its place.
TEST(RunMailTest, RecipientsComeFromMailtoThenTheOwnerThenTheSetting) {
    const std::string list = " ops@example.org, alice ,,bob@example.org ";
    const std::string empty;
    // Split at the commas this gives four items: one starting with a dash, one holding a line
    // break, one with an inner space, and ok@x. The first three are refused and counted. The empty
    // item in the list above is skipped without being counted.
    const std::string hostile = "-oQ/tmp/x, eve@example.org\nBcc: all, a b, ok@x";
    struct Case {
        const std::string* mailTo;
        const char* owner;
        const char* fallback;
        std::vector<std::string> to;
        size_t refused;
    } cases[] = {
        {&list, "root", "admin", {"ops@example.org", "alice", "bob@example.org"}, 0},
        {&empty, "root", "admin", {}, 0},
        {nullptr, "root", "admin", {"root"}, 0},
        {nullptr, "", "admin", {"admin"}, 0},
        {nullptr, "", "", {}, 0},
        // Nothing a mailer could take for an option or a header reaches it.
        {&hostile, "root", "", {"ok@x"}, 3},
    };
    for (const Case& c : cases) {
        std::vector<std::string> refused;
        EXPECT_EQ(MailRecipients(c.mailTo, c.owner, c.fallback, &refused), c.to);
        EXPECT_EQ(refused.size(), c.refused);
    }
}

TEST(RunMailTest, TheMessageNamesTheRunForPeopleAndFilters) {
    RunMailFacts facts;
    facts.computer = "WEB1";
    facts.recipients = {"alice", "ops@example.org"};
    // One output holds each thing the body must change: a CRLF, two bytes that are not UTF-8, an
    // escape character and a line of 2500 characters.
    facts.output = "line one\r\nbad \xff\xfe bytes \x1b[2J\n" + std::string(2500, 'x') + "\nend";
    facts.cut = true;
    const std::string mail = ComposeRunMail(facts, MakeRun(RunEnd::Finished, 2));

    const size_t split = mail.find("\n\n");
    ASSERT_NE(split, std::string::npos);
    // Keeps the line break of the last header, so a search for a whole field ending in a line
    // break also matches there.
    const std::string headers = mail.substr(0, split + 1);
    const std::string body = mail.substr(split + 2);
    EXPECT_NE(headers.find("To: alice, ops@example.org\n"), std::string::npos);
    EXPECT_NE(headers.find("Subject: kelvan <alice@WEB1> entry 3 failed: exit status 2\n"),
              std::string::npos);
    EXPECT_NE(headers.find("Content-Type: text/plain; charset=utf-8\n"), std::string::npos);
    for (const char* field : {"X-Kelvan-Computer: WEB1\n", "X-Kelvan-Account: alice\n",
                              "X-Kelvan-Entry: 3\n", "X-Kelvan-Run: 114\n",
                              "X-Kelvan-Result: failure\n"}) {
        EXPECT_NE(headers.find(field), std::string::npos) << field;
    }
    EXPECT_NE(body.find("Command: backup --all\n"), std::string::npos);
    EXPECT_NE(body.find("Result:  exit status 2\n"), std::string::npos);
    EXPECT_NE(body.find("Took:    12.3 s\n"), std::string::npos);
    EXPECT_NE(body.find("cut at the kept size"), std::string::npos);
    // Each invalid byte and the escape character become one U+FFFD, three bytes in UTF-8, and the
    // CRLF becomes a bare line feed.
    EXPECT_NE(body.find("line one\nbad \xEF\xBF\xBD\xEF\xBF\xBD bytes \xEF\xBF\xBD[2J\n"),
              std::string::npos);
    EXPECT_EQ(body.find('\r'), std::string::npos);
    EXPECT_EQ(body.find('\x1b'), std::string::npos);
    size_t start = 0;
    // Mail allows at most 998 characters on a line without its ending, so the 2500 x's must have
    // been broken up. The min covers a last line with no line break, where find returns npos.
    while (start < mail.size()) {
        const size_t end = std::min(mail.find('\n', start), mail.size());
        EXPECT_LE(end - start, 998u);
        start = end + 1;
    }
}

// The line break in the computer's name must not begin a header of its own, and the two names
// outside ASCII must leave the headers as pure ASCII. The subject therefore appears as a base64
// encoded word.
TEST(RunMailTest, HeadersStayOneLineAndAsciiWhateverTheNames) {
    RunMailFacts facts;
    facts.computer = "W\xC3\x96RK\nBcc: x";
    facts.recipients = {"root"};
    RunRecord run = MakeRun(RunEnd::Finished, 0);
    run.account = u"j\u00f6rg";
    const std::string mail = ComposeRunMail(facts, run);
    const std::string headers = mail.substr(0, mail.find("\n\n") + 1);
    EXPECT_EQ(headers.find("\nBcc:"), std::string::npos);
    for (const char c : headers) {
        EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    }
    EXPECT_NE(headers.find("Subject: =?UTF-8?B?"), std::string::npos);
}

} // namespace
