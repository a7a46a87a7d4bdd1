#pragma once

#include "store/ControlProtocol.h"

#include <cstdint>
#include <functional>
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
    // The same, a line at a time: a schedule of 100,000 entries makes a file
    // of tens of megabytes, which is never held whole.
    void Write(const std::string& computer, const std::function<void(const std::string&)>& put) const;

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
    // An entry of the schedule costs 8 bytes until its first run: most
    // entries of a large schedule have none between two rebuilds.
    struct Slot {
        uint32_t account = 0; // in m_accounts
        uint32_t entry = 0;
    };
    Entry& Of(const RunRecord& run);
    // Where (account, entry) is or would be in m_slots; `index` of its account.
    size_t Find(const std::u16string& account, uint32_t entry, size_t& index, bool& accountKnown,
                bool& found) const;

    std::vector<std::u16string> m_accounts; // each once, in order without case
    std::vector<Slot> m_slots;              // by account, then entry
    std::map<uint32_t, Entry> m_figures;    // by slot, of the entries that have run
    uint32_t m_accountCount = 0;
    int64_t m_rebuiltAt = 0;
    uint64_t m_rebuildMs = 0;
    uint64_t m_dropped = 0;
};

// A label value as the text format wants it: backslash, double quote and
// newline escaped.
std::string EscapeLabel(const std::string& value);
