// How long building the account list takes: InitAccount for 100 accounts
// with 100 entries each, on a computer of its own (a local platform root),
// as the editor does it (passwords kept sealed) and as the service does it
// (passwords opened).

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

std::u16string AccountName(int i) {
    return u"user" + platform::FromUtf8(std::to_string(i));
}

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
        platform::RegistryKey hive, key;
        platform::RegistryKey::Connect(u"", hive);
        hive.Create(EntriesKey, StoreKeyClass, key);
        hive.Create(AllowKey, StoreKeyClass, key);
        EnsurePasswordKeyPair();
        for (int a = 1; a <= AccountCount; ++a) {
            CTabEntry tab;
            tab.AccountName = AccountName(a);
            if (a % 2 == 0)
                tab.AllowAccount(u"");
            for (int e = 0; e < EntriesPerAccount; ++e) {
                tab.AddNewEntry(std::make_unique<CCronEntry>());
                CCronEntry& entry = *tab.EntryList.back();
                entry.CmdString = u"/usr/local/bin/report --daily --quiet";
                entry.Minute[e % 8] = 0x11;
                entry.Hour[0] = 0x01;
                entry.DOW[0] = 0x3E;
                if (e % 4 == 0) {
                    entry.Impersonate = 1;
                    entry.UserName = tab.AccountName;
                    entry.Password = u"a password of some length";
                }
                tab.SaveEntry(entry, u"");
            }
        }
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
