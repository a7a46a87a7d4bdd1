// Crontab text as kelvantab import reads it, in both forms: a text that is
// refused names a line and column inside it and hands back no line.
#include "kelvantab/CrontabParser.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    for (bool system : {false, true}) {
        CrontabParser parser({system, false});
        if (parser.Parse(text)) {
            continue;
        }
        const CrontabProblem& error = parser.Error();
        if (!parser.Lines().empty() || error.line < 1 || static_cast<size_t>(error.line) > lines) {
            std::abort();
        }
    }
    return 0;
}
