/*
 * Holds the steps the commands share: messages on standard error, opening the target, finding an
 * account, reading input, and carrying out changes. FinishChanges is the last step of a command
 * that writes: it refuses what cannot be stored, applies the rest and then tells the service.
 * Helpers that return a status or null have already reported the reason, so their callers just
 * pass the failure on. ReadInput and ReadPasswordLine report nothing and leave the message to the
 * caller.
 */
#include "kelvantab/CommandSupport.h"

#include "platform/common/Text.h"
#include "store/AccountNames.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <termios.h>
#include <unistd.h>

// Hands the status back so that a caller can report and leave in one statement, as in `return
// Report(ExitFailed, ...)`.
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
    return TargetComputer::Open(platform::FromUtf8(invocation.computer));
}

CTabEntry* RequireAccount(const TargetComputer& target, const std::string& name) {
    CTabEntry* account = target.FindAccount(platform::FromUtf8(name));
    if (account == nullptr) {
        Report(ExitFailed, "no account '" + name + "' on " + platform::ToUtf8(target.Name()));
    }
    return account;
}

int FinishChanges(const Invocation& invocation, const TargetComputer& target,
                  const std::vector<AccountChange>& changes) {
    // All changes are checked for a case twin before the first is applied, so one such account
    // stops the whole command and not just its own part.
    for (const AccountChange& change : changes) {
        const CTabEntry* account = target.FindAccount(change.account);
        if (account != nullptr && !account->CaseTwin.empty())
            return Report(ExitFailed, platform::ToUtf8(CaseTwinWarning(account->AccountName,
                                                                       account->CaseTwin)) +
                                          "; nothing was changed (rename one of the two first)");
    }
    const std::string unstorable = CheckStorable(target.Name(), changes);
    if (!unstorable.empty())
        return Report(ExitFailed, unstorable + "; nothing was changed");
    // Cleared first, so that a code left by an earlier call is not taken for the reason this write
    // failed.
    platform::SetLastError(0);
    if (ApplyChanges(target.Name(), changes) != 0) {
        // The store's codes say which step failed; a fault of the file
        // under the registry is what the user can mend.
        const uint32_t code = platform::LastError();
        // Stays empty for a code not in the list; the message then ends after "completely".
        std::string why;
        for (platform::Status fault : {platform::Status::DiskFull, platform::Status::WriteProtect,
                                       platform::Status::RegistryCorrupt}) {
            if (code == platform::Code(fault)) {
                why = platform::ToUtf8(platform::FormatStatusText(code));
                // The status text may end in a line break, which would split the message before
                // the error number.
                while (!why.empty() && (why.back() == '\n' || why.back() == '\r'))
                    why.pop_back();
                why = ": " + why + " (error " + std::to_string(code) + ")";
            }
        }
        return Report(ExitFailed, "the change could not be written completely" + why);
    }
    // The changes are stored by now, so a missed notification only warns and the status stays
    // ExitDone.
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
    // An error while looking at the path makes this false, and the open below then decides.
    if (std::filesystem::is_directory(path, ignored))
        return false;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    // Only a read error counts. An empty file sets the fail state on `all`, not on `in`, so it is
    // read as empty text with success.
    return !in.bad();
}

std::optional<std::u16string> ReadPasswordLine() {
    // Input from a pipe or a file gets no prompt, and no terminal settings are touched for it.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        // The change is made to a copy, so `saved` still holds the settings to put back after the
        // line is read.
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // The prompt goes to standard error and so stays out of redirected output.
        std::fprintf(stderr, "Password: ");
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    // The end of input gives no password at all, while an empty line gives an empty one; callers
    // can tell the two apart.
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
    // Five digits reach 99999 at most, so the sum below cannot overflow.
    if (text.empty() || text.size() > 5)
        return 0;
    uint32_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    // 0 doubles as the failure value, so "0" and "65536" both count as no number, while "007"
    // gives 7.
    return number <= 65535 ? number : 0;
}
