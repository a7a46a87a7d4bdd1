#pragma once

#include "platform/history/RunHistoryDatabase.h"
#include "platform/process/Process.h"
#include "service/RunReports.h"
#include "store/ControlProtocol.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// The service's record of its runs, and the keeper of the runs still going:
// their time limits, the overlap rule and the "running now" list. Launches
// only hand their record over; a thread of its own writes the history
// database below the platform root, so recording never delays a launch and
// a slow disk delays nobody but that thread. While the file cannot take
// them (another program holds it locked, the disk is full) the records wait
// in a bounded queue, several writes of one run as one, and are written
// once it can; only a full queue drops records, and the drop is logged with
// its count.
//
// Settings of platform.conf: history_runs (runs kept per entry, default 100)
// and history_days (days kept, default 30).
class RunHistory {
public:
    static constexpr uint32_t DefaultRunsPerEntry = 100;
    static constexpr uint32_t DefaultDays = 30;
    // A run past its time limit gets SIGTERM, then SIGKILL this much later;
    // that is every process of its control group, those it left running
    // after its own end included, or without a group its process group.
    static constexpr std::chrono::seconds KillGrace{10};
    // The runs whose records may wait at once.
    static constexpr size_t DefaultQueueCapacity = 1000;
    // A write the file refused is tried again this much later.
    static constexpr std::chrono::seconds RetryInterval{1};
    // What a stop waits for a file that takes nothing before it gives up.
    static constexpr std::chrono::seconds StopWait{15};

    static RunHistory& Instance();

    // Opens the database and starts the writer; false (and no history)
    // when the database cannot be opened. Again after Stop: a new start.
    bool Start();
    // Records the runs still going as ended by the service's stop, writes
    // everything queued and ends the writer.
    void Stop();

    // What a launch tells. `record` holds the owner, entry, command, ran-as
    // and started-by; the history sets the number, times and result.
    std::shared_ptr<platform::TaskOutput> NewOutput() const;
    // `startedAt` is when the process started, for its duration and limit.
    // `notice` is what the run's report (mail, journal) needs of its entry.
    uint64_t
    Started(RunRecord record, const platform::ProcessInfo& process,
            std::shared_ptr<platform::TaskOutput> output, uint32_t timeLimitMinutes,
            std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now(),
            const RunNotice& notice = {});
    // A launch that never started; `why` is LogonFailed, NotStarted or
    // OverlapSkipped. A `reason` is kept as the run's output.
    uint64_t NotStarted(RunRecord record, RunEnd why, const RunNotice& notice = {},
                        const std::string& reason = {});

    // The overlap rule's view: whether a run of the entry is still going,
    // and ending those for a new one.
    bool IsRunning(const std::u16string& account, uint32_t entry);
    void StopRunsOf(const std::u16string& account, uint32_t entry);

    // The queries of the control pipe; each sees every record handed over
    // before it was asked.
    ControlReply Query(const ControlRequest& request);

    // Tests: waits until everything handed over is written.
    bool Flush(std::chrono::milliseconds timeout);
    // Tests: a small queue fills without a thousand runs.
    void SetQueueCapacityForTesting(size_t capacity);

private:
    RunHistory() = default;

    struct Running {
        RunRecord record;
        platform::ProcessInfo process;
        std::shared_ptr<platform::TaskOutput> output;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point limit; // max(): none
        std::chrono::steady_clock::time_point kill;  // max(): not asked to end
        RunEnd endAs = RunEnd::Finished;             // what ending it was for
        RunNotice notice;                            // for the run's report
        bool ended = false;                          // the process has ended
        bool outputClosed = false;
        // Nothing it started is left: its control group has emptied, or it
        // has none (then its own end stands for everything's).
        bool groupEmpty = true;
    };
    struct Write {
        RunRecord record;
        std::string output;
        bool cut = false;
        bool insert = false;
        bool last = false; // the run is done: prune its entry
    };

    uint64_t Launched(RunRecord record, RunEnd why, std::unique_ptr<Running> running,
                      const RunNotice& notice, const std::string& reason = {});
    void ProcessEnded(uint64_t run, int exitCode, int signal);
    void OutputClosed(uint64_t run);
    void GroupEmptied(uint64_t run);
    // Called with m_lock held: once the process, its output and its group
    // are all done, the last write and the run's end here.
    bool FinishIfDone(std::map<uint64_t, std::unique_ptr<Running>>::iterator it);
    // Called with m_lock held.
    void QueueWrite(const Running& running, bool insert, bool last);
    void AskToEnd(Running& running, RunEnd why, std::chrono::steady_clock::time_point now);
    void EnforceLimits(std::chrono::steady_clock::time_point now);
    std::chrono::steady_clock::time_point NextDeadline() const;
    void Run();
    // False when the file took nothing of the batch for now (busy, full):
    // the batch is then to be tried again. Writes refused for good are
    // counted in `failed`.
    bool WriteBatch(std::deque<Write>& batch, uint64_t& failed);
    // Called with m_lock held: the drops since the last report, logged.
    void ReportDrops();
    ControlReply Answer(const ControlRequest& request);

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::condition_variable m_written;
    std::map<uint64_t, std::unique_ptr<Running>> m_running; // guarded by m_lock
    std::deque<Write> m_queue;                              // guarded by m_lock
    bool m_writing = false;                                 // guarded by m_lock
    size_t m_taken = 0; // guarded by m_lock: the writes of the batch being written
    bool m_started = false;                                 // guarded by m_lock
    bool m_stopping = false;                                // guarded by m_lock
    uint64_t m_lastRun = 0;                                 // guarded by m_lock
    size_t m_capacity = DefaultQueueCapacity;               // guarded by m_lock
    uint64_t m_dropped = 0;                          // guarded by m_lock: since the last report
    std::set<uint64_t> m_droppedRuns;                // guarded by m_lock: their later writes go too
    std::chrono::steady_clock::time_point m_retryAt; // guarded by m_lock
    bool m_waiting = false; // guarded by m_lock: the file refused the last batch
    uint32_t m_runsPerEntry = DefaultRunsPerEntry;
    uint32_t m_days = DefaultDays;
    std::unique_ptr<platform::RunHistoryDatabase> m_writer; // the writer thread's
    std::unique_ptr<platform::RunHistoryDatabase> m_reader; // guarded by m_readLock
    std::mutex m_readLock;
    std::unique_ptr<std::thread> m_thread;
};
