#include "store/EntryCommand.h"

namespace {

std::string TooLong(size_t bytes) {
    return "the command is " + std::to_string(bytes) + " bytes long; a command holds at most " +
           std::to_string(LargestCommandBytes) + " bytes (64 KiB)";
}

// The length of the well-formed UTF-8 sequence at text[i], 0 when there is
// none (overlong forms, surrogates and code points past U+10FFFF included).
size_t SequenceAt(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

} // namespace

std::string CommandFault(std::string_view command, size_t& at) {
    for (size_t i = 0; i < command.size();) {
        at = i;
        if (command[i] == '\0')
            return "the command holds a NUL byte, which no command can carry";
        const size_t length = SequenceAt(command, i);
        if (length == 0)
            return "the command is not valid UTF-8 text";
        i += length;
    }
    if (command.size() > LargestCommandBytes) {
        at = LargestCommandBytes;
        return TooLong(command.size());
    }
    at = 0;
    return std::string();
}

std::string CommandFault(std::u16string_view command, size_t& at) {
    size_t bytes = 0;
    size_t pastBound = 0;
    for (size_t i = 0; i < command.size(); ++i) {
        at = i;
        const char16_t unit = command[i];
        if (unit == u'\0')
            return "the command holds a NUL character, which no command can carry";
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < command.size() &&
            command[i + 1] >= 0xDC00 && command[i + 1] <= 0xDFFF) {
            bytes += 4;
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return "the command holds a lone surrogate, which is not text";
        } else {
            bytes += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        }
        if (bytes > LargestCommandBytes && pastBound == 0)
            pastBound = at;
    }
    if (bytes > LargestCommandBytes) {
        at = pastBound;
        return TooLong(bytes);
    }
    at = 0;
    return std::string();
}
