#pragma once

#include <cstddef>
#include <string>

// The program's entry: "-install", "-remove", "-stop", "-debug" (or with
// '/', any letter case) as the first argument; otherwise the usage text and
// the control dispatcher. Returns the exit status.
int RunKelvand(int argc, char** argv);

// Registers the running program as the service kelvand2 and creates the
// Entries and Allow keys, printing what happened.
void InstallService();
// Stops the service if it runs, then deletes its registration.
void RemoveService();
// Stops the service if it runs.
void StopInstalledService();

// The system's text of the calling thread's last error as "text (0xcode)",
// or empty when there is none or it does not fit `bufferChars` characters.
std::u16string FormatLastError(size_t bufferChars = 256);
