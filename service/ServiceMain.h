#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The service's display name, shown by the manager and in every message of
// the command line.
inline constexpr char16_t ServiceDisplayName[] = u"Quendel Software cron daemon";

// Entered by the control dispatcher on a thread of its own; args[0] is the
// service name, args[1] (if any) the first start parameter: "-trace" or
// "/trace" switches the trace mode on, "-logfile" or "/logfile" the logfile
// mode (letter case ignored).
void CronServiceMain(const std::vector<std::u16string>& args);

// The control handler, called on the dispatcher's thread.
void HandleControl(uint32_t control);

// Runs the service body in the console until Ctrl+C or Ctrl+Break.
void DebugService(const std::vector<std::u16string>& args);

// The console control handler of the debug mode: true when handled.
bool HandleConsoleControl(uint32_t event);

// Sets the trace or logfile mode from a first start parameter.
void ApplyStartParameter(const std::u16string& parameter);
