#pragma once

#include <string>

namespace platform {

// The drive letters of this computer and the Linux folders they stand for,
// as the root's settings give them at the moment it is loaded: "drive.X=/dir",
// or <root>/drives/<letter> for a letter without a setting.
class DriveMap {
public:
    static DriveMap Load();

    // The folder of a drive letter (either case), without a trailing slash;
    // empty for a character that is not a letter.
    std::string Folder(char16_t letter) const;

    // The drive whose folder holds the (normalised, absolute) Linux path,
    // the deepest one when folders nest, and the path's rest below it.
    bool FindDrive(const std::string& linuxPath, char16_t& letter, std::string& rest) const;

private:
    std::string m_folders[26]; // indexed by letter, A first
};

} // namespace platform
