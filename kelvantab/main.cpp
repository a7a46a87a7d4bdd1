// kelvantab: the schedule of the kelvand2 service from the command line,
// and crontab lines in and out.

#include "kelvantab/CommandSupport.h"
#include "kelvantab/Commands.h"
#include "kelvantab/OwnSchedule.h"
#include "kelvantab/Fleet.h"
#include "platform/common/Text.h"
#include "platform/remote/NetworkMap.h"
#include "platform/remote/Remote.h"
#include "platform/ui/MessageBox.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Pairs a command word as typed with the function that carries it out. That function receives the
// whole invocation and returns the exit status, which RunCommand hands on unchanged.
struct CommandEntry {
    const char* name;
    int (*run)(const Invocation&);
};

// Two words may share one function: enable and disable both lead to EnableCommand, allow and
// disallow to AllowCommand, add and ensure to AddCommand. Such a function gets nothing but the
// invocation, so it has to read the word there to tell them apart.
const CommandEntry Commands[] = {
    {"list", ListCommand},       {"export", ExportCommand},   {"accounts", AccountsCommand},
    {"import", ImportCommand},   {"edit", EditCommand},       {"add", AddCommand},
    {"remove", RemoveCommand},   {"enable", EnableCommand},   {"disable", EnableCommand},
    {"allow", AllowCommand},     {"disallow", AllowCommand},  {"run", RunNowCommand},
    {"history", HistoryCommand}, {"running", RunningCommand}, {"next", NextCommand},
    {"remove-all", RemoveAllCommand},
    {"ensure", AddCommand},      {"apply", ApplyCommand},     {"status", StatusCommand},
};

// The store's message boxes become lines on standard error; there is no
// one to answer them but the first button.
platform::MessageAnswer PrintMessage(const platform::MessageRequest& request) {
    std::string text = platform::ToUtf8(request.text);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    Report(ExitFailed, text);
    return request.buttons == platform::MessageButtons::YesNo ||
                   request.buttons == platform::MessageButtons::YesNoCancel
               ? platform::MessageAnswer::Yes
               : platform::MessageAnswer::Ok;
}

} // namespace

int RunCommand(const Invocation& invocation) {
    if (invocation.help) {
        std::fputs(UsageText(), stdout);
        return ExitDone;
    }
    // Help was handled first, so this is a call without any command. It gets the same text, but on
    // standard error and with a failing status, so a script does not take it for success.
    if (invocation.command.empty()) {
        std::fputs(UsageText(), stderr);
        return ExitBadInput;
    }
    for (const CommandEntry& command : Commands) {
        if (invocation.command == command.name)
            return command.run(invocation);
    }
    return Report(ExitBadInput, "unknown command '" + invocation.command + "' (see --help)");
}

int main(int argc, char** argv) {
    Invocation invocation;
    if (!invocation.Parse(argc, argv))
        return ExitBadInput;
    platform::SetMessageHandler(PrintMessage);
    if (invocation.inventory) {
        if (::access(invocation.inventory->c_str(), R_OK) != 0)
            return Report(ExitBadInput, "cannot read the inventory " + *invocation.inventory);
        platform::remote::UseInventory(*invocation.inventory);
    }
    // Several computers leave main here, before the deadline is set and the own schedule mode is
    // chosen. With --help the call goes on to RunCommand instead, which prints the usage once.
    if (NamesSeveral(invocation.computer) && !invocation.help)
        return RunOnSeveral(invocation, argc, argv);
    if (!invocation.help && !invocation.command.empty())
        ChooseOwnScheduleMode(invocation);
    // One deadline for the whole command; edit waits for its editor in
    // between, so each of its calls is bounded instead.
    platform::CallBound bound = platform::DeadlineBound(invocation.timeoutSeconds * 1000);
    if (invocation.command == "edit")
        bound.deadline = {};
    platform::ScopedCallBound bounded(std::move(bound));
    const int status = RunCommand(invocation);
    // Closed while the bound above is still in scope, so closing counts against the same deadline.
    // The status was taken before and is not altered by it.
    platform::CloseRemoteSessions();
    if (status == ExitDone)
        TellOutcome();
    return status;
}
