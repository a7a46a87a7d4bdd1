/*
 * Turns the text of an installation description into lists of file names kept by section, and
 * looks those lists up. Loading reads the whole file and hands its text to the parser, which gives
 * up at the first bad line. Only a complete parse replaces the stored sections.
 */
#include "setup/toolkit/SetupInf.h"

#include "platform/common/Text.h"

#include <fstream>
#include <sstream>

namespace {

// A name the platform allows for a file, with no folder in it.
bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255) {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 ||
            std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) {
            return false;
        }
    }
    return name.back() != '.' && name.back() != ' ';
}

} // namespace

bool SetupInf::Load(const std::string& linuxPath) {
    std::ifstream in(linuxPath, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return !in.bad() && Parse(text.str());
}

bool SetupInf::Parse(const std::string& text) {
    std::map<std::u16string, std::vector<std::string>> sections;
    std::vector<std::string>* current = nullptr;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = platform::TrimBlanks(line);
        if (line.empty() || line[0] == ';') {
            continue;
        }
        if (line.front() == '[') {
            // Three characters are the least that leave a name: [a] passes, [] does not.
            if (line.back() != ']' || line.size() < 3) {
                return false;
            }
            // A section named twice keeps one growing list, and a heading alone makes an empty
            // section that is still found. The pointer stays valid because a map does not move its
            // elements on insertion.
            current = &sections[platform::UpperCase(
                platform::FromUtf8(platform::TrimBlanks(line.substr(1, line.size() - 2))))];
            continue;
        }
        if (current == nullptr || !IsPlainFileName(line)) {
            return false;
        }
        current->push_back(line);
    }
    m_sections = std::move(sections);
    return true;
}

bool SetupInf::SectionFiles(const std::string& section, std::vector<std::string>& files) const {
    const auto found = m_sections.find(platform::UpperCase(platform::FromUtf8(section)));
    if (found == m_sections.end()) {
        return false;
    }
    files = found->second;
    return true;
}
