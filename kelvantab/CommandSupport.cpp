#include "kelvantab/CommandSupport.h"

#include "kelvantab/OwnSchedule.h"
#include "platform/common/Text.h"
#include "platform/remote/Remote.h"
#include "store/AccountNames.h"
#include "store/EntryValues.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <termios.h>
#include <unistd.h>

namespace {
const char* g_outcome = "ok";
} // namespace

void NoteOutcome(const char* outcome) {
    g_outcome = outcome;
}

const char* Outcome() {
    return g_outcome;
}

int FindNamedOrNumbered(const Invocation& invocation, const TargetComputer& target,
                        CTabEntry*& account, CCronEntry*& entry, bool* missing) {
    const size_t words = invocation.name ? 1 : 2;
    if (!WordCountIs(invocation, words, words))
        return ExitBadInput;
    uint32_t number = 0;
    if (invocation.name) {
        if (!IsEntryName(platform::FromUtf8(*invocation.name)))
            return Report(ExitBadInput, "--name takes 1 to 64 letters, digits and -_.");
    } else {
        number = ParseEntryNumber(invocation.words[1]);
        if (number == 0)
            return Report(ExitBadInput, "'" + invocation.words[1] + "' is not an entry number");
    }
    account = RequireAccount(target, invocation.words[0]);
    if (account == nullptr)
        return ExitFailed;
    if (invocation.name) {
        entry = const_cast<CCronEntry*>(
            FindNamedEntry(*account, platform::FromUtf8(*invocation.name)));
    } else {
        entry = account->FindEntry(number);
    }
    if (entry != nullptr)
        return ExitDone;
    if (missing != nullptr) {
        *missing = true;
        return ExitDone;
    }
    return Report(ExitFailed, invocation.words[0] + " has no entry " +
                                  (invocation.name ? "named " + *invocation.name
                                                   : invocation.words[1]));
}

int Report(int status, const std::string& text) {
    std::fprintf(stderr, "kelvantab: %s\n", text.c_str());
    return status;
}

void Warn(const std::string& text) {
    std::fprintf(stderr, "kelvantab: warning: %s\n", text.c_str());
}

bool WordCountIs(const Invocation& invocation, size_t least, size_t most) {
    const size_t count = invocation.words.size();
    if (count >= least && count <= most)
        return true;
    Report(ExitBadInput, invocation.command + ": " +
                             (count < least ? "too few arguments" : "too many arguments") +
                             " (see kelvantab --help)");
    return false;
}

std::unique_ptr<TargetComputer> OpenTarget(const Invocation& invocation) {
    if (InOwnScheduleMode())
        return TargetComputer::OpenOwn();
    return TargetComputer::Open(platform::FromUtf8(invocation.computer));
}

CTabEntry* RequireAccount(const TargetComputer& target, const std::string& name) {
    CTabEntry* account = target.FindAccount(platform::FromUtf8(name));
    // The same words for any other name, whether such an account exists or not.
    if (account == nullptr && target.IsOwn()) {
        Report(ExitFailed, "you may reach your own schedule only");
        return nullptr;
    }
    if (account == nullptr) {
        Report(ExitFailed, "no account '" + name + "' on " + platform::ToUtf8(target.Name()));
    }
    return account;
}

int FinishChanges(const Invocation& invocation, const TargetComputer& target,
                  const std::vector<AccountChange>& changes) {
    if (target.IsOwn())
        return SendOwnChanges(target, changes);
    for (const AccountChange& change : changes) {
        const CTabEntry* account = target.FindAccount(change.account);
        if (account != nullptr && !account->CaseTwin.empty())
            return Report(ExitFailed, platform::ToUtf8(CaseTwinWarning(account->AccountName,
                                                                       account->CaseTwin)) +
                                          "; nothing was changed (rename one of the two first)");
    }
    // Nothing to do: nothing written, and the service is not bothered.
    if (std::all_of(changes.begin(), changes.end(), [](const AccountChange& change) {
            return change.writes.empty() && change.deletes.empty() && change.allow < 0;
        })) {
        NoteOutcome("unchanged");
        return ExitDone;
    }
    const std::string unstorable = CheckStorable(target.Name(), changes);
    if (!unstorable.empty())
        return Report(ExitFailed, unstorable + "; nothing was changed");
    platform::SetLastError(0);
    const int applied = ApplyChanges(target.Name(), changes);
    if (applied != 0) {
        // The store's codes say which step failed; a fault of the file
        // under the registry is what the user can mend.
        const uint32_t code = platform::LastError();
        if (applied == 2) {
            // Planned anew, a second add or import would add its entries
            // once more.
            const bool againIsSafe =
                invocation.command != "add" && (invocation.command != "import" || invocation.replace);
            return Report(ExitFailed, platform::OutcomeUnknownText(target.Name(), againIsSafe));
        }
        std::string why;
        for (platform::Status fault : {platform::Status::DiskFull, platform::Status::WriteProtect,
                                       platform::Status::RegistryCorrupt}) {
            if (code == platform::Code(fault)) {
                why = platform::ToUtf8(platform::FormatStatusText(code));
                while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
                    why.pop_back();
                why = ": " + why + " (error " + std::to_string(code) + ")";
            }
        }
        return Report(ExitFailed, "the change could not be written completely" + why);
    }
    NoteOutcome("changed");
    if (!invocation.noNotify && !target.Notify()) {
        Warn("the kelvand service on " + platform::ToUtf8(target.Name()) +
             " did not take the notification (is it running?); it reads the change when it "
             "starts");
    }
    return ExitDone;
}

bool ReadInput(const std::string& path, std::string& text) {
    if (path == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    // A folder opens as a file that reads as empty, which an import with
    // --replace would take for an empty crontab.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return !in.bad();
}

std::optional<std::u16string> ReadPasswordLine() {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fprintf(stderr, "Password: ");
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!read)
        return std::nullopt;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::u16string password = platform::FromUtf8(line);
    // Leave no copy of the clear text behind in this buffer.
    std::fill(line.begin(), line.end(), '\0');
    return password;
}

uint32_t ParseEntryNumber(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return 0;
    uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return number <= 65535 ? number : 0;
}
