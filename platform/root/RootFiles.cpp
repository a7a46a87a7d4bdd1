#include "platform/root/RootFiles.h"

#include "platform/common/Text.h"

#include <fstream>
#include <grp.h>
#include <strings.h>
#include <unistd.h>

namespace platform {

namespace {

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

std::vector<std::pair<std::string, std::string>> RootSettings(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> settings;
    std::ifstream in(root + "/platform.conf");
    std::string line;
    while (std::getline(in, line)) {
        const std::string trimmed = Trim(line);
        const size_t equals = trimmed.find('=');
        if (trimmed.empty() || trimmed[0] == '#' || equals == std::string::npos) {
            continue;
        }
        settings.emplace_back(Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1)));
    }
    return settings;
}

std::string RootSetting(const std::string& root, const std::string& key,
                        const std::string& fallback) {
    std::string value = fallback;
    for (const auto& [name, text] : RootSettings(root)) {
        if (strcasecmp(name.c_str(), key.c_str()) == 0) {
            value = text;
        }
    }
    return value;
}

bool FindAdministratorsGroup(const std::string& root, gid_t& gid) {
    const std::string groups = RootSetting(root, "admin_groups", "sudo,wheel");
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
                gid = found->gr_gid;
                return true;
            }
        }
        start = end + 1;
    }
    return false;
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
