/*
 * Numbers task runs, follows the live ones in m_running and stores their records and output in the
 * history database, enforcing time limits on the way. Callbacks for the process, its output and
 * its group change a run under m_lock, and QueueWrite copies the state into m_queue. One thread,
 * in Run, drains that queue through m_writer with m_lock released, so a busy file holds up no
 * callback. Queries read live runs from m_running and the rest through m_reader, a second
 * connection under m_readLock, once Flush has seen the queue empty. Start must succeed before
 * anything is stored; Stop closes the open records and joins the thread.
 */
#include "service/RunHistory.h"

#include "platform/common/Text.h"
#include "platform/root/Root.h"
#include "platform/sync/Clock.h"
#include "service/Logging.h"
#include "service/Messages.h"

#include <algorithm>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// Stands for "no deadline": as the largest time point it drops out of every std::min and never
// compares as due.
constexpr Clock::time_point kNever = Clock::time_point::max();
// Runs too old are looked for this often, besides at each start.
constexpr auto kAgePruneInterval = std::chrono::hours(1);
// How long a query waits for queued writes to reach the file before it answers with an error
// instead of an incomplete list.
constexpr auto kQueryWait = std::chrono::seconds(5);

// A positive number of platform.conf, else the default.
uint32_t SettingNumber(const char* key, uint32_t fallback) {
    const std::string text = platform::Root::Setting(key, "");
    // Nine digits at most, so that the value, up to 999999999, fits uint32_t and std::stoul cannot
    // throw. "30" gives 30; "-5", "30d" and "1234567890" give the fallback.
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return fallback;
    }
    const uint32_t value = static_cast<uint32_t>(std::stoul(text));
    // Zero counts as unset, so no setting can make the history keep zero runs or zero days.
    return value == 0 ? fallback : value;
}

// The clock the schedule is tested against. std::time reads a coarser
// one, which just after a second's boundary can still show the second
// before: a run started at 10:31:00 was recorded at 10:30:59.
int64_t Now() {
    return platform::UtcSeconds();
}

// The entry key alone does not name an entry, as two accounts may hold the same one. Account names
// match without regard to case.
bool SameEntry(const RunRecord& record, const std::u16string& account, uint32_t entry) {
    return record.entry == entry && platform::EqualsNoCase(record.account, account);
}

} // namespace

RunHistory& RunHistory::Instance() {
    // Never destroyed: the reaper's and the drain's threads may still call
    // in while the process ends.
    static RunHistory* history = new RunHistory();
    return *history;
}

bool RunHistory::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    // A second call while started changes nothing, so there is one writer thread at a time. After
    // a failure m_started is still false and the call can be made again.
    if (m_started) {
        return true;
    }
    m_runsPerEntry = SettingNumber("history_runs", DefaultRunsPerEntry);
    m_days = SettingNumber("history_days", DefaultDays);
    const std::string file = platform::Root::HistoryFile();
    std::unique_ptr<platform::RunHistoryDatabase> writer;
    std::unique_ptr<platform::RunHistoryDatabase> reader;
    uint64_t last = 0;
    // The new connections stay in locals until both are open and the last number is read; a
    // failure on the way closes them and leaves the members as they were.
    if (!platform::Succeeded(platform::RunHistoryDatabase::Open(file, writer)) ||
        !platform::Succeeded(platform::RunHistoryDatabase::Open(file, reader)) ||
        !platform::Succeeded(writer->LastRunNumber(last))) {
        return false;
    }
    // With 30 days the cut-off is 30 * 86400 = 2592000 seconds before now. The cast makes the
    // product 64-bit; a large setting would overflow 32 bits.
    writer->PruneOlderThan(Now() - int64_t(m_days) * 86400);
    // Numbering goes on from the file: with 120 as its last run the next is 121. The maximum keeps
    // numbers from going back, since Launched hands them out even before Start.
    m_lastRun = std::max(m_lastRun, last);
    m_writer = std::move(writer);
    {
        std::lock_guard<std::mutex> readLock(m_readLock);
        m_reader = std::move(reader);
    }
    // Reset before the thread is made: a flag left from an earlier Stop would end Run as soon as
    // it found the queue empty. The thread waits for m_lock until this call returns.
    m_stopping = false;
    m_started = true;
    m_thread = std::make_unique<std::thread>([this] { Run(); });
    return true;
}

void RunHistory::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_started) {
            // Nothing was being stored, so there is nothing to write; forgetting the runs makes
            // their later callbacks find no entry and return.
            m_running.clear();
            return;
        }
        // The tasks go on without the service; their records end here.
        const int64_t now = Now();
        for (auto& [run, running] : m_running) {
            // A run whose process has ended, but whose output or group is still open, keeps its
            // own end time and reason. Only the others are closed as ServiceStopped.
            if (!running->ended) {
                running->record.ended = static_cast<uint32_t>(RunEnd::ServiceStopped);
                running->record.end = now;
                running->record.durationMs =
                    static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              Clock::now() - running->started)
                                              .count());
            }
            QueueWrite(*running, false, true);
        }
        // Each run has had its last write queued above. Callbacks that still arrive for these runs
        // find nothing and return, so no run is reported as ended twice.
        m_running.clear();
        m_stopping = true;
        m_changed.notify_all();
    }
    // Joined with m_lock released, because Run needs the lock to drain the queue and to return.
    // The connections are closed only afterwards, since the thread uses m_writer without a lock.
    m_thread->join();
    std::lock_guard<std::mutex> lock(m_lock);
    m_thread.reset();
    m_writer.reset();
    std::lock_guard<std::mutex> readLock(m_readLock);
    m_reader.reset();
    m_started = false;
}

std::shared_ptr<platform::TaskOutput> RunHistory::NewOutput() const {
    return std::make_shared<platform::TaskOutput>(MaxKeptOutputBytes);
}

// Puts the run into m_running first, through Launched, and only then registers the callbacks. In
// the other order a task that ends at once would call ProcessEnded for a run not yet there, and
// its end would be lost.
uint64_t RunHistory::Started(RunRecord record, const platform::ProcessInfo& process,
                             std::shared_ptr<platform::TaskOutput> output,
                             uint32_t timeLimitMinutes, Clock::time_point startedAt,
                             const RunNotice& notice) {
    auto running = std::make_unique<Running>();
    running->process = process;
    running->output = output;
    running->started = startedAt;
    // Limits and durations use the steady clock, so setting the computer's time neither stretches
    // nor shortens them. Only the recorded start and end are UTC times.
    running->limit =
        timeLimitMinutes == 0 ? kNever : running->started + std::chrono::minutes(timeLimitMinutes);
    running->kill = kNever;
    // A run is finished when its process has ended, its output is closed and its group is empty.
    // Without a group the third condition is met from the start.
    running->groupEmpty = !process.group;
    const uint64_t run =
        Launched(std::move(record), RunEnd::Running, std::move(running), notice);
    // Outside the lock: either may call back at once.
    if (!platform::Succeeded(platform::WatchProcess(process, [this, run](int exitCode, int signal) {
            ProcessEnded(run, exitCode, signal);
        }))) {
        ProcessEnded(run, -1, 0); // already ended, and its status dropped
    }
    if (output) {
        output->OnClosed([this, run] { OutputClosed(run); });
    } else {
        // No output to wait for: the condition is met by hand, or the run would stay in m_running
        // until Stop.
        OutputClosed(run);
    }
    if (process.group) {
        platform::WatchTaskGroup(process, [this, run] { GroupEmptied(run); });
    }
    return run;
}

// Records a launch that failed. Such a run takes a number like the others but never enters
// m_running: its first write is also its last.
uint64_t RunHistory::NotStarted(RunRecord record, RunEnd why, const RunNotice& notice,
                                const std::string& reason) {
    return Launched(std::move(record), why, nullptr, notice, reason);
}

// Common to started and failed launches; a null `running` means the task never started. Number and
// start time are given under one lock, so the numbers follow the order of these calls.
uint64_t RunHistory::Launched(RunRecord record, RunEnd why, std::unique_ptr<Running> running,
                              const RunNotice& notice, const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_lock);
    record.run = ++m_lastRun;
    record.start = Now();
    record.ended = static_cast<uint32_t>(why);
    if (running == nullptr) {
        // Start and end are the same second, so the run shows no length of its own.
        record.end = record.start;
        Running done;
        done.record = std::move(record);
        done.notice = notice;
        if (!reason.empty()) {
            // Why it never started (PAM's words, say) is its output.
            done.output = NewOutput();
            done.output->Append(reason.data(), reason.size());
            done.output->Append("\n", 1);
            done.output->Close();
        }
        QueueWrite(done, true, true);
        return done.record.run;
    }
    running->record = std::move(record);
    running->notice = notice;
    const uint64_t run = running->record.run;
    QueueWrite(*running, true, false);
    // Called before the run can finish, as its callbacks are not registered yet; the reports thus
    // hear of the start before the end.
    RunReports::Instance().RunStarted(running->record, notice);
    m_running[run] = std::move(running);
    // A time limit may now be the nearest deadline.
    m_changed.notify_all();
    return run;
}

void RunHistory::ProcessEnded(uint64_t run, int exitCode, int signal) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_running.find(run);
    if (it == m_running.end()) {
        return;
    }
    Running& running = *it->second;
    running.ended = true;
    running.record.end = Now();
    running.record.durationMs = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - running.started)
            .count());
    running.record.exitStatus = exitCode;
    running.record.signal = static_cast<uint32_t>(signal);
    // endAs holds the reason AskToEnd stored, so a task ended for its time limit is recorded with
    // that reason and not as one that ended by itself.
    running.record.ended = static_cast<uint32_t>(running.endAs);
    // Written now with the output so far; once whatever else holds the
    // output (a program the task left behind) is gone, again with all of it.
    if (!FinishIfDone(it)) {
        // Reached only when the run is still in the map; after FinishIfDone has returned true both
        // `running` and `it` are dangling and must not be used.
        QueueWrite(running, false, false);
    }
}

void RunHistory::OutputClosed(uint64_t run) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_running.find(run);
    if (it == m_running.end()) {
        return;
    }
    it->second->outputClosed = true;
    // Output closed before the process ends needs no write of its own: ProcessEnded follows and
    // stores it with the exit status.
    if (it->second->ended && !FinishIfDone(it)) {
        QueueWrite(*it->second, false, false);
    }
}

void RunHistory::GroupEmptied(uint64_t run) {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto it = m_running.find(run);
    if (it == m_running.end()) {
        return;
    }
    it->second->groupEmpty = true;
    FinishIfDone(it);
}

// Called with m_lock held after each of the three events, which may come in any order; the one
// that completes the set queues the last write. On true the entry is erased and the iterator is
// invalid.
bool RunHistory::FinishIfDone(std::map<uint64_t, std::unique_ptr<Running>>::iterator it) {
    const Running& running = *it->second;
    if (!running.ended || !running.outputClosed || !running.groupEmpty) {
        return false;
    }
    QueueWrite(running, false, true);
    m_running.erase(it);
    return true;
}

// Called with m_lock held. Copies the record and the output kept so far, so the writer thread
// never touches a Running. `insert` marks a run's first write, `last` its final one.
void RunHistory::QueueWrite(const Running& running, bool insert, bool last) {
    if (!m_started) {
        return;
    }
    const uint64_t run = running.record.run;
    Write write;
    write.record = running.record;
    if (running.output) {
        platform::TaskOutput::Snapshot output = running.output->Take();
        write.output = std::move(output.kept);
        write.cut = output.cut;
        write.record.droppedBytes = output.dropped;
    }
    write.record.outputBytes = write.output.size();
    write.insert = insert;
    write.last = last;
    // The run's report needs no room in the queue: mail and the journal
    // hear of it even while the file takes nothing.
    if (last) {
        RunReports::Instance().RunEnded(write.record, running.notice, write.output, write.cut);
    }
    // A run that had a state refused at a full queue takes no later one either: an update without
    // its insert would have no row to change. The run is counted as dropped once, and its last
    // write clears the mark.
    if (m_droppedRuns.count(run) != 0) {
        if (last) {
            m_droppedRuns.erase(run);
        }
        return;
    }
    // A run's newer state replaces the one still waiting, which keeps the
    // queue to one write a run however long the file stays busy.
    for (auto it = m_queue.rbegin(); !insert && it != m_queue.rend(); ++it) {
        if (it->record.run == run) {
            // A waiting insert stays an insert, since the row is not in the file yet. If run 7
            // starts and ends while the file is locked, one insert with the final state is left.
            write.insert = it->insert;
            write.last = it->last || last;
            *it = std::move(write);
            m_changed.notify_all();
            return;
        }
    }
    // Only a write that found no waiting state to replace gets here, so a full queue still takes
    // newer states of the runs already in it.
    if (m_queue.size() >= m_capacity) {
        ++m_dropped;
        if (!last) {
            m_droppedRuns.insert(run);
        }
        return;
    }
    m_queue.push_back(std::move(write));
    m_changed.notify_all();
}

// Called with m_lock held, when the file has taken a batch again or the thread is ending, so that
// one warning carries the count of the whole stretch.
void RunHistory::ReportDrops() {
    if (m_dropped == 0) {
        return;
    }
    LogEventWith(LevelWarning, MsgHistoryRecordsDropped,
                 platform::FromUtf8(std::to_string(m_dropped)) +
                     u" run records were dropped while the run history could not take them",
                 {platform::FromUtf8(std::to_string(m_dropped))});
    m_dropped = 0;
}

void RunHistory::SetQueueCapacityForTesting(size_t capacity) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_capacity = capacity;
}

bool RunHistory::IsRunning(const std::u16string& account, uint32_t entry) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [run, running] : m_running) {
        // A run counts only while its own process lives; programs it left behind do not make it
        // running, though StopRunsOf still reaches them.
        if (!running->ended && SameEntry(running->record, account, entry)) {
            return true;
        }
    }
    return false;
}

void RunHistory::StopRunsOf(const std::u16string& account, uint32_t entry) {
    std::lock_guard<std::mutex> lock(m_lock);
    const Clock::time_point now = Clock::now();
    for (auto& [run, running] : m_running) {
        if (SameEntry(running->record, account, entry)) {
            AskToEnd(*running, RunEnd::OverlapStopped, now);
        }
    }
    // The new kill times may come before the moment the thread sleeps until, so it has to work out
    // its wake-up again.
    m_changed.notify_all();
}

void RunHistory::AskToEnd(Running& running, RunEnd why, Clock::time_point now) {
    // Nothing is left to end, or the run has been asked already. The second test keeps the first
    // reason and the first grace period when a time limit and an overlap meet, and when
    // EnforceLimits finds the same limit passed again.
    if ((running.ended && running.groupEmpty) || running.kill != kNever) {
        return;
    }
    running.endAs = why;
    // Its own process is done, what it left running is not: the run ends
    // for this reason all the same, recorded when the group has emptied.
    if (running.ended) {
        running.record.ended = static_cast<uint32_t>(why);
    }
    // The first request passes false; if the run is still there after KillGrace, EnforceLimits
    // repeats it with true.
    running.kill = now + KillGrace;
    platform::TerminateProcessGroup(running.process, false);
}

void RunHistory::EnforceLimits(Clock::time_point now) {
    for (auto& [run, running] : m_running) {
        // An ended process does not take its run off the watch: while its group has members the
        // time limit still applies to them.
        if (running->ended && running->groupEmpty) {
            continue;
        }
        if (running->limit <= now) {
            AskToEnd(*running, RunEnd::TimeLimit, now);
        }
        if (running->kill <= now) {
            // Asked again each grace period until the reaper has seen it end.
            platform::TerminateProcessGroup(running->process, true);
            running->kill = now + KillGrace;
        }
    }
}

Clock::time_point RunHistory::NextDeadline() const {
    Clock::time_point next = kNever;
    for (const auto& [run, running] : m_running) {
        if (!running->ended || !running->groupEmpty) {
            next = std::min({next, running->limit, running->kill});
        }
    }
    return next;
}

void RunHistory::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    // Start has just pruned by age, so the next time is a full interval away.
    Clock::time_point nextAgePrune = Clock::now() + kAgePruneInterval;
    Clock::time_point giveUp = kNever;
    m_retryAt = Clock::now();
    for (;;) {
        const Clock::time_point now = Clock::now();
        EnforceLimits(now);
        // Set once, on the first pass that sees the stop, so failed attempts do not push the end
        // of the wait further out.
        if (m_stopping && giveUp == kNever) {
            giveUp = now + StopWait;
        }
        if (m_stopping && !m_queue.empty() && now >= giveUp) {
            // The file took nothing until the service had to go.
            m_dropped += m_queue.size();
            m_queue.clear();
        }
        const bool due = !m_queue.empty() && now >= m_retryAt;
        if (due || now >= nextAgePrune) {
            std::deque<Write> batch;
            // Takes the whole queue, so writes arriving during the file access go into an empty
            // one. m_taken and m_writing tell Query and Flush that these are not stored yet.
            batch.swap(m_queue);
            m_taken = batch.size();
            m_writing = true;
            const bool prune = now >= nextAgePrune;
            lock.unlock();
            uint64_t failed = 0;
            const bool taken = WriteBatch(batch, failed);
            if (prune && taken) {
                m_writer->PruneOlderThan(Now() - int64_t(m_days) * 86400);
            }
            lock.lock();
            if (prune) {
                // Moved on even when the file refused the batch; the pruning is then left to the
                // next interval instead of being tried at each retry.
                nextAgePrune = now + kAgePruneInterval;
            }
            m_dropped += failed;
            m_waiting = !taken;
            if (taken) {
                ReportDrops();
            } else {
                // In front of what came meanwhile; those are newer states.
                for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
                    // Pushed from the back to the front, which restores the old order: a batch of
                    // 1, 2 before a newer 3 becomes 1, 2, 3. A run's insert must stay ahead of its
                    // updates.
                    m_queue.push_front(std::move(*it));
                }
                m_retryAt = Clock::now() + RetryInterval;
            }
            m_taken = 0;
            m_writing = false;
            m_written.notify_all();
            // The lock was released for the write, so time, deadlines, queue and stop flag are all
            // looked at afresh before any wait.
            continue;
        }
        if (m_stopping && m_queue.empty()) {
            ReportDrops();
            return;
        }
        Clock::time_point wake = std::min(NextDeadline(), nextAgePrune);
        if (!m_queue.empty()) {
            wake = std::min(wake, m_retryAt);
        }
        if (m_stopping) {
            wake = std::min(wake, giveUp);
        }
        // Needs no predicate: after a notification, a time-out or a spurious wake-up the loop
        // checks everything again. nextAgePrune bounds the wait, so kNever is never passed here.
        m_changed.wait_until(lock, wake);
    }
}

namespace {

// The file cannot take a write now but may later: another connection holds
// its lock, or the disk (or the memory) is full.
bool MayTakeItLater(platform::Status s) {
    return s == platform::Status::Timeout || s == platform::Status::DiskFull ||
           s == platform::Status::OutOfMemory;
}

} // namespace

// Runs on the writer thread without m_lock. False means the file may take the batch later and Run
// must put it back, so the writes are not moved from here. True means the batch is done with,
// `failed` being the writes that were lost.
bool RunHistory::WriteBatch(std::deque<Write>& batch, uint64_t& failed) {
    // One transaction for the batch: a thousand starts in one minute are
    // then a few commits, not a thousand. It also makes a refused batch
    // one that left nothing behind, to be written whole again later.
    const platform::Status begun = m_writer->Begin();
    if (MayTakeItLater(begun)) {
        return false;
    }
    const bool transaction = platform::Succeeded(begun);
    for (Write& write : batch) {
        const platform::Status s = write.insert
                                       ? m_writer->Insert(write.record, write.output, write.cut)
                                       : m_writer->Update(write.record, write.output, write.cut);
        // Only inside a transaction can the batch be undone and tried whole. Without one, earlier
        // writes may already be stored, so a refusal counts as a failed write and the loop goes
        // on.
        if (transaction && MayTakeItLater(s)) {
            m_writer->Rollback();
            return false;
        }
        // NotFound is no failure: the row of an update may have been pruned since its insert.
        if (!platform::Succeeded(s) && s != platform::Status::NotFound) {
            ++failed;
        }
        // Pruned once a run, at its final write, rather than at each state on the way.
        if (write.last) {
            m_writer->PruneEntry(write.record.account, write.record.entry, m_runsPerEntry);
        }
    }
    if (transaction) {
        const platform::Status committed = m_writer->Commit();
        if (MayTakeItLater(committed)) {
            return false;
        }
        if (!platform::Succeeded(committed)) {
            // A failed commit loses the whole batch, so this replaces the count made in the loop
            // instead of adding to it.
            failed = batch.size();
        }
    }
    if (failed != 0) {
        LogEvent(LevelError, MsgHistoryWriteFailed, u"Unable to write the run history");
    }
    return true;
}

bool RunHistory::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    // An empty queue is not enough: during a write the batch is out of the queue but not yet in
    // the file.
    return m_written.wait_for(lock, timeout, [&] { return m_queue.empty() && !m_writing; });
}

ControlReply RunHistory::Query(const ControlRequest& request) {
    // Every answer, errors included, passes through FitRunList, so a new return in Answer needs no
    // call of its own.
    ControlReply reply = Answer(request);
    FitRunList(request.kind, reply);
    return reply;
}

ControlReply RunHistory::Answer(const ControlRequest& request) {
    if (request.kind == ControlKind::Running) {
        ControlReply reply;
        std::lock_guard<std::mutex> lock(m_lock);
        // The map is ordered by run number, so walking it backwards lists the newest run first.
        for (auto it = m_running.rbegin(); it != m_running.rend(); ++it) {
            if (!it->second->ended) {
                reply.runs.push_back(it->second->record);
                reply.runs.back().processId = static_cast<uint32_t>(it->second->process.processId);
            }
        }
        return reply;
    }
    if (request.kind == ControlKind::Output) {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto it = m_running.find(request.run);
        // Output of a run still followed comes from memory, current to this moment. For any other
        // run the lock ends with this block, which it must, as Flush below takes m_lock itself.
        if (it != m_running.end() && it->second->output) {
            const platform::TaskOutput::Snapshot output = it->second->output->Take();
            ControlReply reply;
            reply.output.assign(output.kept.begin(), output.kept.end());
            reply.droppedBytes = output.dropped;
            reply.cut = output.cut;
            return reply;
        }
    }
    if (!Flush(kQueryWait)) {
        // The runs not yet written would be missing from the answer.
        std::lock_guard<std::mutex> lock(m_lock);
        const std::u16string waiting =
            platform::FromUtf8(std::to_string(m_queue.size() + m_taken)) +
            u" runs wait to be recorded.";
        return ControlError(ControlResult::Failed,
                            m_waiting ? u"The run history cannot be written now (another "
                                        u"program holds it locked, or the disk is full); " +
                                            waiting
                                      : u"The run history is busy; " + waiting);
    }
    std::lock_guard<std::mutex> readLock(m_readLock);
    // After a Stop the queue is empty, so Flush succeeds at once and the missing connection is
    // noticed here.
    if (!m_reader) {
        return ControlError(ControlResult::Failed, u"The run history is not available.");
    }
    ControlReply reply;
    platform::Status status = platform::Status::Success;
    if (request.kind == ControlKind::Output) {
        std::string output;
        status = m_reader->Output(request.run, output, reply.droppedBytes, reply.cut);
        reply.output.assign(output.begin(), output.end());
    } else if (request.kind == ControlKind::LastRuns) {
        status = m_reader->QueryLatest(MaxLastRuns, reply.runs);
        // The caller has the commands; without them many more entries fit.
        for (RunRecord& run : reply.runs) {
            run.command.clear();
        }
    } else {
        if (request.scope != HistoryScope::Computer && request.account.empty()) {
            return ControlError(ControlResult::BadRequest, u"An account name is required.");
        }
        const uint32_t count = request.count == 0 ? MaxHistoryRuns : request.count;
        const std::u16string account =
            request.scope == HistoryScope::Computer ? u"" : request.account;
        // The key is passed only for the scope of one entry; a null pointer leaves the query
        // without an entry to select by.
        const uint32_t* entry = request.scope == HistoryScope::Entry ? &request.entry : nullptr;
        if (request.failedOnly || request.since != 0) {
            // What counts as a failure is the mail's rule (RunFailed).
            const platform::RunHistoryDatabase::Failure failure{
                {static_cast<uint32_t>(RunEnd::TimeLimit), static_cast<uint32_t>(RunEnd::LogonFailed),
                 static_cast<uint32_t>(RunEnd::NotStarted)},
                static_cast<uint32_t>(RunEnd::Finished)};
            status = m_reader->QuerySince(account, entry, request.since,
                                          request.failedOnly ? &failure : nullptr, count,
                                          reply.runs);
        } else {
            status = m_reader->Query(account, entry, count, reply.runs);
        }
    }
    if (status == platform::Status::NotFound) {
        return ControlError(ControlResult::NotFound, u"No such run.");
    }
    if (status == platform::Status::Timeout) {
        return ControlError(ControlResult::Failed,
                            u"The run history is locked by another program; try again later.");
    }
    if (!platform::Succeeded(status)) {
        return ControlError(ControlResult::Failed, u"The run history could not be read.");
    }
    return reply;
}
