/*
 * Turns the bytes of a registry text file into a list of section edits, and turns keys with their
 * values back into such text and bytes. Reading goes through Decode, which yields UTF-16 text, and
 * then through Parser, which walks that text line by line; its methods share the current line and
 * pass an index into it, and the first one to fail records the error that ends the run. Writing
 * picks for each value a form that Parser reads back to the same type and bytes, and otherwise
 * falls back to a typed hex list. Results reach the caller's output only on success.
 */
#include "platform/registry/RegFile.h"

#include "platform/common/Text.h"

#include <cstdio>

namespace platform {

namespace {

constexpr char16_t kHeader[] = u"Windows Registry Editor Version 5.00";
constexpr char16_t kHive[] = u"HKEY_LOCAL_MACHINE";
// Counted in UTF-16 units for one name between backslashes, not for the whole path.
constexpr size_t kMaxKeyName = 255;
// Where an exported list of hex pairs is wrapped, as the platform's tools do.
constexpr size_t kHexLineWidth = 76;

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers test the sign before they
// shift the result into a number.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Without the FF FE mark the bytes are taken as UTF-8. In UTF-16 an odd last byte is dropped: FF
// FE 41 00 42 gives just "A".
std::u16string Decode(const std::vector<uint8_t>& bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        std::u16string text;
        text.reserve(bytes.size() / 2);
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        }
        return text;
    }
    // The test yields 0 or 1, so start becomes 0 or 3, the length of the UTF-8 mark to skip.
    size_t start = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF;
    start *= 3;
    return FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()) + start,
                                     bytes.size() - start));
}

// Reads the file line by line; a failure sets the error at a column of the
// current line.
class Parser {
public:
    // The error is held by reference and written by Fail, so it must outlive the parser.
    Parser(std::u16string text, RegFileError& error) : m_text(std::move(text)), m_error(error) {}

    bool Run(std::vector<RegSectionEdit>& sections) {
        if (!NextLine() || Trimmed(m_line) != kHeader) {
            return Fail(1, "the first line is not \"Windows Registry Editor Version 5.00\"");
        }
        while (NextLine()) {
            size_t at = 0;
            while (at < m_line.size() && IsSpace(m_line[at])) {
                ++at;
            }
            if (at == m_line.size() || m_line[at] == u';') {
                continue;
            }
            if (m_line[at] == u'[') {
                RegSectionEdit section;
                if (!Section(at, section)) {
                    return false;
                }
                sections.push_back(std::move(section));
                continue;
            }
            if (m_line[at] != u'"' && m_line[at] != u'@') {
                return Fail(at + 1, "expected a [key] line or a \"name\"=value line");
            }
            // A value belongs to the last section read, so there must be one, and it must not be a
            // deletion.
            if (sections.empty() || sections.back().remove) {
                return Fail(at + 1, sections.empty() ? "a value line before the first [key] line"
                                                     : "a value line below a deleted [-key]");
            }
            RegSectionEdit::Value value;
            if (!Value(at, value)) {
                return false;
            }
            sections.back().values.push_back(std::move(value));
        }
        return true;
    }

private:
    static std::u16string_view Trimmed(std::u16string_view text) {
        while (!text.empty() && IsSpace(text.back())) {
            text.remove_suffix(1);
        }
        return text;
    }

    // Moves m_line to the next line without its LF or CR LF. Text that ends in a line feed gives
    // one more, empty line, because m_next then equals the size and only a larger value ends the
    // text. On false, m_line and m_lineNumber stay at the last line, which HexList needs for its
    // error position.
    bool NextLine() {
        if (m_next > m_text.size()) {
            return false;
        }
        size_t end = m_text.find(u'\n', m_next);
        if (end == std::u16string::npos) {
            end = m_text.size();
        }
        m_line = std::u16string_view(m_text).substr(m_next, end - m_next);
        if (!m_line.empty() && m_line.back() == u'\r') {
            m_line.remove_suffix(1);
        }
        m_next = end + 1;
        ++m_lineNumber;
        return true;
    }

    // Returns false so that a caller can record the error and leave in one statement. Columns are
    // 1-based, hence the "+ 1" on indexes at the calls.
    bool Fail(size_t column, const std::string& what) {
        m_error = {m_lineNumber, column, what};
        return false;
    }

    // Expects m_line[at] to be the opening bracket, so the trimmed line is never empty and back()
    // is valid. Nothing but blanks may follow the closing bracket, not even a comment.
    bool Section(size_t at, RegSectionEdit& section) {
        const std::u16string_view line = Trimmed(m_line);
        if (line.back() != u']') {
            return Fail(line.size() + 1, "the [key] line does not end with ']'");
        }
        size_t start = at + 1;
        if (start < line.size() && line[start] == u'-') {
            section.remove = true;
            ++start;
        }
        // Cannot wrap around: the last character is ']' and start is at most its index. "[]" gives
        // an empty path, which the next check refuses.
        const std::u16string_view path = line.substr(start, line.size() - 1 - start);
        const size_t hive = std::char_traits<char16_t>::length(kHive);
        // The root name must be the whole first component. "HKEY_LOCAL_MACHINE2" has the right
        // prefix but no backslash after it, so it is refused.
        if (path.size() < hive || !EqualsNoCase(path.substr(0, hive), kHive) ||
            (path.size() > hive && path[hive] != u'\\')) {
            return Fail(start + 1, "the key is not below HKEY_LOCAL_MACHINE");
        }
        const std::u16string_view below = path.size() > hive ? path.substr(hive + 1) : u"";
        // Tested before the empty-name check, so a deletion gets this message with or without a
        // backslash after the root name.
        if (section.remove && below.empty()) {
            return Fail(start + 1, "HKEY_LOCAL_MACHINE itself cannot be deleted");
        }
        // Column of below[i]; the checks name the character at the fault.
        const size_t first = start + hive + 2;
        // In "[HKEY_LOCAL_MACHINE\A]" start is 1 and the root name has 18 characters, so first is
        // 21, the 1-based column of "A".
        if (path.size() > hive && below.empty()) {
            return Fail(first, "an empty key name");
        }
        // Runs one step past the end so that the last name is checked like those before a
        // backslash. component is the index where the current name starts; in "A\\B" the second
        // backslash is met with i equal to component, which means an empty name. The root alone
        // has nothing below it and skips the loop.
        for (size_t i = 0, component = 0; !below.empty() && i <= below.size(); ++i) {
            if (i == below.size() || below[i] == u'\\') {
                if (i == component) {
                    return Fail(first + i, "an empty key name");
                }
                if (i - component > kMaxKeyName) {
                    return Fail(first + component, "a key name longer than 255 characters");
                }
                component = i + 1;
            } else if (below[i] < 0x20 || below[i] == 0x7F) {
                return Fail(first + i, "a control character in the key path");
            }
        }
        section.path = below;
        return true;
    }

    // A quoted text from m_line[at] (the opening quote), unescaped.
    bool Quoted(size_t& at, std::u16string& text) {
        // On success `at` is left just behind the closing quote, where the caller goes on. The
        // text is appended to as it is read, so callers pass an empty one.
        for (++at; at < m_line.size(); ++at) {
            const char16_t c = m_line[at];
            if (c == u'"') {
                ++at;
                return true;
            }
            if (c == u'\\') {
                if (at + 1 >= m_line.size() ||
                    (m_line[at + 1] != u'\\' && m_line[at + 1] != u'"')) {
                    return Fail(at + 1, "a backslash that is not \\\\ or \\\"");
                }
                // Steps over the backslash, so the push below takes the escaped character and the
                // loop does not see an escaped quote as the closing one.
                ++at;
            }
            text.push_back(m_line[at]);
        }
        return Fail(m_line.size() + 1, "the text has no closing quote");
    }

    // Blanks are the only thing allowed behind a value; a comment there is an error too.
    bool AtLineEnd(size_t at) {
        while (at < m_line.size() && IsSpace(m_line[at])) {
            ++at;
        }
        return at == m_line.size() || Fail(at + 1, "unexpected text after the value");
    }

    // Reads the name, the equals sign and then the data, whose form is chosen by its first
    // characters. An "@" leaves the name empty, which is how AppendValue recognizes the default
    // value.
    bool Value(size_t at, RegSectionEdit::Value& value) {
        if (m_line[at] == u'@') {
            ++at;
        } else if (!Quoted(at, value.name)) {
            return false;
        }
        while (at < m_line.size() && IsSpace(m_line[at])) {
            ++at;
        }
        if (at >= m_line.size() || m_line[at] != u'=') {
            return Fail(at + 1, "expected '=' after the value's name");
        }
        ++at;
        while (at < m_line.size() && IsSpace(m_line[at])) {
            ++at;
        }
        const std::u16string_view rest = m_line.substr(at);
        // substr(0, 1) is valid even when nothing follows the equals sign, where rest[0] would not
        // be; such a line falls through to the error at the end.
        if (rest.substr(0, 1) == u"-") {
            value.remove = true;
            return AtLineEnd(at + 1);
        }
        if (rest.substr(0, 1) == u"\"") {
            std::u16string text;
            if (!Quoted(at, text)) {
                return false;
            }
            value.type = ValueType::String;
            // The stored bytes include the terminating zero, which the file does not show.
            value.data = EncodeRegString(text);
            return AtLineEnd(at);
        }
        if (rest.size() >= 6 && EqualsNoCase(rest.substr(0, 6), u"dword:")) {
            return Dword(at + 6, value);
        }
        if (rest.size() >= 4 && EqualsNoCase(rest.substr(0, 4), u"hex:")) {
            value.type = ValueType::Binary;
            return HexList(at + 4, value.data);
        }
        if (rest.size() >= 4 && EqualsNoCase(rest.substr(0, 4), u"hex(")) {
            return TypedHex(at + 4, value);
        }
        return Fail(at + 1, "expected \"text\", dword:, hex:, hex(N): or - as the value");
    }

    bool Dword(size_t at, RegSectionEdit::Value& value) {
        uint32_t number = 0;
        size_t digits = 0;
        // One to eight digits are accepted. The ninth is refused before the shift, so no high
        // digit is lost.
        for (; at < m_line.size() && HexDigit(m_line[at]) >= 0; ++at, ++digits) {
            if (digits == 8) {
                return Fail(at + 1, "a dword has at most 8 hex digits");
            }
            number = number << 4 | static_cast<uint32_t>(HexDigit(m_line[at]));
        }
        if (digits == 0) {
            return Fail(at + 1, "a dword needs hex digits");
        }
        value.type = ValueType::Dword;
        // Stored low byte first: "dword:a" becomes 0a 00 00 00.
        value.data = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                      static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
        return AtLineEnd(at);
    }

    bool TypedHex(size_t at, RegSectionEdit::Value& value) {
        // With at most eight digits between the parentheses the type fits 32 bits. An empty
        // "hex()" is refused here as well.
        const size_t close = m_line.find(u')', at);
        if (close == std::u16string_view::npos || close == at || close - at > 8 ||
            close + 1 >= m_line.size() || m_line[close + 1] != u':') {
            return Fail(at + 1, "expected hex(N): with N in hex digits");
        }
        uint32_t type = 0;
        for (size_t i = at; i < close; ++i) {
            if (HexDigit(m_line[i]) < 0) {
                return Fail(i + 1, "expected hex(N): with N in hex digits");
            }
            type = type << 4 | static_cast<uint32_t>(HexDigit(m_line[i]));
        }
        // N is read as hex but named in decimal in the message: "hex(10):" is reported as type 16.
        if (type > static_cast<uint32_t>(ValueType::Dword) &&
            type != static_cast<uint32_t>(ValueType::MultiString)) {
            return Fail(at + 1, "value type " + std::to_string(type) +
                                    " is not kept by this registry (0 to 4 and 7 are)");
        }
        value.type = static_cast<ValueType>(type);
        // The number of bytes is not matched to the type, so a dword value of another length than
        // four, which AppendValue writes as hex, can be read back.
        return HexList(close + 2, value.data);
    }

    // Hex pairs separated by commas, continued on the next line after a
    // trailing backslash.
    bool HexList(size_t at, std::vector<uint8_t>& data) {
        bool needPair = false; // after a comma
        for (;;) {
            while (at < m_line.size() && IsSpace(m_line[at])) {
                ++at;
            }
            // needPair survives a continuation, so "00,\" followed by an empty line fails here,
            // while "00" at the end of a line ends the list.
            if (at == m_line.size()) {
                return !needPair || Fail(at + 1, "a comma at the end of the hex list");
            }
            // Only a backslash with nothing but blanks behind it continues the list. With other
            // text behind it, it fails below as a bad hex pair.
            if (m_line[at] == u'\\' && Trimmed(m_line.substr(at + 1)).empty()) {
                if (!NextLine()) {
                    return Fail(at + 1, "the hex list goes on past the end of the file");
                }
                at = 0;
                continue;
            }
            const int high = HexDigit(m_line[at]);
            const int low = at + 1 < m_line.size() ? HexDigit(m_line[at + 1]) : -1;
            if (high < 0 || low < 0) {
                return Fail(at + 1, "expected a pair of hex digits");
            }
            data.push_back(static_cast<uint8_t>(high << 4 | low));
            at += 2;
            while (at < m_line.size() && IsSpace(m_line[at])) {
                ++at;
            }
            needPair = at < m_line.size() && m_line[at] == u',';
            if (needPair) {
                // A backslash directly after a pair is left to the next round, so a list may also
                // be continued without a comma before it.
                ++at;
            } else if (at < m_line.size() && m_line[at] != u'\\') {
                return Fail(at + 1, "expected ',' between hex pairs");
            }
        }
    }

    std::u16string m_text;
    RegFileError& m_error;
    // A view into m_text, which must therefore stay unchanged while parsing.
    std::u16string_view m_line;
    size_t m_next = 0;       // where the next line starts
    size_t m_lineNumber = 0; // of m_line
};

// The inverse of the unescaping in Quoted: a\b is written as a\\b.
std::u16string Escaped(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size() + 2);
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"') {
            out.push_back(u'\\');
        }
        out.push_back(c);
    }
    return out;
}

// A line break inside quotes would end the line for Parser, which has no escape for it.
bool HasLineBreak(const std::u16string& text) {
    return text.find_first_of(u"\r\n") != std::u16string::npos;
}

// The text of a REG_SZ value when the quoted form gives its bytes back.
bool AsQuotedText(const std::vector<uint8_t>& data, std::u16string& text) {
    // Decoding stops at the first zero, so encoding again shows whether anything was lost. 41 00
    // 00 00 gives "A" and matches; 41 00 has no terminator and does not, nor does an empty value,
    // whose text would encode to 00 00.
    text = DecodeRegString(data.data(), static_cast<uint32_t>(data.size()));
    return !HasLineBreak(text) && EncodeRegString(text) == data;
}

// lineStart is the index in out where the current line begins, so the name and the type prefix
// count towards the width.
void AppendHex(std::u16string& out, size_t lineStart, const std::vector<uint8_t>& data) {
    static const char16_t digits[] = u"0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
        // Leaves before the comma, since Parser refuses a list that ends with one.
        if (i + 1 == data.size()) {
            break;
        }
        out.push_back(u',');
        // Checked after the comma, so pairs are never split. A continued line has 2 blanks and 3
        // characters a pair: 24 pairs make 74, the 25th makes 77 and breaks the line.
        if (out.size() - lineStart >= kHexLineWidth) {
            out += u"\\\r\n  ";
            // The two blanks of the indent already belong to the new line.
            lineStart = out.size() - 2;
        }
    }
}

void AppendValue(std::u16string& out, const RegValue& value) {
    const size_t lineStart = out.size();
    out += value.name.empty() ? std::u16string(u"@") : u"\"" + Escaped(value.name) + u"\"";
    out += u'=';
    std::u16string text;
    if (value.type == ValueType::String && AsQuotedText(value.data, text)) {
        out += u"\"" + Escaped(text) + u"\"";
    } else if (value.type == ValueType::Dword && value.data.size() == 4) {
        // The top byte is made unsigned before its shift, because from 0x80 on the result would
        // not fit a signed int.
        const uint32_t number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                static_cast<uint32_t>(value.data[3]) << 24;
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", number);
        out += u"dword:" + FromUtf8(digits);
    } else {
        if (value.type == ValueType::Binary) {
            out += u"hex:";
        } else {
            // Room for "hex(", up to eight digits, "):" and the terminator, 15 characters at most.
            char prefix[16];
            std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
            out += FromUtf8(prefix);
        }
        AppendHex(out, lineStart, value.data);
    }
    out += u"\r\n";
}

} // namespace

bool ParseRegFile(const std::vector<uint8_t>& bytes, std::vector<RegSectionEdit>& sections,
                  RegFileError& error) {
    // Filled apart from the caller's list, which is replaced as a whole rather than added to.
    std::vector<RegSectionEdit> parsed;
    Parser parser(Decode(bytes), error);
    if (!parser.Run(parsed)) {
        return false;
    }
    sections = std::move(parsed);
    return true;
}

bool FormatRegFile(const std::vector<RegFileKey>& keys, std::u16string& text, std::string& why) {
    std::u16string out = std::u16string(kHeader) + u"\r\n\r\n";
    for (const RegFileKey& key : keys) {
        // The path is written without escaping, as Section reads backslashes in it as separators.
        // An empty path stands for the root itself.
        out +=
            u"[" + std::u16string(kHive) + (key.path.empty() ? u"" : u"\\" + key.path) + u"]\r\n";
        for (const RegValue& value : key.values) {
            // Data with a line break can fall back to hex, but a name has only the quoted form, so
            // the whole export fails and text stays as it was.
            if (HasLineBreak(value.name)) {
                why = "a value name of '" + ToUtf8(key.path) +
                      "' has a line break, which the format cannot hold";
                return false;
            }
            AppendValue(out, value);
        }
        out += u"\r\n";
    }
    text = std::move(out);
    return true;
}

// UTF-8 is written without a mark, which Decode takes as its default; the UTF-16 mark is what lets
// Decode tell the two apart.
std::vector<uint8_t> EncodeRegFile(const std::u16string& text, bool utf8) {
    if (utf8) {
        const std::string bytes = ToUtf8(text);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    }
    std::vector<uint8_t> bytes = {0xFF, 0xFE};
    bytes.reserve(2 + 2 * text.size());
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

} // namespace platform
