/*
 * Translates between Windows drive paths and Linux paths, and answers related questions about the
 * system folders, the running program and write access. ToLinuxPath expands environment text,
 * splits the result into components and walks them down from the drive's folder, taking the
 * spelling found on disk for as long as entries match. ToWindowsPath goes the other way through
 * the drive map's reverse lookup. Both load the drive map on each call, and no state is kept here
 * in between.
 */
#include "platform/paths/Paths.h"

#include "platform/common/Text.h"
#include "platform/paths/DriveMap.h"
#include "platform/remote/Computer.h"
#include "platform/root/Root.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// A character the platform does not allow in a file name component.
bool IsForbidden(char16_t c) {
    // Neither separator is listed, because ToLinuxPath has already split the path at them; the
    // first test covers NUL too.
    return c < 0x20 || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' ||
           c == u'|';
}

// The entry of `folder` that matches `component` ignoring case: the exact
// spelling when it exists, else the first match in name order. Empty when
// nothing matches.
std::string MatchEntry(const std::string& folder, const std::string& component) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link still counts as an existing entry.
    if (lstat((folder + "/" + component).c_str(), &st) == 0) {
        return component;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return {};
    }
    const std::u16string wanted = FromUtf8(component);
    std::vector<std::string> matches;
    while (const dirent* entry = readdir(dir)) {
        if (EqualsNoCase(FromUtf8(entry->d_name), wanted)) {
            matches.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    if (matches.empty()) {
        return {};
    }
    // readdir gives no fixed order, so taking the smallest name keeps the choice stable: of
    // "README" and "ReadMe", "README" wins, as the comparison is by bytes.
    return *std::min_element(matches.begin(), matches.end());
}

} // namespace

Status ToLinuxPath(const std::u16string& windowsPath, std::string& linuxPath) {
    std::u16string path = ExpandEnvironmentText(windowsPath);
    // This comes after the expansion, because an expanded value may hold forward slashes as well.
    std::replace(path.begin(), path.end(), u'/', u'\\');
    // Setting bit 0x20 folds ASCII capitals to small letters: 'C' (0x43) becomes 'c' (0x63).
    const char16_t lower = path.size() >= 2 ? (path[0] | 0x20) : 0;
    if (path.size() < 2 || path[1] != u':' || lower < u'a' || lower > u'z') {
        // Only drive paths name a file of this computer; UNC and
        // drive-relative forms have no fixed place here.
        return Fail(Status::InvalidParameter);
    }

    std::vector<std::u16string> components;
    size_t start = 2;
    // A start equal to the size is still valid for substr and gives an empty last part, as after a
    // trailing separator.
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string::npos) {
            end = path.size();
        }
        const std::u16string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == u".") {
            continue;
        }
        // Resolved on the text, before the disk is looked at: C:\a\..\b becomes just b, whether or
        // not a exists or is a link.
        if (part == u"..") {
            if (components.empty()) {
                // Above the drive's root is outside the drive.
                return Fail(Status::InvalidParameter);
            }
            components.pop_back();
            continue;
        }
        if (std::any_of(part.begin(), part.end(), IsForbidden)) {
            return Fail(Status::InvalidParameter);
        }
        components.push_back(part);
    }

    std::string result = DriveMap::Load().Folder(path[0]);
    // Turns false at the first component without a match; the rest then keep their spelling and
    // need no lookup, since nothing can exist below a missing folder.
    bool onDisk = true;
    for (const auto& component : components) {
        std::string name = ToUtf8(component);
        if (onDisk) {
            const std::string match = MatchEntry(result, name);
            onDisk = !match.empty();
            if (onDisk) {
                name = match;
            }
        }
        // A drive mapped to "/" already ends in its separator, so none is added there.
        result += (result == "/" ? "" : "/") + name;
    }
    linuxPath = result;
    return Status::Success;
}

std::u16string ExpandEnvironmentText(const std::u16string& text) {
    std::u16string out;
    size_t i = 0;
    while (i < text.size()) {
        const size_t open = text.find(u'%', i);
        const size_t close =
            open == std::u16string::npos ? std::u16string::npos : text.find(u'%', open + 1);
        // Without a closing '%' there is nothing left to expand, so text such as "100%" is copied
        // unchanged.
        if (close == std::u16string::npos) {
            out += text.substr(i);
            break;
        }
        out += text.substr(i, open - i);
        const std::u16string name = text.substr(open + 1, close - open - 1);
        if (EqualsNoCase(name, u"SystemRoot") || EqualsNoCase(name, u"windir")) {
            out += SystemRootPath();
        } else if (EqualsNoCase(name, u"SystemDrive")) {
            // The first two characters are the drive: "C:" from C:\WINNT.
            out += SystemRootPath().substr(0, 2);
        } else if (EqualsNoCase(name, u"ComputerName")) {
            out += LocalComputerName();
        } else {
            // An unknown name stays as written; its closing '%' may open the next one.
            out += u'%';
            out += name;
            // Resuming at the closing '%' lets "%foo%windir%" become "%foo" followed by the system
            // root.
            i = close;
            continue;
        }
        i = close + 1;
    }
    return out;
}

std::u16string SystemRootPath() {
    std::u16string path = FromUtf8(Root::Setting("systemroot", "C:\\WINNT"));
    while (path.size() > 3 && (path.back() == u'\\' || path.back() == u'/')) {
        path.pop_back();
    }
    return path;
}

std::u16string SystemDirectoryPath() {
    // A system root at a drive's root (C:\ for one) already ends in its separator.
    const std::u16string root = SystemRootPath();
    return root + (!root.empty() && root.back() == u'\\' ? u"System32" : u"\\System32");
}

bool AccountMayCreateIn(const std::string& linuxFolder) {
    std::filesystem::path folder(linuxFolder);
    std::error_code error;
    // Climbs to the nearest existing folder. The root is its own parent, which ends the loop
    // there; a relative path with no existing part ends up empty and is refused below.
    while (!folder.empty() && !std::filesystem::exists(folder, error) &&
           folder != folder.parent_path()) {
        folder = folder.parent_path();
    }
    if (folder.empty()) {
        return false;
    }
    // Creating an entry needs search permission as well as write permission on the folder. errno
    // is read just when access has failed, so a stale value cannot matter.
    return access(folder.c_str(), W_OK | X_OK) == 0 || errno == EROFS;
}

Status CurrentProgramPath(std::string& path) {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return Fail(Status::NotFound);
    }
    path = program.string();
    return Status::Success;
}

Status ToWindowsPath(const std::string& linuxPath, std::u16string& windowsPath) {
    if (linuxPath.empty() || linuxPath[0] != '/') {
        return Fail(Status::InvalidParameter);
    }
    // Removes ".", ".." and doubled slashes by text alone, then the trailing slash, since
    // FindDrive expects a normalised path: "/srv//c/./x/" becomes "/srv/c/x".
    std::string normal = std::filesystem::path(linuxPath).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') {
        normal.pop_back();
    }
    char16_t letter = 0;
    std::string rest;
    if (!DriveMap::Load().FindDrive(normal, letter, rest)) {
        return Fail(Status::NotFound);
    }
    std::u16string result = std::u16string(1, letter) + u":\\" + FromUtf8(rest);
    // Skips the three characters of the "X:\" prefix; for an empty rest the range is empty.
    std::replace(result.begin() + 3, result.end(), u'/', u'\\');
    windowsPath = result;
    return Status::Success;
}

} // namespace platform
