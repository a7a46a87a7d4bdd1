#pragma once

#include "store/ControlProtocol.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The service's figures in Prometheus's text format, for node_exporter's
// textfile collector: per entry the last run's times and result and its
// runs by result; per service the schedule's size, the last rebuild and the
// records dropped. Plain data and a formatter: RunReports keeps one and
// writes it out.
class RunMetrics {
public:
    // An entry of the schedule, as (account, entry number).
    using EntryKey = std::pair<std::u16string, uint32_t>;

    // A run has started or ended (`run.ended` tells which).
    void RunStarted(const RunRecord& run);
    void RunEnded(const RunRecord& run);
    // The schedule was built again: entries no longer in it are forgotten,
    // new ones start at zero.
    void Rebuilt(const std::vector<EntryKey>& entries, uint32_t accounts, int64_t when,
                 uint64_t durationMs);
    void SetDropped(uint64_t dropped) { m_dropped = dropped; }

    // The whole file, labelled with `computer`.
    std::string Format(const std::string& computer) const;

private:
    struct Entry {
        int64_t lastStart = 0;
        int64_t lastEnd = 0;
        uint64_t lastDurationMs = 0;
        int64_t lastExitStatus = -1; // 128 + signal for a signal, -1 none yet
        int64_t lastSuccess = 0;
        uint32_t running = 0;
        std::map<std::string, uint64_t> runs; // by result word
    };
    struct NoCase {
        bool operator()(const EntryKey& a, const EntryKey& b) const;
    };
    Entry& Of(const RunRecord& run);

    std::map<EntryKey, Entry, NoCase> m_entries;
    uint32_t m_accounts = 0;
    int64_t m_rebuiltAt = 0;
    uint64_t m_rebuildMs = 0;
    uint64_t m_dropped = 0;
};

// A label value as the text format wants it: backslash, double quote and
// newline escaped.
std::string EscapeLabel(const std::string& value);
