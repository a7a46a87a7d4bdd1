#pragma once

#include <string>
#include <string_view>

// A task's output as text to show on a terminal or in a window: UTF-8
// passes, and so do newline, tab and a carriage return right before a
// newline; every other control character (C0, DEL, C1) and every byte that
// is not part of valid UTF-8 becomes "\xNN". So what a task writes (a
// title, a screen clear, a request for the terminal to answer) is seen,
// never obeyed.
std::string ShowableOutput(std::string_view bytes);
