/*
 * Reads the uid range line by line into an object that starts with the defaults; a later valid
 * line for the same key wins.
 */
#include "platform/users/LoginDefs.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// The whole text must be a decimal number that fits 32 bits: 1000x or -1 fails and leaves value
// unchanged.
bool ParseUid(const std::string& text, uint32_t& value) {
    uint32_t parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size()) {
        return false;
    }
    value = parsed;
    return true;
}

} // namespace

LoginDefs LoginDefs::Read(const std::string& path) {
    LoginDefs defs;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        std::string value;
        if (!(words >> key >> value) || key[0] == '#') {
            continue;
        }
        if (key == "UID_MIN") {
            ParseUid(value, defs.m_uidMin);
        } else if (key == "UID_MAX") {
            ParseUid(value, defs.m_uidMax);
        }
    }
    // UID_MIN 70000 alone exceeds the default maximum of 60000, so both fall back.
    if (defs.m_uidMin > defs.m_uidMax) {
        defs = LoginDefs();
    }
    return defs;
}

} // namespace platform
