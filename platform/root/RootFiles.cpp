#include "platform/root/RootFiles.h"

#include "platform/common/Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <grp.h>
#include <mutex>
#include <optional>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The key=value lines of a file, without any check.
std::vector<std::pair<std::string, std::string>> ReadSettings(std::istream& in) {
    std::vector<std::pair<std::string, std::string>> settings;
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = TrimBlanks(line);
        const size_t equals = trimmed.find('=');
        if (trimmed.empty() || trimmed[0] == '#' || equals == std::string::npos) {
            continue;
        }
        settings.emplace_back(TrimBlanks(trimmed.substr(0, equals)),
                              TrimBlanks(trimmed.substr(equals + 1)));
    }
    return settings;
}

std::string Lookup(const std::vector<std::pair<std::string, std::string>>& settings,
                   const std::string& key, const std::string& fallback) {
    std::string value = fallback;
    for (const auto& [name, text] : settings) {
        if (strcasecmp(name.c_str(), key.c_str()) == 0) {
            value = text;
        }
    }
    return value;
}

// Says once per process and file why its settings are not used, so that
// other defaults never come silently.
void WarnOnce(const std::string& file, const std::string& why) {
    static std::mutex lock;
    static std::set<std::string> warned;
    std::lock_guard guard(lock);
    if (warned.insert(file).second) {
        std::fprintf(stderr, "platform: %s; the defaults are used instead of its settings\n",
                     why.c_str());
    }
}

// The first group of a comma-separated list that exists on this machine.
std::optional<gid_t> FirstExistingGroup(const std::string& groups) {
    size_t start = 0;
    while (start <= groups.size()) {
        size_t end = groups.find(',', start);
        if (end == std::string::npos) {
            end = groups.size();
        }
        const std::string name = groups.substr(start, end - start);
        if (!name.empty()) {
            group entry{};
            group* found = nullptr;
            char buffer[4096];
            if (getgrnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) == 0 &&
                found != nullptr) {
                return found->gr_gid;
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Whether a file or folder may be written by someone other than root (and
// the groups allowed to).
bool OthersMayWrite(const struct stat& info, std::optional<gid_t> allowedGroup,
                    std::optional<gid_t> alsoAllowed = std::nullopt) {
    const bool groupAllowed =
        info.st_gid == 0 || info.st_gid == allowedGroup || info.st_gid == alsoAllowed;
    return info.st_uid != 0 || (info.st_mode & S_IWOTH) != 0 ||
           ((info.st_mode & S_IWGRP) != 0 && !groupAllowed);
}

// Checks platform.conf alone; it must be trusted before its admin_groups
// can say which group may write to the root folder.
bool CheckSettingsFile(const std::string& file, std::string& why) {
    struct stat conf {};
    if (::stat(file.c_str(), &conf) == 0 && OthersMayWrite(conf, std::nullopt)) {
        why = file + " may be written by others than root";
        return false;
    }
    return true;
}

} // namespace

bool CheckRootTrust(const std::string& root, std::string& why) {
    struct stat folder {};
    if (::stat(root.c_str(), &folder) != 0) {
        return true;
    }
    const std::string file = root + "/platform.conf";
    if (!CheckSettingsFile(file, why)) {
        return false;
    }
    std::ifstream in(file);
    const std::optional<gid_t> admins =
        FirstExistingGroup(Lookup(ReadSettings(in), "admin_groups", "sudo,wheel"));
    // The group that owns the registry administers it already, whatever
    // admin_groups has said since.
    struct stat registry {};
    const std::optional<gid_t> registryGroup =
        ::stat((root + "/registry.db").c_str(), &registry) == 0
            ? std::optional<gid_t>(registry.st_gid)
            : std::nullopt;
    if (OthersMayWrite(folder, admins, registryGroup)) {
        why = "the platform root " + root +
              " may be written by others than root and the administrators group";
        return false;
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> RootSettings(const std::string& root) {
    const std::string file = root + "/platform.conf";
    std::string why;
    if (!CheckRootTrust(root, why)) {
        WarnOnce(file, why);
        return {};
    }
    std::ifstream in(file);
    if (!in) {
        if (errno != ENOENT) {
            WarnOnce(file, "cannot read " + file + ": " + std::strerror(errno));
        }
        return {};
    }
    return ReadSettings(in);
}

std::string RootSetting(const std::string& root, const std::string& key,
                        const std::string& fallback) {
    return Lookup(RootSettings(root), key, fallback);
}

bool FindAdministratorsGroup(const std::string& root, gid_t& gid) {
    const std::optional<gid_t> found =
        FirstExistingGroup(RootSetting(root, "admin_groups", "sudo,wheel"));
    if (!found) {
        return false;
    }
    gid = *found;
    return true;
}

std::u16string HostNameInCapitals() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        return u"LOCALHOST";
    }
    std::string name(host);
    // A fully qualified host name contributes its first label only.
    name = name.substr(0, name.find('.'));
    return UpperCase(FromUtf8(name.empty() ? "localhost" : name));
}

} // namespace platform
