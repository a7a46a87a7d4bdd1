/*
 * Reports runs to the journal or syslog, to a metrics file and by mail, without making the caller
 * wait for any of them. RunStarted and RunEnded only queue an event; one thread takes the events
 * in order, updates the figures, logs, and composes mail, which a few mailer threads then hand to
 * sendmail. m_lock guards the queues, the figures and m_busy, the count of jobs taken off a queue
 * but not finished. m_changed wakes the workers, m_idle those who wait for the work to run out.
 * Events before Start are dropped, and Stop drains what it can within a time limit.
 */
#include "service/RunReports.h"

#include "platform/common/Text.h"
#include "platform/journal/Journal.h"
#include "platform/process/HelperProgram.h"
#include "platform/root/Root.h"
#include "service/Logging.h"
#include "service/Messages.h"
#include "service/RunMail.h"
#include "store/ServiceKeys.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Used as the default only if it exists, so a machine without the collector gets no metrics file
// unless one is configured.
constexpr char kNodeExporterDir[] = "/var/lib/prometheus/node-exporter";
constexpr char kMetricsFile[] = "kelvan.prom";
// Several at once, so that one slow delivery does not hold up all other mail.
constexpr size_t kMailers = 4;
// Mail waiting beyond this is dropped (and counted): a mailer that takes a
// minute a message must not make the service hold a day of output.
constexpr size_t kMaxQueuedMails = 10000;
// Lets a burst of runs share one write of the file.
constexpr auto kMetricsInterval = std::chrono::seconds(1);
constexpr auto kWarningInterval = std::chrono::minutes(1);
constexpr auto kStopWait = std::chrono::seconds(5);

// The journal's MESSAGE_ID of each kind of record: fixed, so a filter or an
// alert can name them.
constexpr char kIdStart[] = "6b1a3f0c2e7d4a58b9c4f1e2d3a4b5c6";
constexpr char kIdEnd[] = "0f8e2d6c4b3a49178e6d5c4b3a291807";
constexpr char kIdFailure[] = "c3d2e1f0a9b84c7d8e1f2a3b4c5d6e7f";
constexpr char kIdLogonRefused[] = "a1b2c3d4e5f647188a9b0c1d2e3f4a5b";
constexpr char kIdSkipped[] = "5e4d3c2b1a0948f7a6b5c4d3e2f1a0b9";

// An empty value gives `fallback`; a value other than these four exact spellings counts as off.
bool SettingOn(const char* key, bool fallback) {
    const std::string value = platform::Root::Setting(key, "");
    if (value.empty()) {
        return fallback;
    }
    return value == "1" || value == "yes" || value == "true" || value == "on";
}

int64_t Now() {
    return static_cast<int64_t>(std::time(nullptr));
}

} // namespace

RunReports& RunReports::Instance() {
    // Never destroyed: the history's threads may call in while the process ends.
    static RunReports* reports = new RunReports();
    return *reports;
}

// Takes a word or its number, so "failure" and "1" mean the same; an empty or unknown value gives
// MailOnOutput. Takes no lock, which lets Start call it while holding m_lock.
uint32_t RunReports::DefaultMailRule() {
    const std::string value = platform::Root::Setting("mail.on", "");
    static const std::pair<const char*, uint32_t> words[] = {
        {"output", MailOnOutput}, {"failure", MailOnFailure}, {"always", MailAlways},
        {"never", MailNever},     {"0", MailOnOutput},        {"1", MailOnFailure},
        {"2", MailAlways},        {"3", MailNever}};
    for (const auto& [word, rule] : words) {
        if (value == word) {
            return rule;
        }
    }
    return MailOnOutput;
}

// Holds m_lock to the end, so the new threads, which begin by taking it, see every setting in
// place. A second call while started does nothing.
void RunReports::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_started) {
        return;
    }
    const bool journalRuns = platform::JournalRunning();
    const bool wanted = SettingOn("journal", true);
    m_journal = wanted && journalRuns;
    m_syslogSocket = platform::Root::Setting("syslog.socket", "/dev/log");
    // At most one of m_journal and m_syslog is set: syslog stands in when no journal runs, and
    // switching "journal" off silences both.
    m_syslog = wanted && !journalRuns;
    m_sendmail = platform::Root::Setting("mail.sendmail", "/usr/sbin/sendmail");
    m_mailFallback = platform::Root::Setting("mail.to", "");
    m_defaultMailOn = DefaultMailRule();
    const std::string limit = platform::Root::Setting("mail.timeout_s", "60");
    const long seconds = std::strtol(limit.c_str(), nullptr, 10);
    // Text that is no number, zero, a negative value or more than an hour falls back to 60 s:
    // "abc" parses as 0 and "3601" is out of range, while "3600" is kept.
    m_mailLimit = std::chrono::seconds(seconds > 0 && seconds <= 3600 ? seconds : 60);
    std::error_code error;
    const std::string fallbackDir =
        std::filesystem::is_directory(kNodeExporterDir, error) ? kNodeExporterDir : "";
    m_metricsDir = platform::Root::Setting("metrics.textfile_dir", fallbackDir);
    // From here on an empty m_metricsDir means no metrics; "off" gets there even where the
    // collector's directory exists.
    if (m_metricsDir == "off") {
        m_metricsDir.clear();
    }
    std::u16string computer;
    GetLocalComputerName(computer);
    m_computer = platform::ToUtf8(computer);
    m_stopping = false;
    m_started = true;
    // Makes the first file due at once, before any run has been reported.
    m_metricsDirty = !m_metricsDir.empty();
    m_thread = std::thread([this] { Run(); });
    for (size_t i = 0; i < kMailers; ++i) {
        m_mailers.emplace_back([this] { MailWorker(); });
    }
}

// Works in three steps: the event thread drains and is joined, the mailers get a limited time, and
// what is still queued then is dropped and counted.
void RunReports::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_started) {
            return;
        }
        m_stopping = true;
        m_changed.notify_all();
    }
    // Joined without the lock, which the thread needs to finish its events. It must end before the
    // wait below, since its last events may still queue mail.
    m_thread.join();
    // The manager gives a stopping service 20 s: mail still waiting for a
    // slow mailer after a few seconds is left to the mailers already
    // running, which end on their own time limit.
    std::unique_lock<std::mutex> lock(m_lock);
    m_idle.wait_for(lock, kStopWait, [&] { return m_mails.empty() && m_busy == 0; });
    // Emptying the queue keeps the mailers from starting another message after the wait has run
    // out.
    m_mailsDropped += m_mails.size();
    m_mails.clear();
    lock.unlock();
    m_changed.notify_all();
    for (std::thread& mailer : m_mailers) {
        // Not joined, since a mailer may sit in sendmail for the whole mail limit, up to an hour.
        // It goes on using this object's lock and queues, which is possible because Instance()
        // never destroys it.
        mailer.detach();
    }
    m_mailers.clear();
    lock.lock();
    m_started = false;
}

void RunReports::RunStarted(const RunRecord& run, const RunNotice& notice) {
    std::lock_guard<std::mutex> lock(m_lock);
    // A start is refused once stopping has begun; RunEnded makes no such check.
    if (!m_started || m_stopping) {
        return;
    }
    m_events.push_back({run, notice, {}, false, false});
    m_changed.notify_all();
}

void RunReports::RunEnded(const RunRecord& run, const RunNotice& notice,
                          const std::string& output, bool cut) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_started) {
        return;
    }
    // The output travels only when a mail may be made of it.
    const bool mailable = notice.mailOn != MailNever;
    m_events.push_back({run, notice, mailable ? output : std::string(), cut, true});
    m_changed.notify_all();
}

bool RunReports::WantsRebuilds() const {
    return !m_metricsDir.empty();
}

void RunReports::Rebuilt(const std::vector<RunMetrics::EntryKey>& entries, uint32_t accounts,
                         uint64_t durationMs) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_started || m_metricsDir.empty()) {
        return;
    }
    m_metrics.Rebuilt(entries, accounts, Now(), durationMs);
    m_metricsDirty = true;
    m_changed.notify_all();
}

// `dropped` is the caller's running total, not an increase, as it replaces the earlier figure: 5
// records and 2 mails show as 7. The file is not marked as changed, so the figure goes out with
// the next write.
void RunReports::SetDroppedRecords(uint64_t dropped) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_metrics.SetDropped(dropped + m_mailsDropped);
}

// Returns false if work is left after `timeout`. The queues alone do not tell: an event already
// taken may still make a mail, hence m_busy. A metrics write can be held back for a second, so a
// shorter timeout may fail with nothing else to do.
bool RunReports::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_idle.wait_for(lock, timeout, [&] {
        return m_events.empty() && m_mails.empty() && m_busy == 0 && !m_metricsDirty;
    });
}

// Each turn looks for events first, then a due metrics write, then the stop flag. That order means
// the thread leaves only when no event and no unwritten figure remains.
void RunReports::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    Clock::time_point nextMetrics = Clock::now();
    for (;;) {
        if (!m_events.empty()) {
            Event event = std::move(m_events.front());
            m_events.pop_front();
            // Raised before the lock is let go, so nobody sees empty queues and an idle service
            // while this event may still make a mail.
            ++m_busy;
            if (!m_metricsDir.empty()) {
                if (event.ended) {
                    m_metrics.RunEnded(event.run);
                } else {
                    m_metrics.RunStarted(event.run);
                }
                m_metricsDirty = true;
            }
            // QueueMail and Warn take m_lock themselves, and a std::mutex locked twice by one
            // thread would deadlock.
            lock.unlock();
            Report(event);
            lock.lock();
            --m_busy;
            m_idle.notify_all();
            continue;
        }
        const Clock::time_point now = Clock::now();
        // Stopping overrides the interval, so the last figures still reach the file.
        if (m_metricsDirty && (now >= nextMetrics || m_stopping)) {
            const std::string text = m_metrics.Format(m_computer);
            // Cleared before the lock is released: a change made during the write sets it again
            // and causes another write instead of being lost.
            m_metricsDirty = false;
            ++m_busy;
            lock.unlock();
            const std::string dir = m_metricsDir;
            const std::string file = dir + "/" + kMetricsFile;
            // Written beside the file and renamed over it, so the collector
            // never reads half of one; its name does not end in .prom, so
            // the collector never reads it at all.
            const std::string temporary =
                dir + "/." + kMetricsFile + "." + std::to_string(::getpid());
            bool written = false;
            {
                std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
                out << text;
                // Forces buffered text out before the check, so a full disk shows up in good().
                // The enclosing block closes the file before it is renamed.
                out.flush();
                written = out.good();
            }
            std::error_code error;
            if (written) {
                // Set explicitly so that the collector, often another user, can read the file
                // whatever the service's umask is.
                std::filesystem::permissions(temporary, std::filesystem::perms(0644),
                                             std::filesystem::perm_options::replace, error);
                std::filesystem::rename(temporary, file, error);
                written = !error;
            }
            // The flag stays cleared after a failure, so the next attempt comes with the next
            // change and not in a loop.
            if (!written) {
                std::filesystem::remove(temporary, error);
                Warn(MsgMetricsFailed,
                     u"The metrics file " + platform::FromUtf8(file) + u" could not be written",
                     {platform::FromUtf8(file)}, m_lastMetricsWarning);
            }
            lock.lock();
            --m_busy;
            nextMetrics = Clock::now() + kMetricsInterval;
            m_idle.notify_all();
            continue;
        }
        if (m_stopping) {
            return;
        }
        if (m_metricsDirty) {
            // Figures are waiting but the interval is not over. A new event ends the sleep early
            // and is handled first.
            m_changed.wait_until(lock, nextMetrics);
        } else {
            m_changed.wait(lock);
        }
    }
}

// Runs on the event thread without m_lock.
void RunReports::Report(const Event& event) {
    if (m_journal || m_syslog) {
        Journal(event);
    }
    if (event.ended) {
        QueueMail(event);
    }
}

void RunReports::Journal(const Event& event) {
    const RunRecord& run = event.run;
    const RunEnd end = static_cast<RunEnd>(run.ended);
    const std::string account = platform::ToUtf8(run.account);
    const std::string what = "Run " + std::to_string(run.run) + " of entry " +
                             std::to_string(run.entry) + " of " + account;
    const char* id = kIdStart;
    platform::LogPriority priority = platform::LogPriority::Info;
    std::string message;
    // The order of the tests matters: a skipped run and a refused logon are picked out before the
    // general RunFailed test, so they keep their own message ids.
    if (!event.ended) {
        message = what + " started: " + platform::ToUtf8(run.command);
    } else if (end == RunEnd::OverlapSkipped) {
        id = kIdSkipped;
        priority = platform::LogPriority::Notice;
        message = what + " was skipped: the previous run was still going";
    } else if (end == RunEnd::LogonFailed) {
        id = kIdLogonRefused;
        priority = platform::LogPriority::Error;
        message = what + " did not start: the logon was refused";
    } else if (RunFailed(run)) {
        id = kIdFailure;
        priority = platform::LogPriority::Error;
        message = what + " failed: " + RunResultText(run);
    } else {
        id = kIdEnd;
        message = what + " ended: " + RunResultText(run);
    }
    if (m_journal) {
        std::vector<platform::JournalField> fields = {
            {"MESSAGE", message},
            {"MESSAGE_ID", id},
            {"SYSLOG_IDENTIFIER", "kelvand2"},
            {"SYSLOG_FACILITY", "9"},
            {"KELVAN_COMPUTER", m_computer},
            {"KELVAN_ACCOUNT", account},
            {"KELVAN_ENTRY", std::to_string(run.entry)},
            {"KELVAN_RUN", std::to_string(run.run)},
        };
        if (event.ended) {
            fields.push_back({"KELVAN_RESULT", RunResultWord(run)});
            // A negative status means there is none; leaving the field out keeps such runs away
            // from filters on it.
            if (run.exitStatus >= 0) {
                fields.push_back({"KELVAN_EXIT_STATUS", std::to_string(run.exitStatus)});
            }
        }
        platform::SendJournalRecord(priority, fields);
    } else {
        // Report calls in only when one of the two flags is set, so this is the syslog case.
        // Syslog gets the text alone, which is why the message itself names run, entry and
        // account.
        platform::SendSyslogMessage(m_syslogSocket, priority, "kelvand2", message);
    }
}

void RunReports::QueueMail(const Event& event) {
    // Either sign is enough: the byte count can tell of output even when no text came with the
    // event.
    const bool wroteOutput = event.run.outputBytes > 0 || !event.output.empty();
    if (!ShouldMail(event.notice.mailOn, event.run, wroteOutput)) {
        return;
    }
    std::vector<std::string> refused;
    Mail mail;
    mail.run = event.run.run;
    // A null pointer means MAILTO is not set and the owner gets the mail; an empty string means
    // that nobody does.
    mail.recipients = MailRecipients(event.notice.mailToSet ? &event.notice.mailTo : nullptr,
                                     platform::ToUtf8(event.run.account), m_mailFallback,
                                     &refused);
    if (!refused.empty()) {
        // Only the first refused address is named. The remaining recipients still get the mail.
        Warn(MsgMailFailed,
             u"The mail of run " + platform::FromUtf8(std::to_string(mail.run)) +
                 u" was not sent to " + platform::FromUtf8(refused.front()) +
                 u": not a mail address",
             {platform::FromUtf8(std::to_string(mail.run)),
              u"not a mail address: " + platform::FromUtf8(refused.front())},
             m_lastMailWarning);
    }
    if (mail.recipients.empty()) {
        return;
    }
    RunMailFacts facts;
    facts.computer = m_computer;
    facts.recipients = mail.recipients;
    facts.output = event.output;
    facts.cut = event.cut;
    // Composed before the lock is taken, so a long output does not hold up threads that report
    // runs.
    mail.message = ComposeRunMail(facts, event.run);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_mails.size() >= kMaxQueuedMails) {
        // The new mail is the one given up; those already queued keep their place.
        ++m_mailsDropped;
        return;
    }
    m_mails.push_back(std::move(mail));
    // Wakes all, since the event thread waits on the same condition: notify_one could pick it and
    // leave the mailers asleep.
    m_changed.notify_all();
}

void RunReports::MailWorker() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        if (!m_mails.empty()) {
            Mail mail = std::move(m_mails.front());
            m_mails.pop_front();
            ++m_busy;
            lock.unlock();
            // Sent without the lock, so the mailers work side by side and runs can still be
            // reported.
            SendMail(mail);
            lock.lock();
            --m_busy;
            m_idle.notify_all();
            continue;
        }
        // Mail ends after the events: the last ones may still make some.
        if (m_stopping && m_events.empty() && m_busy == 0) {
            // Lets the other mailers see at once that they can leave too.
            m_changed.notify_all();
            return;
        }
        // The wait is timed because finished work signals m_idle, not m_changed: a mailer that
        // found m_busy above zero while stopping has to look again by itself.
        m_changed.wait_for(lock, std::chrono::milliseconds(200));
    }
}

void RunReports::SendMail(const Mail& mail) {
    // "-i" keeps a line of output that holds a single dot from ending the message, and "--" keeps
    // a recipient from being read as an option.
    std::vector<std::string> argv = {m_sendmail, "-i", "--"};
    argv.insert(argv.end(), mail.recipients.begin(), mail.recipients.end());
    platform::HelperResult result;
    const platform::Status status =
        platform::RunHelperProgram(argv, mail.message, m_mailLimit, result);
    std::string why;
    // The timeout is tested before the signal, so a mailer that ran too long is reported as such
    // even if a signal ended it.
    if (!platform::Succeeded(status)) {
        why = m_sendmail + " could not be started";
    } else if (result.timedOut) {
        why = m_sendmail + " did not finish within " +
              std::to_string(m_mailLimit.count() / 1000) + " s";
    } else if (result.signal != 0) {
        why = m_sendmail + " ended by signal " + std::to_string(result.signal);
    } else if (result.exitStatus != 0) {
        why = m_sendmail + " exited with status " + std::to_string(result.exitStatus);
    }
    if (why.empty()) {
        return;
    }
    // Only the first line of what the mailer said; without a newline find gives npos and substr
    // takes the whole text.
    std::string said = result.errorOutput.substr(0, result.errorOutput.find('\n'));
    if (!said.empty()) {
        why += ": " + said;
    }
    const std::u16string run = platform::FromUtf8(std::to_string(mail.run));
    Warn(MsgMailFailed,
         u"The mail of run " + run + u" could not be sent: " + platform::FromUtf8(why),
         {run, platform::FromUtf8(why)}, m_lastMailWarning);
}

// Takes m_lock, so the caller must not hold it. `last` sets what counts as one kind: refused
// addresses and failed deliveries share m_lastMailWarning, so either keeps the other quiet for a
// minute.
void RunReports::Warn(uint32_t id, const std::u16string& text,
                      const std::vector<std::u16string>& strings, Clock::time_point& last) {
    // At most one a minute of each kind: a mailer that is gone would
    // otherwise write a warning for every run.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const Clock::time_point now = Clock::now();
        // A zero time point means no warning yet. Without that test the first one could be
        // swallowed when the steady clock itself is still below a minute.
        if (last != Clock::time_point{} && now - last < kWarningInterval) {
            return;
        }
        // Set in the same locked step as the test, so two mailers failing together write one
        // warning.
        last = now;
    }
    LogEventWith(LevelWarning, id, text, strings);
}
