#pragma once

#include "service/RunMetrics.h"
#include "store/ControlProtocol.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a run's report needs of its entry, taken when it is launched.
struct RunNotice {
    uint32_t mailOn = 0;       // a MailRule; from MailOn, else mail.on
    bool mailToSet = false;    // the entry's environment sets MAILTO
    std::string mailTo;        // its value (may be empty: no mail)
};

// Tells the administrator of runs beyond the run history: each start and
// end to the system's journal (or syslog where no journal runs), the mail
// of an ended run to its owner or MAILTO through the system's sendmail, and
// the figures of every entry in a Prometheus textfile. The history hands
// each start and end over and returns at once; a thread of its own sends
// them, and up to four more run the mailer, each with a time limit, so a
// slow or missing mailer never delays a launch nor the history.
//
// Settings of platform.conf:
//   journal              1 (default where a journal runs) or 0
//   syslog.socket        where syslog takes messages (default /dev/log)
//   mail.sendmail        the mailer (default /usr/sbin/sendmail)
//   mail.on              the default MailOn: output, failure, always, never
//   mail.to              who gets the mail of an account without a mailbox
//   mail.timeout_s       a mailer's time limit (default 60)
//   metrics.textfile_dir the folder of kelvan.prom (default node_exporter's
//                        /var/lib/prometheus/node-exporter when it exists;
//                        "off" or empty: none)
class RunReports {
public:
    static RunReports& Instance();

    // Reads the settings and starts the threads; again after Stop.
    void Start();
    // Sends what is queued (mail waits at most its time limit) and ends.
    void Stop();

    // Called by the history, possibly with its lock held: cheap.
    void RunStarted(const RunRecord& run, const RunNotice& notice);
    void RunEnded(const RunRecord& run, const RunNotice& notice, const std::string& output,
                  bool cut);
    // The schedule was built again; only counted when metrics are written.
    bool WantsRebuilds() const;
    void Rebuilt(const std::vector<RunMetrics::EntryKey>& entries, uint32_t accounts,
                 uint64_t durationMs);
    void SetDroppedRecords(uint64_t dropped);

    // Tests: waits until everything handed over has been sent.
    bool Flush(std::chrono::milliseconds timeout);

    // The default MailOn of platform.conf's mail.on (a word or a number),
    // as read at the start.
    static uint32_t DefaultMailRule();
    uint32_t DefaultMailOn() const { return m_defaultMailOn; }

private:
    RunReports() = default;

    struct Event {
        RunRecord run;
        RunNotice notice;
        std::string output;
        bool cut = false;
        bool ended = false;
    };
    struct Mail {
        uint64_t run = 0;
        std::vector<std::string> recipients;
        std::string message;
    };

    void Run();
    void MailWorker();
    void Report(const Event& event);
    void Journal(const Event& event);
    void QueueMail(const Event& event);
    void SendMail(const Mail& mail);
    void WriteMetrics();
    void Warn(uint32_t id, const std::u16string& text, const std::vector<std::u16string>& strings,
              std::chrono::steady_clock::time_point& last);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::condition_variable m_idle;
    std::deque<Event> m_events; // guarded by m_lock
    std::deque<Mail> m_mails;   // guarded by m_lock
    uint32_t m_busy = 0;        // guarded by m_lock: events and mails being sent
    uint64_t m_mailsDropped = 0; // guarded by m_lock
    bool m_started = false;     // guarded by m_lock
    bool m_stopping = false;    // guarded by m_lock
    bool m_metricsDirty = false; // guarded by m_lock
    RunMetrics m_metrics;       // guarded by m_lock

    // Settings, fixed while started.
    uint32_t m_defaultMailOn = 0;
    bool m_journal = false;
    bool m_syslog = false;
    std::string m_syslogSocket;
    std::string m_sendmail;
    std::string m_mailFallback;
    std::chrono::milliseconds m_mailLimit{60000};
    std::string m_metricsDir;
    std::string m_computer;

    std::chrono::steady_clock::time_point m_lastMailWarning{};
    std::chrono::steady_clock::time_point m_lastMetricsWarning{};
    std::thread m_thread;
    std::vector<std::thread> m_mailers;
};
