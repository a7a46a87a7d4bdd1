#include "kelvantab/CommandSupport.h"
#include "kelvantab/Commands.h"
#include "kelvantab/CrontabParser.h"
#include "kelvantab/Listing.h"
#include "platform/common/Text.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <unistd.h>

namespace {

void ShowWarnings(const CrontabParser& parser) {
    for (const CrontabProblem& warning : parser.Warnings())
        Warn(warning.Describe());
}

// Every change the parsed lines make, grouped by account (the one named,
// or with --system each line's user). False with `error` when a line
// cannot be taken; nothing has been written.
bool PlanLines(const TargetComputer& target, const CrontabParser& parser,
               const std::u16string& accountName, const ImportOptions& options,
               std::vector<AccountChange>& changes, CrontabProblem& error) {
    std::map<std::u16string, std::vector<const CrontabLine*>> byAccount;
    // The map sorts by name, so this list keeps the accounts in the order the lines first name
    // them.
    std::vector<std::u16string> order;
    // Entered even if the text has no lines, so that emptying the text still yields a change for
    // the account. The loop's check does not run then, so the caller must have made sure that the
    // account exists.
    if (!accountName.empty())
        order.push_back(accountName);
    for (const CrontabLine& line : parser.Lines()) {
        const std::u16string& name = accountName.empty() ? line.user : accountName;
        if (target.FindAccount(name) == nullptr) {
            error = {line.lineNumber, 0,
                     "no account '" + platform::ToUtf8(name) + "' on " +
                         platform::ToUtf8(target.Name())};
            return false;
        }
        // The named account is already in `order`; adding it again would plan its lines twice.
        if (byAccount.find(name) == byAccount.end() && name != accountName)
            order.push_back(name);
        byAccount[name].push_back(&line);
    }
    for (const std::u16string& name : order) {
        AccountChange change;
        // For a named account without lines, the lookup creates an empty list, which is what
        // PlanImport is to see.
        if (!PlanImport(*target.FindAccount(name), byAccount[name], options, change, error))
            return false;
        changes.push_back(std::move(change));
    }
    return true;
}

// Once per account whose lines will not run for want of its permission.
void WarnNotAllowed(const TargetComputer& target, const std::vector<AccountChange>& changes) {
    for (const AccountChange& change : changes) {
        const CTabEntry* account = target.FindAccount(change.account);
        if (account != nullptr && account->Allowed == 0 && !change.writes.empty()) {
            const std::string name = platform::ToUtf8(change.account);
            Warn(name +
                 " is not on the Allow list: its entries do not run until `kelvantab "
                 "allow " +
                 name + "`");
        }
    }
}

ImportOptions OptionsFor(const Invocation& invocation, const TargetComputer& target) {
    ImportOptions options;
    options.replace = invocation.replace;
    options.domain = target.Name();
    options.asOwner = invocation.asOwner;
    return options;
}

int ImportText(const Invocation& invocation, const TargetComputer& target,
               const std::u16string& accountName, const std::string& text, ImportOptions options) {
    CrontabParser parser({invocation.system, invocation.skipUnsupported});
    if (!parser.Parse(text))
        return Report(ExitBadInput, parser.Error().Describe() + "; nothing was changed");
    ShowWarnings(parser);
    std::vector<AccountChange> changes;
    CrontabProblem error;
    if (!PlanLines(target, parser, accountName, options, changes, error))
        return Report(ExitBadInput, error.Describe() + "; nothing was changed");
    WarnNotAllowed(target, changes);
    return FinishChanges(invocation, target, changes);
}

// y or n from standard input; anything else, or its end, is no.
bool AskYes(const char* question) {
    // The question goes to standard error, so it does not mix with output that is being
    // redirected.
    std::fprintf(stderr, "%s (y/n) ", question);
    std::string answer;
    // End of input counts as no, which keeps the retry loop in EditCommand from asking forever.
    if (!std::getline(std::cin, answer))
        return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

std::string EditorCommand() {
    for (const char* variable : {"VISUAL", "EDITOR"}) {
        const char* value = std::getenv(variable);
        // A variable that is set but empty is passed over, so an empty VISUAL still lets EDITOR
        // decide.
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "vi";
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, so each
    // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

int ImportCommand(const Invocation& invocation) {
    // The number of words before the FILE. With --system the lines name their own users, so the
    // file is words[0]; otherwise words[0] is the account and the file is words[1]. Without a file
    // the path is "-".
    const size_t named = invocation.system ? 0 : 1;
    if (!WordCountIs(invocation, named, named + 1))
        return ExitBadInput;
    const std::string path = invocation.words.size() > named ? invocation.words[named] : "-";
    // Standard input can supply the lines or the password, not both.
    if (invocation.passwordStdin && path == "-")
        return Report(ExitBadInput, "import: --password-stdin needs the lines from a FILE");
    std::string text;
    if (!ReadInput(path, text))
        return Report(ExitFailed, "import: cannot read " + path);
    std::unique_ptr<TargetComputer> target = OpenTarget(invocation);
    if (!target)
        return ExitFailed;
    std::u16string accountName;
    if (!invocation.system) {
        accountName = platform::FromUtf8(invocation.words[0]);
        if (RequireAccount(*target, invocation.words[0]) == nullptr)
            return ExitFailed;
    }
    ImportOptions options = OptionsFor(invocation, *target);
    if (invocation.passwordStdin) {
        // Read last, once the input file and the account are known to be there.
        options.password = ReadPasswordLine();
        if (!options.password)
            return Report(ExitBadInput, "import: no password on standard input");
    }
    return ImportText(invocation, *target, accountName, text, options);
}

int EditCommand(const Invocation& invocation) {
    if (!WordCountIs(invocation, 1, 1))
        return ExitBadInput;
    std::unique_ptr<TargetComputer> target = OpenTarget(invocation);
    if (!target)
        return ExitFailed;
    const CTabEntry* account = RequireAccount(*target, invocation.words[0]);
    if (account == nullptr)
        return ExitFailed;

    // Kept for comparison, so that closing the editor without a change writes nothing.
    const std::string before = AccountListing(*account, false);
    std::string path = (std::filesystem::temp_directory_path() / "kelvantab-XXXXXX").string();
    // mkstemp replaces the X's in `path` itself, hence the writable data(), and creates the file.
    // The descriptor is not needed further, as the text is written and read back by name.
    const int fd = ::mkstemp(path.data());
    if (fd < 0)
        return Report(ExitFailed, "edit: cannot make a temporary file");
    ::close(fd);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << before;

    Invocation replacing = invocation;
    // The edited text is the account's complete list, so a line deleted in the editor has to
    // remove its entry. The lines have no user field, hence `system` is off.
    replacing.replace = true;
    replacing.system = false;
    int status = ExitBadInput;
    for (;;) {
        // The path is quoted, but the editor command is not, so VISUAL or EDITOR may include
        // arguments.
        const int ran = std::system((EditorCommand() + " " + ShellQuote(path)).c_str());
        std::string after;
        if (ran != 0 || !ReadInput(path, after)) {
            status = Report(ExitFailed, "edit: the editor failed; nothing was changed");
            break;
        }
        // Compared with the first listing on each pass, so undoing a faulty edit on a retry also
        // ends here.
        if (after == before) {
            std::fprintf(stderr, "kelvantab: no changes made\n");
            status = ExitDone;
            break;
        }
        CrontabParser parser({false, invocation.skipUnsupported});
        std::vector<AccountChange> changes;
        CrontabProblem error;
        bool planned = parser.Parse(after);
        if (!planned)
            error = parser.Error();
        else
            planned = PlanLines(*target, parser, account->AccountName,
                                OptionsFor(replacing, *target), changes, error);
        if (planned) {
            ShowWarnings(parser);
            // Only a plan that covers every line gets this far. Whatever FinishChanges answers,
            // the loop ends and its status is returned.
            status = FinishChanges(replacing, *target, changes);
            break;
        }
        Report(ExitBadInput, error.Describe());
        // Yes opens the same file again, with the user's text still in it, so the mistake can be
        // corrected without starting over.
        if (!AskYes("Errors in the schedule. Do you want to retry the same edit?")) {
            status = Report(ExitBadInput, "edit: nothing was changed");
            break;
        }
    }
    // Every way out of the loop is a break, so the temporary file is removed in each case.
    std::filesystem::remove(path);
    return status;
}
