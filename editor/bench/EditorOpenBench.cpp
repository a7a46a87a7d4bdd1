// How long the editor takes to open a computer with 100 (and 1,000) accounts of 100
// entries each: the document's start-up (installed check, administrator
// check, every account's Allow and marker values and entries read from the
// registry) and the main frame with its tree built. The accounts come from
// an enumerator given to the document, so no system users are needed. Also
// what recording a command for undo costs on an account of 100 entries, and
// what an undo costs.

#include "bench/BenchSchedule.h"
#include "editor/AccountTreeModel.h"
#include "editor/CKelveditApp.h"
#include "editor/CKelveditDoc.h"
#include "editor/CMainFrame.h"
#include "editor/CUserTreeCtrl.h"
#include "editor/CUserView.h"
#include "editor/EntryCommands.h"
#include "editor/Resources.h"
#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/root/Root.h"
#include "platform/ui/MessageBox.h"
#include "store/EntryRegistry.h"
#include "store/ServiceKeys.h"

#include <QApplication>
#include <QStandardItem>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>

namespace {

constexpr int EntriesPerAccount = 100;
// The accounts of the computer the benchmark opens now.
int g_accountCount = 100;
const char16_t BenchComputer[] = u"BENCHHOST";

std::u16string AccountName(int i) {
    return platform::FromUtf8("bench" + std::to_string(i));
}

platform::Status BenchAccounts(const std::u16string&, std::vector<platform::UserInfo10>& users) {
    for (int i = 0; i < g_accountCount; ++i) {
        platform::UserInfo10 user;
        user.name = AccountName(i);
        users.push_back(user);
    }
    return platform::Status::Success;
}

// One computer per number of accounts for the whole run, half of them
// allowed; filling one takes a while.
class BenchComputerRoot {
public:
    explicit BenchComputerRoot(int accounts) {
        platform::Root::Use(m_dir.path().toStdString());
        m_ready = platform::Succeeded(
                      platform::Root::Initialise(m_dir.path().toStdString(), BenchComputer)) &&
                  Fill(accounts);
    }
    bool Ready() const { return m_ready; }
    void Use() const { platform::Root::Use(m_dir.path().toStdString()); }

private:
    static bool Fill(int accounts) {
        if (EnsurePasswordKeyPair() != 0) {
            return false;
        }
        std::vector<std::u16string> names;
        for (int a = 0; a < accounts; ++a) {
            names.push_back(AccountName(a));
        }
        WriteSchedule(names, EntriesPerAccount, {0, 12}, {0}, u"/usr/bin/true --bench", 2);
        return true;
    }

    QTemporaryDir m_dir;
    bool m_ready = false;
};

BenchComputerRoot& Computer(int accounts) {
    static std::map<int, std::unique_ptr<BenchComputerRoot>> computers;
    auto& computer = computers[accounts];
    if (!computer) {
        computer = std::make_unique<BenchComputerRoot>(accounts);
    }
    g_accountCount = accounts;
    computer->Use();
    return *computer;
}

void BM_OpenComputerUntilTreeIsBuilt(benchmark::State& state) {
    if (!Computer(static_cast<int>(state.range(0))).Ready()) {
        state.SkipWithError("cannot build the benchmark computer");
        return;
    }
    platform::MessageRecorder messages;
    size_t nodes = 0;
    for (auto _ : state) {
        CKelveditApp editor(&BenchAccounts);
        if (!editor.InitInstance()) {
            state.SkipWithError("the editor did not start");
            return;
        }
        QApplication::processEvents();
        nodes = editor.MainFrame()->View()->Model()->item(0)->rowCount();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["accounts"] = static_cast<double>(nodes);
    state.counters["entries"] = static_cast<double>(g_accountCount * EntriesPerAccount);
}
BENCHMARK(BM_OpenComputerUntilTreeIsBuilt)
    ->ArgName("accounts")
    ->Arg(100)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

// The tree alone, from a document that is already loaded.
void BM_BuildTreeFromLoadedDocument(benchmark::State& state) {
    if (!Computer(100).Ready()) {
        state.SkipWithError("cannot build the benchmark computer");
        return;
    }
    platform::MessageRecorder messages;
    std::unique_ptr<CKelveditDoc> doc = CKelveditDoc::Create(&BenchAccounts);
    if (!doc) {
        state.SkipWithError("the document did not open");
        return;
    }
    CUserView view(*doc);
    for (auto _ : state) {
        view.Model()->clear();
        view.BuildTree();
        benchmark::DoNotOptimize(view.Model()->item(0));
    }
}
BENCHMARK(BM_BuildTreeFromLoadedDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The editor open, with the first entry of an account of 100 entries
// selected.
struct EntrySelected {
    CKelveditApp editor{&BenchAccounts};
    bool ready = false;
    EntrySelected() {
        if (!editor.InitInstance()) {
            return;
        }
        QStandardItem* account = editor.MainFrame()->View()->Model()->item(0)->child(0);
        editor.MainFrame()->View()->Tree()->SelectNode(account->child(0));
        ready = true;
    }
};

// Disable and enable again by the handlers alone: nothing recorded.
void BM_DisableEnableWithoutRecording(benchmark::State& state) {
    if (!Computer(100).Ready()) {
        state.SkipWithError("cannot build the benchmark computer");
        return;
    }
    platform::MessageRecorder messages;
    EntrySelected open;
    if (!open.ready) {
        state.SkipWithError("the editor did not start");
        return;
    }
    EntryCommands& entries = open.editor.MainFrame()->View()->Entries();
    for (auto _ : state) {
        entries.OnEnableEntry(false);
        entries.OnEnableEntry(true);
    }
}
BENCHMARK(BM_DisableEnableWithoutRecording)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The same two commands as the menu runs them, each recorded for undo.
void BM_DisableEnableRecorded(benchmark::State& state) {
    if (!Computer(100).Ready()) {
        state.SkipWithError("cannot build the benchmark computer");
        return;
    }
    platform::MessageRecorder messages;
    EntrySelected open;
    if (!open.ready) {
        state.SkipWithError("the editor did not start");
        return;
    }
    CMainFrame& frame = *open.editor.MainFrame();
    for (auto _ : state) {
        if (!frame.ExecuteCommand(CmdDisableEntry) || !frame.ExecuteCommand(CmdEnableEntry)) {
            state.SkipWithError("a command did not run");
            return;
        }
    }
}
BENCHMARK(BM_DisableEnableRecorded)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A recorded Disable and its undo, which writes the account back and reads
// it again with its 100 entries.
void BM_DisableThenUndo(benchmark::State& state) {
    if (!Computer(100).Ready()) {
        state.SkipWithError("cannot build the benchmark computer");
        return;
    }
    platform::MessageRecorder messages;
    EntrySelected open;
    if (!open.ready) {
        state.SkipWithError("the editor did not start");
        return;
    }
    CMainFrame& frame = *open.editor.MainFrame();
    for (auto _ : state) {
        if (!frame.ExecuteCommand(CmdDisableEntry) || !frame.ExecuteCommand(CmdEditUndo)) {
            state.SkipWithError("a command did not run");
            return;
        }
    }
}
BENCHMARK(BM_DisableThenUndo)->Unit(benchmark::kMillisecond)->MinTime(1.0);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
