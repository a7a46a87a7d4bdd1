#include "platform/remote/NetworkMap.h"

#include "platform/common/Text.h"
#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>

namespace platform::remote {

namespace {

constexpr char16_t kDefaultWorkgroup[] = u"WORKGROUP";
constexpr size_t kMaxNameBytes = 255;

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    return words;
}

// A computer's name: what a pipe path or a registry connection can carry
// and ssh can be given as a host.
bool IsValidComputerName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameBytes && NetworkMap::IsSafeHostName(name) &&
           name.find(':') == std::string::npos;
}

// Only characters that need no quoting in the far side's shell.
bool IsPlainPath(const std::string& path) {
    if (path.empty() || path[0] != '/' || path.size() > 4096) {
        return false;
    }
    for (const unsigned char c : path) {
        if (c < 0x20 || c == 0x7F || c == '\'') {
            return false;
        }
    }
    return true;
}

// Parses the options after `ssh HOST`; false with `why` for a bad one.
bool ParseSshOptions(const std::vector<std::string>& words, size_t first, MappedComputer& computer,
                     std::string& why) {
    for (size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        const size_t equals = word.find('=');
        const std::string key = word.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : word.substr(equals + 1);
        if (equals == std::string::npos || value.empty()) {
            why = "option '" + word + "' is not KEY=VALUE";
            return false;
        }
        if (key == "user") {
            if (!NetworkMap::IsSafeHostName(value) || value.find(':') != std::string::npos) {
                why = "user '" + value + "' is not a plain account name";
                return false;
            }
            computer.user = value;
        } else if (key == "port") {
            unsigned port = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), port);
            if (error != std::errc() || end != value.data() + value.size() || port == 0 ||
                port > 65535) {
                why = "port '" + value + "' is not a number from 1 to 65535";
                return false;
            }
            computer.port = static_cast<uint16_t>(port);
        } else if (key == "bridge" || key == "root") {
            if (!IsPlainPath(value)) {
                why = key + " '" + value + "' is not an absolute path";
                return false;
            }
            (key == "bridge" ? computer.bridgeProgram : computer.farRoot) = value;
        } else {
            why = "unknown option '" + key + "'";
            return false;
        }
    }
    return true;
}

// One computer line (words[0] is "computer"); false with `why` when bad.
bool ParseComputer(const std::vector<std::string>& words, MappedComputer& computer,
                   std::string& why) {
    if (words.size() < 2) {
        why = "a computer line needs a name";
        return false;
    }
    if (!IsValidComputerName(words[1])) {
        why = "'" + words[1] + "' is not a computer name";
        return false;
    }
    computer.name = FromUtf8(words[1]);
    if (words.size() == 2) {
        computer.method = ReachMethod::Ssh;
        computer.host = words[1];
        return true;
    }
    if (words[2] == "ssh") {
        if (words.size() < 4 || !NetworkMap::IsSafeHostName(words[3])) {
            why = words.size() < 4 ? "ssh needs a host" : "'" + words[3] + "' is not a host name";
            return false;
        }
        computer.method = ReachMethod::Ssh;
        computer.host = words[3];
        return ParseSshOptions(words, 4, computer, why);
    }
    if (words[2] == "local") {
        if (words.size() != 4 || !IsPlainPath(words[3])) {
            why = "local needs one absolute root folder";
            return false;
        }
        computer.method = ReachMethod::Local;
        computer.farRoot = words[3];
        return true;
    }
    why = "unknown way '" + words[2] + "' (ssh or local)";
    return false;
}

} // namespace

bool NetworkMap::IsSafeHostName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameBytes || name[0] == '-') {
        return false;
    }
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ':';
        if (!plain) {
            return false;
        }
    }
    return true;
}

Status NetworkMap::Load(const std::string& file, NetworkMap& map,
                        std::vector<MapProblem>& problems) {
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    std::string text;
    std::string why;
    // The map says where sessions go and what runs there: like the
    // settings, only what root and the administrators could have written.
    const Status read = ReadRootFile(folder.empty() ? "/" : folder,
                                     file.substr(slash == std::string::npos ? 0 : slash + 1),
                                     text, why);
    if (read == Status::AccessDenied || read == Status::Failed) {
        map = NetworkMap();
        map.m_refusal = why;
        problems.clear();
        return read;
    }
    return Parse(text, map, problems);
}

Status NetworkMap::Parse(const std::string& text, NetworkMap& map,
                         std::vector<MapProblem>& problems) {
    NetworkMap loaded;
    std::vector<MapProblem> found;
    std::istringstream in(text);
    std::u16string workgroup = kDefaultWorkgroup;
    std::string line;
    for (uint32_t number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        std::string why;
        if (words[0] == "workgroup") {
            // The name is the rest of the line: workgroup names may hold blanks.
            const size_t start = line.find_first_not_of(" \t", line.find("workgroup") + 9);
            const size_t end = line.find_last_not_of(" \t\r");
            if (words.size() < 2 || start == std::string::npos) {
                found.push_back({number, "a workgroup line needs a name"});
                continue;
            }
            workgroup = FromUtf8(line.substr(start, end - start + 1));
            bool known = false;
            for (const auto& w : loaded.m_workgroups) {
                known = known || EqualsNoCase(w, workgroup);
            }
            if (!known) {
                loaded.m_workgroups.push_back(workgroup);
            }
            continue;
        }
        if (words[0] == "group") {
            // group NAME: COMPUTER...
            const size_t colon = line.find(':');
            const size_t start = line.find_first_not_of(" \t", line.find("group") + 5);
            std::string name = colon == std::string::npos || start >= colon
                                   ? std::string()
                                   : line.substr(start, colon - start);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
                name.pop_back();
            if (!IsValidComputerName(name)) {
                found.push_back({number, "a group line is 'group NAME: COMPUTER...'"});
                continue;
            }
            ComputerGroup group;
            group.name = FromUtf8(name);
            bool bad = false;
            for (const std::string& member : Words(line.substr(colon + 1))) {
                if (!IsValidComputerName(member)) {
                    found.push_back({number, "'" + member + "' is not a computer name"});
                    bad = true;
                    break;
                }
                group.members.push_back(FromUtf8(member));
            }
            if (!bad)
                loaded.m_groups.push_back(std::move(group));
            continue;
        }
        if (words[0] != "computer") {
            found.push_back({number, "unknown line '" + words[0] + "'"});
            continue;
        }
        MappedComputer computer;
        if (!ParseComputer(words, computer, why)) {
            found.push_back({number, why, words.size() > 1 ? FromUtf8(words[1]) : u""});
            continue;
        }
        if (loaded.Find(computer.name) != nullptr) {
            // The first line stays in force; this one names nothing new.
            found.push_back({number, "computer '" + words[1] + "' is named twice"});
            continue;
        }
        computer.workgroup = workgroup;
        loaded.m_computers.push_back(std::move(computer));
    }
    // Computers above the first workgroup line are in the default one.
    for (const auto& computer : loaded.m_computers) {
        if (computer.workgroup == kDefaultWorkgroup) {
            bool known = false;
            for (const auto& w : loaded.m_workgroups) {
                known = known || EqualsNoCase(w, kDefaultWorkgroup);
            }
            if (!known) {
                loaded.m_workgroups.insert(loaded.m_workgroups.begin(), kDefaultWorkgroup);
            }
            break;
        }
    }
    loaded.m_problems = found;
    map = std::move(loaded);
    problems = std::move(found);
    return problems.empty() ? Status::Success : Status::BadFormat;
}

namespace {
std::mutex g_inventoryLock;
std::string g_inventory; // UseInventory's
} // namespace

void UseInventory(const std::string& file) {
    std::lock_guard<std::mutex> hold(g_inventoryLock);
    g_inventory = file;
}

NetworkMap NetworkMap::LoadCurrent() {
    NetworkMap map;
    std::vector<MapProblem> problems;
    Load(Root::NetworkMapFile(), map, problems);
    std::string inventory;
    {
        std::lock_guard<std::mutex> hold(g_inventoryLock);
        inventory = g_inventory;
    }
    if (inventory.empty())
        inventory = Root::Setting("inventory", "");
    if (!inventory.empty()) {
        std::vector<MapProblem> skipped;
        map.AddInventory(inventory, skipped);
    }
    return map;
}

namespace {

ComputerGroup& GroupNamed(std::vector<ComputerGroup>& groups, const std::u16string& name) {
    for (ComputerGroup& group : groups) {
        if (EqualsNoCase(group.name, name))
            return group;
    }
    groups.push_back({name, {}, {}});
    return groups.back();
}

template <class Names> void AddOnce(Names& names, const std::u16string& name) {
    for (const std::u16string& known : names) {
        if (EqualsNoCase(known, name))
            return;
    }
    names.push_back(name);
}

} // namespace

Status NetworkMap::AddInventory(const std::string& file, std::vector<MapProblem>& problems) {
    problems.clear();
    std::ifstream in(file);
    if (!in)
        return Status::NotFound;
    enum class Section { Hosts, Children, Skipped } section = Section::Hosts;
    std::u16string group = u"ungrouped";
    std::string line;
    for (uint32_t number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::vector<std::string> words = Words(line);
        if (words.empty() || words[0][0] == '#' || words[0][0] == ';')
            continue;
        if (words[0][0] == '[') {
            const size_t close = line.find(']');
            std::string name = close == std::string::npos
                                   ? std::string()
                                   : line.substr(line.find('[') + 1, close - line.find('[') - 1);
            section = Section::Hosts;
            if (const size_t colon = name.find(':'); colon != std::string::npos) {
                const std::string kind = name.substr(colon + 1);
                name.resize(colon);
                section = kind == "children" ? Section::Children : Section::Skipped;
                if (kind != "children" && kind != "vars")
                    problems.push_back({number, "unknown section kind '" + kind + "'"});
            }
            if (!IsValidComputerName(name)) {
                problems.push_back({number, "'" + name + "' is not a group name"});
                section = Section::Skipped;
                continue;
            }
            group = FromUtf8(name);
            GroupNamed(m_groups, group);
            continue;
        }
        if (section == Section::Skipped)
            continue;
        if (!IsValidComputerName(words[0])) {
            // Ranges (web[01:10]) and other patterns are not expanded.
            problems.push_back({number, "'" + words[0] + "' is not a host name"});
            continue;
        }
        const std::u16string name = FromUtf8(words[0]);
        if (section == Section::Children) {
            AddOnce(GroupNamed(m_groups, group).children, name);
            continue;
        }
        MappedComputer computer;
        computer.name = name;
        computer.host = words[0];
        computer.workgroup = kDefaultWorkgroup;
        std::string why;
        for (size_t i = 1; i < words.size() && why.empty(); ++i) {
            const size_t equals = words[i].find('=');
            const std::string key = words[i].substr(0, equals);
            const std::string value =
                equals == std::string::npos ? std::string() : words[i].substr(equals + 1);
            if (key == "ansible_host") {
                if (!NetworkMap::IsSafeHostName(value))
                    why = "ansible_host '" + value + "' is not a host name";
                computer.host = value;
            } else if (key == "ansible_port" || key == "ansible_user") {
                const std::vector<std::string> option = {
                    (key == "ansible_port" ? "port=" : "user=") + value};
                ParseSshOptions(option, 0, computer, why);
            }
        }
        if (!why.empty()) {
            problems.push_back({number, why, name});
            continue;
        }
        AddOnce(GroupNamed(m_groups, group).members, name);
        if (Find(name) == nullptr)
            m_computers.push_back(std::move(computer));
    }
    return problems.empty() ? Status::Success : Status::BadFormat;
}

bool NetworkMap::NamesSeveral(const std::string& text) {
    return text.find(',') != std::string::npos || (!text.empty() && text[0] == '@');
}

bool NetworkMap::ResolveTargets(const std::string& text, std::vector<std::u16string>& names,
                                std::string& why) const {
    names.clear();
    std::vector<std::string> items;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');)
        items.push_back(item);
    if (text.empty() || text.back() == ',')
        items.emplace_back();
    for (const std::string& item : items) {
        std::vector<std::u16string> members;
        if (item == "@all") {
            for (const MappedComputer& mapped : m_computers)
                AddOnce(names, mapped.name);
            for (const ComputerGroup& group : m_groups) {
                Members(group.name, members);
            }
        } else if (!item.empty() && item[0] == '@') {
            if (!Members(FromUtf8(item.substr(1)), members)) {
                why = "no group or workgroup '" + item.substr(1) +
                      "' in the network map or the inventory";
                return false;
            }
        } else if (!IsValidComputerName(item)) {
            why = "'" + item + "' is not a computer name";
            return false;
        } else {
            members.push_back(FromUtf8(item));
        }
        for (const std::u16string& member : members)
            AddOnce(names, member);
    }
    return true;
}

bool NetworkMap::Members(const std::u16string& group, std::vector<std::u16string>& names) const {
    bool found = false;
    std::vector<std::u16string> visited;
    std::vector<std::u16string> pending = {group};
    while (!pending.empty()) {
        const std::u16string next = pending.back();
        pending.pop_back();
        bool seen = false;
        for (const std::u16string& v : visited)
            seen = seen || EqualsNoCase(v, next);
        if (seen)
            continue;
        visited.push_back(next);
        for (const ComputerGroup& g : m_groups) {
            if (!EqualsNoCase(g.name, next))
                continue;
            found = true;
            for (const std::u16string& member : g.members)
                AddOnce(names, member);
            // Children are expanded after this group's own hosts.
            for (auto child = g.children.rbegin(); child != g.children.rend(); ++child)
                pending.push_back(*child);
        }
        for (const std::u16string& w : m_workgroups) {
            if (!EqualsNoCase(w, next))
                continue;
            found = true;
            for (const MappedComputer& computer : ComputersOf(w))
                AddOnce(names, computer.name);
        }
    }
    return found;
}

const MappedComputer* NetworkMap::Find(const std::u16string& name) const {
    for (const auto& computer : m_computers) {
        if (EqualsNoCase(computer.name, name)) {
            return &computer;
        }
    }
    return nullptr;
}

const MapProblem* NetworkMap::FindProblem(const std::u16string& name) const {
    for (const auto& problem : m_problems) {
        if (!problem.computer.empty() && EqualsNoCase(problem.computer, name)) {
            return &problem;
        }
    }
    return nullptr;
}

std::vector<std::u16string> NetworkMap::Workgroups() const {
    return m_workgroups;
}

std::vector<MappedComputer> NetworkMap::ComputersOf(const std::u16string& workgroup) const {
    std::vector<MappedComputer> members;
    for (const auto& computer : m_computers) {
        if (EqualsNoCase(computer.workgroup, workgroup)) {
            members.push_back(computer);
        }
    }
    return members;
}

} // namespace platform::remote
