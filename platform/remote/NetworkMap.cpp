/*
 * Turns the text of the network map into a list of computers, each with its workgroup and the way
 * to reach it, and answers lookups by name. Load reads the file and hands its text to Parse, which
 * goes line by line, and each computer line passes through the helpers above that check names,
 * paths and options. A bad line is noted as a problem and skipped, so the good lines still count.
 * A file that is refused leaves an empty map that holds the reason.
 */
#include "platform/remote/NetworkMap.h"

#include "platform/common/Text.h"
#include "platform/root/Root.h"
#include "platform/root/RootFiles.h"

#include <charconv>
#include <sstream>

namespace platform::remote {

namespace {

constexpr char16_t kDefaultWorkgroup[] = u"WORKGROUP";
constexpr size_t kMaxNameBytes = 255;

// Splits on any white space, so the \r of a CRLF line vanishes and no word can hold a blank.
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
    // IsSafeHostName lets ':' through, as an IPv6 address needs it for a host; a computer's name
    // may not have one.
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
        // Only the first '=' divides the word: "root=/a=b" gives the key "root" and the value
        // "/a=b". "user=" has no value and is refused.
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
            // The whole value must be digits: "22x" stops before its end and fails. The range is
            // checked before the cast to 16 bits, which would turn 70000 into 4464.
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
    // The short form: "computer PC1" alone means ssh to the host PC1 with no options set.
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
        // In "computer PC1 ssh pc1.lan port=2222" the words 0 to 3 are used up, so the options
        // start at word 4.
        return ParseSshOptions(words, 4, computer, why);
    }
    if (words[2] == "local") {
        // The count must be exact: a folder with a blank in it arrives as five words and is
        // refused.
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

// A leading '-' is refused because a program given the name as an argument could take it for an
// option.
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
    // "/a/b/map" gives the folder "/a/b" and the file "map"; a bare "map" is looked for in ".";
    // for "/map" the folder comes out empty and becomes "/" in the call.
    const size_t slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
    std::string text;
    std::string why;
    // The map says where sessions go and what runs there: like the
    // settings, only what root and the administrators could have written.
    const Status read = ReadRootFile(folder.empty() ? "/" : folder,
                                     file.substr(slash == std::string::npos ? 0 : slash + 1),
                                     text, why);
    // Only these two results end the load, with an empty map in place of what the caller passed.
    // After any other the text goes to Parse, where an empty one gives an empty map and Success.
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
    // Everything is built in locals and handed over at the end, so the caller's old map never
    // mixes with the new one.
    NetworkMap loaded;
    std::vector<MapProblem> found;
    std::istringstream in(text);
    std::u16string workgroup = kDefaultWorkgroup;
    std::string line;
    // Blank and comment lines are counted too, so a problem's number is the line's place in the
    // file, from 1.
    for (uint32_t number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string> words = Words(line);
        // '#' starts a comment only as the first character of the first word; in "computer PC1 #x"
        // it is read as an unknown way.
        if (words.empty() || words[0][0] == '#') {
            continue;
        }
        std::string why;
        if (words[0] == "workgroup") {
            // The name is the rest of the line: workgroup names may hold blanks.
            const size_t start = line.find_first_not_of(" \t", line.find("workgroup") + 9);
            const size_t end = line.find_last_not_of(" \t\r");
            // The word count is needed as well: after a bare "workgroup" with a trailing \r, start
            // would point at that \r.
            if (words.size() < 2 || start == std::string::npos) {
                found.push_back({number, "a workgroup line needs a name"});
                continue;
            }
            workgroup = FromUtf8(line.substr(start, end - start + 1));
            bool known = false;
            // Names that differ only in case are one workgroup, listed in its first spelling. It
            // holds for the computer lines that follow, until the next workgroup line.
            for (const auto& w : loaded.m_workgroups) {
                known = known || EqualsNoCase(w, workgroup);
            }
            if (!known) {
                loaded.m_workgroups.push_back(workgroup);
            }
            continue;
        }
        if (words[0] != "computer") {
            found.push_back({number, "unknown line '" + words[0] + "'"});
            continue;
        }
        MappedComputer computer;
        if (!ParseComputer(words, computer, why)) {
            // The name goes along with the problem so that FindProblem can tell a computer whose
            // line is bad from one the map does not mention.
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
        // The default workgroup is listed only when a computer is in it or a line names it. It
        // goes to the front, as its computers come before the first workgroup line.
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
    // Copied here, since found is moved to the caller below.
    loaded.m_problems = found;
    map = std::move(loaded);
    problems = std::move(found);
    // BadFormat still comes with a usable map of the good lines.
    return problems.empty() ? Status::Success : Status::BadFormat;
}

NetworkMap NetworkMap::LoadCurrent() {
    NetworkMap map;
    std::vector<MapProblem> problems;
    // The status can be dropped, as the map itself keeps the refusal or the problems.
    Load(Root::NetworkMapFile(), map, problems);
    return map;
}

// The pointer leads into the map's own list: it holds only while the map lives and is not assigned
// anew.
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
        // Problems without a computer, such as an unknown line or a name given twice, never match,
        // not even an empty name.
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
