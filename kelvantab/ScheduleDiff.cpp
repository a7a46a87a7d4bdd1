#include "kelvantab/ScheduleDiff.h"

#include "kelvantab/CrontabParser.h"
#include "kelvantab/CrontabWriter.h"
#include "platform/common/Text.h"
#include "store/EntryValues.h"

#include <cstdint>
#include <map>
#include <memory>
#include <sstream>

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One line of the edit script: ' ' kept, '-' only before, '+' only after.
struct Step {
    char kind;
    const std::string* line;
};

std::vector<Step> EditScript(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // Common head and tail first: a schedule changes in few places.
    size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const size_t n = a.size() - head - tail;
    const size_t m = b.size() - head - tail;
    // The longest common subsequence of the middles, by lengths of suffixes.
    std::vector<uint32_t> length((n + 1) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> uint32_t& { return length[i * (m + 1) + j]; };
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            at(i, j) = a[head + i] == b[head + j] ? at(i + 1, j + 1) + 1
                                                  : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::vector<Step> steps;
    for (size_t i = 0; i < head; ++i)
        steps.push_back({' ', &a[i]});
    size_t i = 0;
    size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[head + i] == b[head + j]) {
            steps.push_back({' ', &a[head + i]});
            ++i;
            ++j;
        } else if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
            steps.push_back({'+', &b[head + j++]});
        } else {
            steps.push_back({'-', &a[head + i++]});
        }
    }
    for (size_t k = a.size() - tail; k < a.size(); ++k)
        steps.push_back({' ', &a[k]});
    // Removals before additions within a run of changes, as diff writes them.
    for (size_t k = 0; k + 1 < steps.size(); ++k) {
        if (steps[k].kind == '+' && steps[k + 1].kind == '-') {
            std::swap(steps[k], steps[k + 1]);
            k = k > 0 ? k - 2 : static_cast<size_t>(-1);
        }
    }
    return steps;
}

} // namespace

std::string UnifiedDiff(const std::string& before, const std::string& after,
                        const std::string& beforeName, const std::string& afterName) {
    const std::vector<std::string> a = SplitLines(before);
    const std::vector<std::string> b = SplitLines(after);
    const std::vector<Step> steps = EditScript(a, b);
    constexpr size_t Context = 3;
    std::string out;
    size_t k = 0;
    while (k < steps.size()) {
        while (k < steps.size() && steps[k].kind == ' ')
            ++k;
        if (k == steps.size())
            break;
        // A hunk: from Context lines before this change to Context after the
        // last change that is no more than 2 * Context kept lines away.
        size_t start = k >= Context ? k - Context : 0;
        size_t end = k;
        for (size_t kept = 0; end < steps.size() && kept <= 2 * Context; ++end) {
            kept = steps[end].kind == ' ' ? kept + 1 : 0;
            if (kept > 2 * Context)
                break;
        }
        while (end > k && steps[end - 1].kind == ' ')
            --end;
        end = std::min(steps.size(), end + Context);
        size_t lineA = 1;
        size_t lineB = 1;
        for (size_t s = 0; s < start; ++s) {
            lineA += steps[s].kind != '+';
            lineB += steps[s].kind != '-';
        }
        size_t countA = 0;
        size_t countB = 0;
        std::string body;
        for (size_t s = start; s < end; ++s) {
            countA += steps[s].kind != '+';
            countB += steps[s].kind != '-';
            body += steps[s].kind + *steps[s].line + "\n";
        }
        if (out.empty())
            out = "--- " + beforeName + "\n+++ " + afterName + "\n";
        out += "@@ -" + std::to_string(countA ? lineA : lineA - 1) + "," + std::to_string(countA) +
               " +" + std::to_string(countB ? lineB : lineB - 1) + "," + std::to_string(countB) +
               " @@\n" + body;
        k = end;
    }
    return out;
}

// --- list --json ------------------------------------------------------------

namespace {

// A JSON value, as much of JSON as a listing uses.
struct Json {
    enum Kind { Null, Bool, Number, Text, Array, Object } kind = Null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json* Member(const std::string& name) const {
        auto it = members.find(name);
        return it == members.end() ? nullptr : &it->second;
    }
};

class JsonReader {
public:
    explicit JsonReader(const std::string& text) : m_text(text) {}

    bool Read(Json& value, std::string& why) {
        if (!Value(value, 0) || (Blanks(), m_at != m_text.size())) {
            why = "not JSON as list --json writes it (at byte " + std::to_string(m_at + 1) + ")";
            return false;
        }
        return true;
    }

private:
    void Blanks() {
        while (m_at < m_text.size() && std::string(" \t\r\n").find(m_text[m_at]) != std::string::npos)
            ++m_at;
    }
    bool Take(char c) {
        Blanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool Word(const char* word) {
        const std::string w(word);
        if (m_text.compare(m_at, w.size(), w) != 0)
            return false;
        m_at += w.size();
        return true;
    }
    bool String(std::string& out) {
        if (!Take('"'))
            return false;
        std::u16string text;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            const char c = m_text[m_at++];
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                // UTF-8 bytes pass through as they are.
                size_t start = m_at - 1;
                while (m_at < m_text.size() && m_text[m_at] != '"' && m_text[m_at] != '\\' &&
                       static_cast<unsigned char>(m_text[m_at]) >= 0x20)
                    ++m_at;
                text += platform::FromUtf8(m_text.substr(start, m_at - start));
                continue;
            }
            if (m_at >= m_text.size())
                return false;
            const char e = m_text[m_at++];
            switch (e) {
            case '"': text += u'"'; break;
            case '\\': text += u'\\'; break;
            case '/': text += u'/'; break;
            case 'b': text += u'\b'; break;
            case 'f': text += u'\f'; break;
            case 'n': text += u'\n'; break;
            case 'r': text += u'\r'; break;
            case 't': text += u'\t'; break;
            case 'u': {
                if (m_at + 4 > m_text.size())
                    return false;
                uint32_t unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const char h = m_text[m_at++];
                    unit <<= 4;
                    if (h >= '0' && h <= '9') unit |= uint32_t(h - '0');
                    else if (h >= 'a' && h <= 'f') unit |= uint32_t(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') unit |= uint32_t(h - 'A' + 10);
                    else return false;
                }
                text += static_cast<char16_t>(unit);
                break;
            }
            default:
                return false;
            }
        }
        if (!Take('"'))
            return false;
        out = platform::ToUtf8(text);
        return true;
    }
    bool Value(Json& value, int depth) {
        if (depth > 16)
            return false;
        Blanks();
        if (m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            value.kind = Json::Object;
            if (Take('}'))
                return true;
            do {
                std::string name;
                Json member;
                if (!String(name) || !Take(':') || !Value(member, depth + 1))
                    return false;
                value.members[name] = std::move(member);
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++m_at;
            value.kind = Json::Array;
            if (Take(']'))
                return true;
            do {
                value.items.emplace_back();
                if (!Value(value.items.back(), depth + 1))
                    return false;
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            value.kind = Json::Text;
            return String(value.text);
        }
        if (Word("true") || Word("false")) {
            value.kind = Json::Bool;
            value.flag = m_text[m_at - 1] == 'e' && m_text[m_at - 2] == 'u';
            return true;
        }
        if (Word("null")) {
            value.kind = Json::Null;
            return true;
        }
        size_t used = 0;
        try {
            value.number = std::stod(m_text.substr(m_at, 32), &used);
        } catch (...) {
            return false;
        }
        m_at += used;
        value.kind = Json::Number;
        return used > 0;
    }

    const std::string& m_text;
    size_t m_at = 0;
};

std::string TextOf(const Json& entry, const char* name) {
    const Json* member = entry.Member(name);
    return member != nullptr && member->kind == Json::Text ? member->text : std::string();
}

bool FlagOf(const Json& entry, const char* name, bool fallback) {
    const Json* member = entry.Member(name);
    return member != nullptr && member->kind == Json::Bool ? member->flag : fallback;
}

} // namespace

bool LinesFromListJson(const std::string& text, std::vector<CrontabLine>& lines, std::string& why) {
    Json root;
    if (!JsonReader(text).Read(root, why))
        return false;
    const Json* accounts = root.kind == Json::Object ? root.Member("accounts") : &root;
    if (accounts == nullptr || accounts->kind != Json::Array) {
        why = "no \"accounts\" list";
        return false;
    }
    lines.clear();
    int number = 0;
    for (const Json& account : accounts->items) {
        const std::string name = TextOf(account, "account");
        const Json* entries = account.Member("entries");
        if (name.empty() || entries == nullptr || entries->kind != Json::Array) {
            why = "an account without \"account\" or \"entries\"";
            return false;
        }
        for (const Json& entry : entries->items) {
            ++number;
            const std::string where = "entry " + std::to_string(number) + " (of " + name + ")";
            CrontabLine line;
            line.lineNumber = number;
            line.user = platform::FromUtf8(name);
            CrontabProblem problem;
            if (!CrontabParser::ParseTime(TextOf(entry, "schedule"), line.time, problem)) {
                why = where + ": the schedule: " + problem.text;
                return false;
            }
            line.command = platform::FromUtf8(TextOf(entry, "command"));
            if (line.command.empty()) {
                why = where + ": no command";
                return false;
            }
            CrontabDirective& d = line.directive;
            d.present = true;
            d.disabled = !FlagOf(entry, "enabled", true);
            d.interact = FlagOf(entry, "interact", false);
            d.runAs = platform::FromUtf8(TextOf(entry, "runAs"));
            if (!d.runAs.empty())
                d.domain = platform::FromUtf8(TextOf(entry, "domain"));
            const std::string priority = TextOf(entry, "priority");
            for (uint32_t p = 0; p < 4; ++p) {
                if (priority == CrontabWriter::PriorityName(p))
                    d.priority = p;
            }
            const std::string overlap = TextOf(entry, "overlap");
            if (!overlap.empty() && !CrontabParser::ParseOverlap(overlap, d.overlap)) {
                why = where + ": overlap is start, skip or stop";
                return false;
            }
            if (const Json* limit = entry.Member("timeLimit");
                limit != nullptr && limit->kind == Json::Number &&
                !CrontabParser::ParseTimeLimit(std::to_string(static_cast<long long>(limit->number)),
                                               d.timeLimit)) {
                why = where + ": timeLimit is whole minutes";
                return false;
            }
            d.days = TextOf(entry, "days") == "both" ? DayRule::Both : DayRule::Cron;
            if (const Json* owner = entry.Member("runAsOwner");
                owner != nullptr && owner->kind == Json::Bool)
                d.asOwner = owner->flag;
            d.name = platform::FromUtf8(TextOf(entry, "name"));
            if (!d.name.empty() && !IsEntryName(d.name)) {
                why = where + ": the name is 1 to 64 letters, digits and -_.";
                return false;
            }
            if (const Json* environment = entry.Member("environment");
                environment != nullptr && environment->kind == Json::Array) {
                for (const Json& variable : environment->items)
                    line.environment.push_back(platform::FromUtf8(variable.text));
            }
            line.description = platform::FromUtf8(TextOf(entry, "description"));
            lines.push_back(std::move(line));
        }
    }
    return true;
}
