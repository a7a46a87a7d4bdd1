#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

constexpr uint32_t CtrlCEvent = 0;
constexpr uint32_t CtrlBreakEvent = 1;
constexpr uint32_t CtrlCloseEvent = 2;
constexpr uint32_t CtrlShutdownEvent = 6;

// The console control handler: called on a thread of the layer's own for
// SIGINT (Ctrl+C) and SIGTERM (shutdown). Returns true when handled; when it
// returns false the default action follows (the process ends).
using ConsoleControlHandler = std::function<bool(uint32_t event)>;
void SetConsoleControlHandler(ConsoleControlHandler handler);

// Console output of the programs' wide texts (UTF-8 on the terminal).
void ConsolePrint(const std::u16string& text);

} // namespace platform
