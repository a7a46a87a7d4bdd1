#include "service/RunMetrics.h"

#include "platform/common/Text.h"
#include "service/RunMail.h"

#include <algorithm>
#include <cstdio>

namespace {

std::string Seconds(uint64_t milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(milliseconds) / 1000.0);
    return text;
}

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

void Head(std::string& out, const Family& family) {
    out += std::string("# HELP ") + family.name + " " + family.help + "\n";
    out += std::string("# TYPE ") + family.name + " " + family.type + "\n";
}

} // namespace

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

namespace {

// Accounts in the order of the file: without case, as their names compare.
bool AccountBefore(const std::u16string& a, const std::u16string& b) {
    if (a == b || platform::EqualsNoCase(a, b)) {
        return false;
    }
    return platform::UpperCase(a) < platform::UpperCase(b);
}

} // namespace

size_t RunMetrics::Find(const std::u16string& account, uint32_t entry, size_t& index,
                        bool& accountKnown, bool& found) const {
    const auto name =
        std::lower_bound(m_accounts.begin(), m_accounts.end(), account, AccountBefore);
    index = static_cast<size_t>(name - m_accounts.begin());
    accountKnown = name != m_accounts.end() && !AccountBefore(account, *name);
    found = false;
    if (!accountKnown) {
        // Before the first slot of the accounts after it.
        const auto at = std::lower_bound(m_slots.begin(), m_slots.end(), index,
                                         [](const Slot& s, size_t i) { return s.account < i; });
        return static_cast<size_t>(at - m_slots.begin());
    }
    const auto at = std::lower_bound(m_slots.begin(), m_slots.end(), std::make_pair(index, entry),
                                     [](const Slot& s, const std::pair<size_t, uint32_t>& k) {
                                         return s.account != k.first ? s.account < k.first
                                                                     : s.entry < k.second;
                                     });
    found = at != m_slots.end() && at->account == index && at->entry == entry;
    return static_cast<size_t>(at - m_slots.begin());
}

RunMetrics::Entry& RunMetrics::Of(const RunRecord& run) {
    size_t index = 0;
    bool accountKnown = false;
    bool found = false;
    const size_t at = Find(run.account, run.entry, index, accountKnown, found);
    if (!accountKnown) {
        // A run of an entry the last build did not hold: rare, so the
        // shift of what follows does not matter.
        m_accounts.insert(m_accounts.begin() + static_cast<std::ptrdiff_t>(index), run.account);
        for (Slot& slot : m_slots) {
            if (slot.account >= index) {
                ++slot.account;
            }
        }
    }
    if (!found) {
        m_slots.insert(m_slots.begin() + static_cast<std::ptrdiff_t>(at),
                       Slot{static_cast<uint32_t>(index), run.entry});
        std::map<uint32_t, Entry> shifted;
        for (auto& [slot, figures] : m_figures) {
            shifted.emplace(slot >= at ? slot + 1 : slot, std::move(figures));
        }
        m_figures = std::move(shifted);
    }
    return m_figures[static_cast<uint32_t>(at)];
}

void RunMetrics::RunStarted(const RunRecord& run) {
    Entry& entry = Of(run);
    entry.lastStart = run.start;
    ++entry.running;
}

void RunMetrics::RunEnded(const RunRecord& run) {
    Entry& entry = Of(run);
    const RunEnd end = static_cast<RunEnd>(run.ended);
    const bool ran = end != RunEnd::LogonFailed && end != RunEnd::NotStarted &&
                     end != RunEnd::OverlapSkipped;
    if (ran) {
        if (entry.running > 0) {
            --entry.running;
        }
        entry.lastEnd = run.end;
        entry.lastDurationMs = run.durationMs;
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
    // The entries come account by account: each account's name is put in
    // upper case once, not at every comparison of a sort.
    struct Group {
        std::u16string name; // as first seen
        std::vector<uint32_t> entries;
    };
    std::vector<Group> groups;
    std::map<std::u16string, size_t> byName; // upper case
    const std::u16string* last = nullptr;
    size_t current = 0;
    for (const EntryKey& key : entries) {
        if (last == nullptr || *last != key.first) {
            auto [at, made] = byName.emplace(platform::UpperCase(key.first), groups.size());
            if (made) {
                groups.push_back({key.first, {}});
            }
            current = at->second;
            last = &key.first;
        }
        groups[current].entries.push_back(key.second);
    }
    // A run still going keeps its entry's figures until it ends.
    for (const auto& [slot, figures] : m_figures) {
        if (figures.running > 0) {
            const std::u16string& account = m_accounts[m_slots[slot].account];
            auto [at, made] = byName.emplace(platform::UpperCase(account), groups.size());
            if (made) {
                groups.push_back({account, {}});
            }
            groups[at->second].entries.push_back(m_slots[slot].entry);
        }
    }
    std::vector<std::u16string> names;
    names.reserve(groups.size());
    std::vector<Slot> slots;
    slots.reserve(entries.size());
    for (const auto& [upper, index] : byName) {
        Group& group = groups[index];
        std::sort(group.entries.begin(), group.entries.end());
        group.entries.erase(std::unique(group.entries.begin(), group.entries.end()),
                            group.entries.end());
        const auto account = static_cast<uint32_t>(names.size());
        names.push_back(std::move(group.name));
        for (const uint32_t entry : group.entries) {
            slots.push_back({account, entry});
        }
        std::vector<uint32_t>().swap(group.entries);
    }
    // The figures of the entries that stay move over; a new one starts at zero.
    std::map<uint32_t, Entry> figures;
    std::vector<std::u16string> oldAccounts = std::move(m_accounts);
    std::vector<Slot> oldSlots = std::move(m_slots);
    m_accounts = std::move(names);
    m_slots = std::move(slots);
    for (auto& [slot, entry] : m_figures) {
        size_t index = 0;
        bool accountKnown = false;
        bool found = false;
        const size_t at = Find(oldAccounts[oldSlots[slot].account], oldSlots[slot].entry, index,
                               accountKnown, found);
        if (found) {
            figures.emplace(static_cast<uint32_t>(at), std::move(entry));
        }
    }
    m_figures = std::move(figures);
    m_accountCount = accounts;
    m_rebuiltAt = when;
    m_rebuildMs = durationMs;
}

std::string RunMetrics::Format(const std::string& computer) const {
    std::string out;
    Write(computer, [&](const std::string& part) { out += part; });
    return out;
}

void RunMetrics::Write(const std::string& computer,
                       const std::function<void(const std::string&)>& put) const {
    static const Entry none;
    const std::string host = "computer=\"" + EscapeLabel(computer) + "\"";
    std::vector<std::string> accounts;
    accounts.reserve(m_accounts.size());
    for (const std::u16string& account : m_accounts) {
        accounts.push_back(",account=\"" + EscapeLabel(platform::ToUtf8(account)) + "\",entry=\"");
    }
    auto label = [&](const Slot& slot) {
        return "{" + host + accounts[slot.account] + std::to_string(slot.entry) + "\"";
    };
    std::string out;
    auto flush = [&] {
        if (out.size() >= 64 * 1024) {
            put(out);
            out.clear();
        }
    };
    auto family = [&](const Family& f, auto value) {
        Head(out, f);
        auto figures = m_figures.begin();
        for (size_t i = 0; i < m_slots.size(); ++i) {
            const bool ran = figures != m_figures.end() && figures->first == i;
            out += std::string(f.name) + label(m_slots[i]) + "} " +
                   value(ran ? figures->second : none) + "\n";
            if (ran) {
                ++figures;
            }
            flush();
        }
    };
    family(kStart, [](const Entry& e) { return std::to_string(e.lastStart); });
    family(kEnd, [](const Entry& e) { return std::to_string(e.lastEnd); });
    family(kDuration, [](const Entry& e) { return Seconds(e.lastDurationMs); });
    family(kExit, [](const Entry& e) { return std::to_string(e.lastExitStatus); });
    family(kSuccess, [](const Entry& e) { return std::to_string(e.lastSuccess); });
    family(kRunning, [](const Entry& e) { return std::to_string(e.running); });
    Head(out, kRuns);
    for (const auto& [slot, figures] : m_figures) {
        for (const auto& [result, count] : figures.runs) {
            out += std::string(kRuns.name) + label(m_slots[slot]) + ",result=\"" + result + "\"} " +
                   std::to_string(count) + "\n";
            flush();
        }
    }
    out += "# HELP kelvan_entries Entries of the schedule.\n# TYPE kelvan_entries gauge\n";
    out += "kelvan_entries{" + host + "} " +
           std::to_string(m_slots.size()) + "\n";
    out += "# HELP kelvan_accounts Accounts of the schedule.\n# TYPE kelvan_accounts gauge\n";
    out += "kelvan_accounts{" + host + "} " + std::to_string(m_accountCount) + "\n";
    out += "# HELP kelvan_last_rebuild_time_seconds When the schedule was last built (Unix "
           "time).\n# TYPE kelvan_last_rebuild_time_seconds gauge\n";
    out += "kelvan_last_rebuild_time_seconds{" + host + "} " + std::to_string(m_rebuiltAt) + "\n";
    out += "# HELP kelvan_last_rebuild_duration_seconds How long the last build took.\n"
           "# TYPE kelvan_last_rebuild_duration_seconds gauge\n";
    out += "kelvan_last_rebuild_duration_seconds{" + host + "} " + Seconds(m_rebuildMs) + "\n";
    out += "# HELP kelvan_dropped_records_total Records the service could not keep.\n"
           "# TYPE kelvan_dropped_records_total counter\n";
    out += "kelvan_dropped_records_total{" + host + "} " + std::to_string(m_dropped) + "\n";
    put(out);
}
