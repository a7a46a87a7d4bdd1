#pragma once

#include <string>
#include <vector>

// One function per subcommand family of platformctl. Each gets the words
// after its own name and returns the exit status: 0 success, 1 refused or
// not found, 2 usage error. The --root and --computer options are taken by
// main before the subcommand runs; `computer` is empty for this computer.
struct CommandContext {
    std::u16string computer;
};

int RunInitCommand(const CommandContext& context, const std::vector<std::string>& args);
int RunRegCommand(const CommandContext& context, const std::vector<std::string>& args);
int RunPathCommand(const CommandContext& context, const std::vector<std::string>& args);
int RunScCommand(const CommandContext& context, const std::vector<std::string>& args);
int RunEventsCommand(const CommandContext& context, const std::vector<std::string>& args);
int RunUsersCommand(const CommandContext& context, const std::vector<std::string>& args);
int RunBridgeCommand(const CommandContext& context, const std::vector<std::string>& args);
int RunNetCommand(const CommandContext& context, const std::vector<std::string>& args);
int RunDesktopCommand(const CommandContext& context, const std::vector<std::string>& args);
int RunPipeCommand(const CommandContext& context, const std::vector<std::string>& args);
