// What kelvantab spends on crontab text: reading N lines, grouping an
// account's entries into lines (split lines paired again), and planning an
// import --replace of the same lines, which finds every entry unchanged.

#include "kelvantab/CrontabParser.h"
#include "kelvantab/EntryLines.h"
#include "kelvantab/ScheduleChange.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// N lines, every fourth one restricting both day fields (so it splits).
std::string Lines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += std::to_string(i % 60) + " " + std::to_string(i % 24) +
                (i % 4 == 0 ? " 1,15 * mon-fri" : " * * *") + " /usr/local/bin/job" +
                std::to_string(i) + " --flag\n";
    }
    return text;
}

// An account holding the entries of those lines, numbered and run as an
// import makes them.
std::unique_ptr<CTabEntry> Account(const CrontabParser& parser) {
    auto account = std::make_unique<CTabEntry>();
    account->AccountName = u"bench";
    uint32_t number = 0;
    for (const CrontabLine& line : parser.Lines()) {
        for (const CCronEntry& e :
             EntriesFromLine(line, u"", RunsAsOwnerByDefault(account->AccountName))) {
            account->EntryList.push_back(std::make_unique<CCronEntry>(e));
            account->EntryList.back()->EntryNumber = ++number;
        }
    }
    return account;
}

void BM_ParseLines(benchmark::State& state) {
    const std::string text = Lines(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CrontabParser parser({});
        benchmark::DoNotOptimize(parser.Parse(text));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParseLines)->Arg(100)->Arg(1000)->Arg(10000);

void BM_GroupEntries(benchmark::State& state) {
    CrontabParser parser({});
    parser.Parse(Lines(static_cast<int>(state.range(0))));
    const std::unique_ptr<CTabEntry> account = Account(parser);
    for (auto _ : state)
        benchmark::DoNotOptimize(GroupEntries(account->EntryList));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupEntries)->Arg(100)->Arg(1000)->Arg(10000);

void BM_PlanUnchangedReplace(benchmark::State& state) {
    CrontabParser parser({});
    parser.Parse(Lines(static_cast<int>(state.range(0))));
    const std::unique_ptr<CTabEntry> account = Account(parser);
    std::vector<const CrontabLine*> lines;
    for (const CrontabLine& line : parser.Lines())
        lines.push_back(&line);
    ImportOptions options;
    options.replace = true;
    for (auto _ : state) {
        AccountChange change;
        CrontabProblem error;
        PlanImport(*account, lines, options, change, error);
        if (!change.writes.empty() || !change.deletes.empty())
            state.SkipWithError("an unchanged line was planned as a change");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlanUnchangedReplace)->Arg(100)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
