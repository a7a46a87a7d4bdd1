/*
 * Keeps per-entry figures of runs in memory and turns them into Prometheus text. Starts and ends
 * of runs update an entry found by account and number, a rebuild of the schedule decides which
 * entries stay, and Format writes out whatever is held at that moment. Nothing here locks:
 * RunReports makes its calls with its own mutex held, and a new caller must do the same. The
 * figures live only in this object, so a restart of the service begins them again at their
 * defaults.
 */
#include "service/RunMetrics.h"

#include "platform/common/Text.h"
#include "service/RunMail.h"

#include <cstdio>

namespace {

// Prometheus wants times in seconds, so 1500 ms becomes "1.500". Even the largest uint64_t needs
// only 21 characters here, well inside the buffer.
std::string Seconds(uint64_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(milliseconds) / 1000.0);
    return text;
}

// `help` is written as it stands, so it must hold no backslash or newline.
struct Family {
    const char* name;
    const char* type;
    const char* help;
};

constexpr Family kStart{"kelvan_entry_last_start_time_seconds", "gauge",
                        "When the entry's last run started (Unix time)."};
constexpr Family kEnd{"kelvan_entry_last_end_time_seconds", "gauge",
                      "When the entry's last run ended (Unix time)."};
constexpr Family kDuration{"kelvan_entry_last_duration_seconds", "gauge",
                           "How long the entry's last run took."};
constexpr Family kExit{"kelvan_entry_last_exit_status", "gauge",
                       "The last run's exit status; 128 + N for signal N; -1 none."};
constexpr Family kSuccess{"kelvan_entry_last_success_time_seconds", "gauge",
                          "When the entry's last successful run ended (Unix time)."};
constexpr Family kRuns{"kelvan_entry_runs_total", "counter",
                       "Runs of the entry since the service started, by result."};
constexpr Family kRunning{"kelvan_entry_running", "gauge",
                          "Runs of the entry going now."};

// Goes out once per metric, ahead of its samples; the format allows no second HELP or TYPE line
// for the same name.
void Head(std::string& out, const Family& family) {
    out += std::string("# HELP ") + family.name + " " + family.help + "\n";
    out += std::string("# TYPE ") + family.name + " " + family.type + "\n";
}

} // namespace

// Works in a single pass, so a backslash it adds is not escaped again: a"b becomes a\"b.
std::string EscapeLabel(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

// Orders by account without regard to case, then by number: ("Anna", 2) comes before ("ANNA", 10),
// and ("anna", 2) is the same key as ("ANNA", 2). Changing the comparison changes which runs share
// an entry.
bool RunMetrics::NoCase::operator()(const EntryKey& a, const EntryKey& b) const {
    if (!platform::EqualsNoCase(a.first, b.first)) {
        return platform::UpperCase(a.first) < platform::UpperCase(b.first);
    }
    return a.second < b.second;
}

// Creates the entry with default figures when the key is new, so a run may be reported before any
// rebuild has listed its entry.
RunMetrics::Entry& RunMetrics::Of(const RunRecord& run) {
    return m_entries[{run.account, run.entry}];
}

void RunMetrics::RunStarted(const RunRecord& run) {
    Entry& entry = Of(run);
    entry.lastStart = run.start;
    ++entry.running;
}

void RunMetrics::RunEnded(const RunRecord& run) {
    Entry& entry = Of(run);
    const RunEnd end = static_cast<RunEnd>(run.ended);
    // These three results mean that the command never ran, so the count of running runs and the
    // last end, duration and exit status stay as they were.
    const bool ran = end != RunEnd::LogonFailed && end != RunEnd::NotStarted &&
                     end != RunEnd::OverlapSkipped;
    if (ran) {
        // `running` is unsigned: an end without a recorded start would otherwise wrap it round to
        // a huge count.
        if (entry.running > 0) {
            --entry.running;
        }
        entry.lastEnd = run.end;
        entry.lastDurationMs = run.durationMs;
        // As a shell reports it: signal 15 gives 143, while a plain exit status 2 stays 2.
        entry.lastExitStatus = run.signal != 0 ? 128 + static_cast<int64_t>(run.signal)
                                               : static_cast<int64_t>(run.exitStatus);
        if (!RunFailed(run) && end == RunEnd::Finished) {
            entry.lastSuccess = run.end;
        }
    } else {
        entry.lastStart = run.start;
    }
    ++entry.runs[RunResultWord(run)];
}

void RunMetrics::Rebuilt(const std::vector<EntryKey>& entries, uint32_t accounts, int64_t when,
                         uint64_t durationMs) {
    std::map<EntryKey, Entry, NoCase> kept;
    for (const EntryKey& key : entries) {
        // Copied rather than moved, because a key listed twice is looked up twice and the loop
        // below still reads m_entries.
        auto found = m_entries.find(key);
        kept[key] = found != m_entries.end() ? found->second : Entry();
    }
    // A run still going keeps its entry's figures until it ends.
    for (auto& [key, entry] : m_entries) {
        if (entry.running > 0) {
            // emplace leaves an entry that is already listed alone. With entries 1 (idle) and 2
            // (running) held and only 3 listed, the result is 2 with its figures and 3 at zero.
            kept.emplace(key, entry);
        }
    }
    m_entries = std::move(kept);
    m_accounts = accounts;
    m_rebuiltAt = when;
    m_rebuildMs = durationMs;
}

std::string RunMetrics::Format(const std::string& computer) const {
    const std::string host = "computer=\"" + EscapeLabel(computer) + "\"";
    std::vector<std::string> labels;
    labels.reserve(m_entries.size());
    for (const auto& [key, entry] : m_entries) {
        // The closing brace is left off so that the runs counter can add its result label before
        // it.
        labels.push_back("{" + host + ",account=\"" + EscapeLabel(platform::ToUtf8(key.first)) +
                         "\",entry=\"" + std::to_string(key.second) + "\"");
    }
    std::string out;
    // Writes one metric for all entries before the next, as the format wants a metric's samples
    // together. `labels` is matched by position, which holds because both loops walk the same
    // unchanged map.
    auto family = [&](const Family& f, auto value) {
        Head(out, f);
        size_t i = 0;
        for (const auto& [key, entry] : m_entries) {
            out += std::string(f.name) + labels[i++] + "} " + value(entry) + "\n";
        }
    };
    family(kStart, [](const Entry& e) { return std::to_string(e.lastStart); });
    family(kEnd, [](const Entry& e) { return std::to_string(e.lastEnd); });
    family(kDuration, [](const Entry& e) { return Seconds(e.lastDurationMs); });
    family(kExit, [](const Entry& e) { return std::to_string(e.lastExitStatus); });
    family(kSuccess, [](const Entry& e) { return std::to_string(e.lastSuccess); });
    family(kRunning, [](const Entry& e) { return std::to_string(e.running); });
    Head(out, kRuns);
    size_t i = 0;
    for (const auto& [key, entry] : m_entries) {
        for (const auto& [result, count] : entry.runs) {
            out += std::string(kRuns.name) + labels[i] + ",result=\"" + result + "\"} " +
                   std::to_string(count) + "\n";
        }
        // Advances once per entry and not per result, so an entry with no results yet still uses
        // up its label.
        ++i;
    }
    out += "# HELP kelvan_entries Entries of the schedule.\n# TYPE kelvan_entries gauge\n";
    out += "kelvan_entries{" + host + "} " +
           std::to_string(m_entries.size()) + "\n";
    out += "# HELP kelvan_accounts Accounts of the schedule.\n# TYPE kelvan_accounts gauge\n";
    out += "kelvan_accounts{" + host + "} " + std::to_string(m_accounts) + "\n";
    out += "# HELP kelvan_last_rebuild_time_seconds When the schedule was last built (Unix "
           "time).\n# TYPE kelvan_last_rebuild_time_seconds gauge\n";
    out += "kelvan_last_rebuild_time_seconds{" + host + "} " + std::to_string(m_rebuiltAt) + "\n";
    out += "# HELP kelvan_last_rebuild_duration_seconds How long the last build took.\n"
           "# TYPE kelvan_last_rebuild_duration_seconds gauge\n";
    out += "kelvan_last_rebuild_duration_seconds{" + host + "} " + Seconds(m_rebuildMs) + "\n";
    out += "# HELP kelvan_dropped_records_total Records the service could not keep.\n"
           "# TYPE kelvan_dropped_records_total counter\n";
    out += "kelvan_dropped_records_total{" + host + "} " + std::to_string(m_dropped) + "\n";
    return out;
}
