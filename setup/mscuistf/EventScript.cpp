/*
 * Feeds the dialogs their answers from the environment. Next cuts the script at '|', reads the
 * count of steps taken from a toolkit symbol, stores it raised by one and parses the step at the
 * old count. The position lives in the host's symbol, so nothing is held here between calls.
 */
#include "setup/mscuistf/EventScript.h"

#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

constexpr const char* kStepSymbol = "MSCUISTF_STEP";

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

bool ParseStep(const std::string& text, EventScript::Step& step) {
    const size_t first = text.find(':');
    // Only digits may stand before the first ':', one to six of them, so the atoi below cannot
    // overflow an int.
    if (first == 0 || first == std::string::npos || text.find_first_not_of("0123456789") != first ||
        first > 6) {
        return false;
    }
    step.templateNumber = std::atoi(text.substr(0, first).c_str());
    const size_t second = text.find(':', first + 1);
    // In "300:CONTINUE:C:\TOOLS" the colons are at 3 and 12, so the event has 12 - 3 - 1 = 8
    // characters; the text keeps any later colons.
    step.event = text.substr(first + 1, second == std::string::npos ? second : second - first - 1);
    step.hasText = second != std::string::npos;
    step.text = step.hasText ? text.substr(second + 1) : std::string();
    return true;
}

} // namespace

// A variable set to an empty text still counts as active: Next then reports the script exhausted,
// and no dialog waits for a person.
bool EventScript::Active() {
    return std::getenv("MSCUISTF_SCRIPT") != nullptr;
}

bool EventScript::Next(const StfDialogHost& host, Step& step, std::string& why) {
    const char* script = std::getenv("MSCUISTF_SCRIPT");
    if (script == nullptr || host.getSymbol == nullptr || host.setSymbol == nullptr) {
        why = "no script";
        return false;
    }
    char count[16] = {};
    host.getSymbol(kStepSymbol, count, sizeof count);
    const size_t taken = static_cast<size_t>(std::atoi(count));
    const std::vector<std::string> steps = Split(script, '|');
    if (*script == '\0' || taken >= steps.size()) {
        why = "script exhausted";
        return false;
    }
    // Counted before parsing, so a malformed step is used up too.
    host.setSymbol(kStepSymbol, std::to_string(taken + 1).c_str());
    if (!ParseStep(steps[taken], step)) {
        why = "malformed step " + steps[taken];
        return false;
    }
    return true;
}

void EventScript::Trace(int templateNumber, const std::string& what) {
    const char* file = std::getenv("MSCUISTF_TRACE");
    if (file == nullptr || *file == '\0') {
        return;
    }
    std::ofstream out(file, std::ios::app);
    out << templateNumber << ' ' << what << '\n';
}
