// How long building the account list takes: InitAccount for 100 accounts
// with 100 entries each, on a computer of its own (a local platform root),
// as the editor does it (passwords kept sealed) and as the service does it
// (passwords opened).

#include "bench/BenchAccounts.h"
#include "bench/WriterEntry.h"
#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/root/Root.h"
#include "platform/ui/MessageBox.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"
#include "store/TabEntry.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int AccountCount = 100;
constexpr int EntriesPerAccount = 100;

// One computer for the whole run, filled once.
class BenchComputer {
public:
    BenchComputer() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "store-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_root = pattern;
        platform::Root::Use(m_root);
        platform::Root::Initialise(m_root, u"BENCHPC");
        FillAccounts(AccountCount, EntriesPerAccount);
    }
    ~BenchComputer() {
        std::error_code error;
        std::filesystem::remove_all(m_root, error);
    }

private:
    std::string m_root;
};

BenchComputer& Computer() {
    static BenchComputer computer;
    return computer;
}

void BuildList(benchmark::State& state) {
    Computer();
    platform::MessageRecorder messages;
    for (auto _ : state) {
        TabEntryList list;
        for (int a = 1; a <= AccountCount; ++a) {
            auto tab = std::make_unique<CTabEntry>();
            tab->InitAccount(AccountName(a), u"", static_cast<uint32_t>(a), u"");
            list.push_back(std::move(tab));
        }
        benchmark::DoNotOptimize(list);
        if (list.back()->EntryList.size() != EntriesPerAccount || !messages.Texts().empty())
            state.SkipWithError("the list was not built whole");
    }
    state.SetItemsProcessed(state.iterations() * AccountCount * EntriesPerAccount);
}

void BM_InitAccountEditor(benchmark::State& state) {
    BuildList(state);
}

void BM_InitAccountService(benchmark::State& state) {
    EnablePasswordOpening(); // from here on this process is the service
    BuildList(state);
}

// One entry saved again and again, as the editor saves after its dialog:
// thirteen values, the password sealed anew, and the marker.
void BM_SaveEntry(benchmark::State& state) {
    Computer();
    platform::MessageRecorder messages;
    CTabEntry tab;
    CCronEntry& entry = WriterEntry(tab);
    entry.Password = u"a password of some length";
    for (auto _ : state) {
        if (tab.SaveEntry(entry, u"") != 0)
            state.SkipWithError("the entry was not saved");
    }
}

// Registered in this order: the editor's run comes before opening is on,
// and the extra account of the save comes last.
BENCHMARK(BM_InitAccountEditor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitAccountService)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveEntry)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
