/*
 * Maps drive letters to Linux folders and back. Load fills all 26 entries with defaults below the
 * root, lets the settings override them, and normalises the result. Folder and FindDrive rely on
 * that form, in which no folder but "/" ends in a slash.
 */
#include "platform/paths/DriveMap.h"

#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

#include <filesystem>
#include <strings.h>

namespace platform {

namespace {

// Works on the text alone, so symbolic links are not resolved. A trailing slash survives
// lexically_normal and is cut here, except for "/" itself.
std::string Normalise(const std::string& path) {
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    return normal;
}

} // namespace

DriveMap DriveMap::Load() {
    DriveMap map;
    const std::string root = Root::Path();
    for (int i = 0; i < 26; ++i) {
        map.m_folders[i] = root + "/drives/" + static_cast<char>('a' + i);
    }
    for (const auto& [key, value] : RootSettings(root)) {
        // "drive.X": a single letter after the prefix, mapped to an absolute folder.
        if (key.size() != 7 || strncasecmp(key.c_str(), "drive.", 6) != 0 || value.empty() ||
            value[0] != '/') {
            continue;
        }
        // Setting 0x20 turns 'C' (0x43) into 'c' (0x63); the range test then drops digits and
        // signs.
        const char letter = static_cast<char>(key[6] | 0x20);
        if (letter >= 'a' && letter <= 'z') {
            map.m_folders[letter - 'a'] = value;
        }
    }
    for (auto& folder : map.m_folders) {
        folder = Normalise(folder);
    }
    return map;
}

std::string DriveMap::Folder(char16_t letter) const {
    const char16_t lower = letter | 0x20;
    return lower >= u'a' && lower <= u'z' ? m_folders[lower - u'a'] : std::string();
}

bool DriveMap::FindDrive(const std::string& linuxPath, char16_t& letter, std::string& rest) const {
    size_t best = 0;
    bool found = false;
    for (int i = 0; i < 26; ++i) {
        const std::string& folder = m_folders[i];
        // The character after the folder must be a slash or the end, so "/srv/c" does not claim
        // "/srv/cd". "/" already ends in its slash and needs its own case.
        const bool below = folder == "/" ? true
                                         : linuxPath.compare(0, folder.size(), folder) == 0 &&
                                               (linuxPath.size() == folder.size() ||
                                                linuxPath[folder.size()] == '/');
        // The deepest folder wins: with C at "/srv/c" and D at "/srv/c/data", "/srv/c/data/x"
        // becomes D with rest "x". Equal folders go to the first letter.
        if (below && (!found || folder.size() > best)) {
            best = folder.size();
            found = true;
            letter = static_cast<char16_t>(u'A' + i);
            rest = folder == "/"                      ? linuxPath.substr(1)
                   : linuxPath.size() > folder.size() ? linuxPath.substr(folder.size() + 1)
                                                      : std::string();
        }
    }
    return found;
}

} // namespace platform
