#include "platform/ctl/RegValueText.h"

#include "platform/common/Text.h"

#include <cstdio>
#include <string_view>
#include <strings.h>

using platform::ValueType;

namespace {

struct TypeName {
    ValueType type;
    const char* name;
};

constexpr TypeName kTypeNames[] = {
    {ValueType::String, "REG_SZ"},
    {ValueType::ExpandString, "REG_EXPAND_SZ"},
    {ValueType::Dword, "REG_DWORD"},
    {ValueType::Binary, "REG_BINARY"},
    {ValueType::MultiString, "REG_MULTI_SZ"},
};

// How the texts of a REG_MULTI_SZ are written on a command line and shown.
constexpr std::string_view kTextSeparator = "\\0";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Setting bit 0x20 folds ASCII upper case onto lower case: 'F' (0x46) becomes 'f' (0x66),
    // which gives 102 - 97 + 10 = 15.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

bool ParseDword(const std::string& text, uint32_t& value) {
    // A bare "0x" is too short to count as hex. It is read as decimal instead and fails at the
    // 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] | 0x20) == 'x';
    const size_t start = hex ? 2 : 0;
    if (text.size() == start) {
        return false;
    }
    uint64_t result = 0;
    for (size_t i = start; i < text.size(); ++i) {
        const int digit =
            hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) {
            return false;
        }
        result = result * (hex ? 16 : 10) + digit;
        // Checked after each digit, so the 64-bit sum cannot wrap: it enters a round at no more
        // than 4294967295, and sixteen times that plus 15 still fits. "4294967296" is refused at
        // its last digit.
        if (result > UINT32_MAX) {
            return false;
        }
    }
    value = static_cast<uint32_t>(result);
    return true;
}

} // namespace

bool ParseValueType(const std::string& text, ValueType& type) {
    for (const auto& entry : kTypeNames) {
        if (strcasecmp(text.c_str(), entry.name) == 0) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

std::string ValueTypeName(ValueType type) {
    for (const auto& entry : kTypeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    // Types this tool does not write are still shown, by number.
    return type == ValueType::None ? "REG_NONE"
                                   : "REG_TYPE_" + std::to_string(static_cast<uint32_t>(type));
}

bool ParseValueData(ValueType type, const std::string& data, std::vector<uint8_t>& bytes,
                    std::string& why) {
    switch (type) {
    case ValueType::String:
    case ValueType::ExpandString:
        bytes = platform::EncodeRegString(platform::FromUtf8(data));
        return true;
    case ValueType::Dword: {
        uint32_t value = 0;
        if (!ParseDword(data, value)) {
            why = "'" + data +
                  "' is not a REG_DWORD (a number from 0 to 4294967295, decimal or 0x-hex)";
            return false;
        }
        bytes = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                 static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        return true;
    }
    case ValueType::MultiString: {
        std::vector<std::u16string> texts;
        for (size_t start = 0; !data.empty() && start <= data.size();) {
            size_t end = data.find(kTextSeparator, start);
            if (end == std::string::npos) {
                end = data.size();
            }
            texts.push_back(platform::FromUtf8(data.substr(start, end - start)));
            start = end + kTextSeparator.size();
        }
        if (!platform::EncodeRegMultiString(texts, bytes)) {
            why = "'" + data + "' is not REG_MULTI_SZ data (texts separated by \\0, none empty)";
            return false;
        }
        return true;
    }
    case ValueType::Binary: {
        std::vector<uint8_t> result;
        if (data.size() % 2 != 0) {
            why = "'" + data + "' is not REG_BINARY data (hex byte pairs such as 00ff10)";
            return false;
        }
        for (size_t i = 0; i < data.size(); i += 2) {
            const int high = HexDigit(data[i]);
            const int low = HexDigit(data[i + 1]);
            if (high < 0 || low < 0) {
                why = "'" + data + "' is not REG_BINARY data (hex byte pairs such as 00ff10)";
                return false;
            }
            result.push_back(static_cast<uint8_t>(high * 16 + low));
        }
        bytes = std::move(result);
        return true;
    }
    default:
        why = "unsupported value type";
        return false;
    }
}

std::string FormatValueData(ValueType type, const std::vector<uint8_t>& bytes) {
    if (type == ValueType::String || type == ValueType::ExpandString) {
        return platform::ToUtf8(
            platform::DecodeRegString(bytes.data(), static_cast<uint32_t>(bytes.size())));
    }
    if (type == ValueType::MultiString) {
        std::string out;
        for (const std::u16string& text :
             platform::DecodeRegMultiString(bytes.data(), bytes.size())) {
            out += (out.empty() ? "" : std::string(kTextSeparator)) + platform::ToUtf8(text);
        }
        return out;
    }
    char hex[3];
    if (type == ValueType::Dword && bytes.size() == 4) {
        char text[16];
        const uint32_t value =
            bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
        std::snprintf(text, sizeof text, "0x%x", value);
        return text;
    }
    // A DWORD of another size is shown byte by byte rather than misread.
    std::string out;
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

namespace {

// Whether a first component names a root key of the platform's registry, by
// its full name or its usual abbreviation.
bool IsRootKeyName(const std::u16string& name) {
    static const char16_t* const kShortNames[] = {u"HKLM", u"HKCU", u"HKCR",
                                                  u"HKU",  u"HKCC", u"HKPD"};
    // Anything that begins with HKEY_ counts as a root key, even an unknown one such as
    // HKEY_OTHER, so it is refused instead of becoming an ordinary key name.
    const std::u16string prefix = u"HKEY_";
    if (name.size() >= prefix.size() &&
        platform::EqualsNoCase(name.substr(0, prefix.size()), prefix)) {
        return true;
    }
    for (const char16_t* shortName : kShortNames) {
        if (platform::EqualsNoCase(name, shortName)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool NormaliseKeyPath(const std::string& path, std::u16string& keyPath, std::string& why) {
    std::u16string key = platform::FromUtf8(path);
    // A root key is a root key, never a key of that name below
    // HKEY_LOCAL_MACHINE: only that one is kept here.
    const std::u16string first = key.substr(0, key.find(u'\\'));
    if (IsRootKeyName(first)) {
        if (!platform::EqualsNoCase(first, u"HKEY_LOCAL_MACHINE") &&
            !platform::EqualsNoCase(first, u"HKLM")) {
            why = "the root key '" + platform::ToUtf8(first) +
                  "' is not kept here (only HKEY_LOCAL_MACHINE)";
            return false;
        }
        // Without a backslash the first component is the whole path, so a lone "HKLM" ends here.
        // "HKLM\" is one character longer, is cut down to nothing and is refused as empty.
        if (first.size() == key.size()) {
            why = "the key path names HKEY_LOCAL_MACHINE itself, not a key below it";
            return false;
        }
        key = key.substr(first.size() + 1);
    }
    if (key.empty()) {
        why = "the key path is empty";
        return false;
    }
    size_t start = 0;
    // The bound includes key.size() so that a trailing backslash is noticed: for "A\" the second
    // round starts at 2, the size, and finds a component of length 0. For "A" the start moves to
    // 2, past the size of 1, and the loop ends.
    while (start <= key.size()) {
        size_t end = key.find(u'\\', start);
        if (end == std::u16string::npos) {
            end = key.size();
        }
        const size_t length = end - start;
        if (length == 0) {
            why = "the key path has an empty component (a leading, trailing or doubled backslash)";
            return false;
        }
        // Counted in UTF-16 units, so a character outside the basic plane counts as two.
        if (length > 255) {
            why = "a key name is longer than 255 characters";
            return false;
        }
        for (size_t i = start; i < end; ++i) {
            // U+FFFD, the Unicode replacement character, is taken as the mark of invalid UTF-8, so
            // a path that really contains it is refused too.
            if (key[i] < 0x20 || key[i] == 0x7F || key[i] == 0xFFFD) {
                why = "the key path has a control character or invalid UTF-8";
                return false;
            }
        }
        start = end + 1;
    }
    keyPath = key;
    return true;
}
