/*
 * Fills a message's inserts in one pass from left to right, copying plain characters and replacing
 * the percent sequences. Inserted strings go straight to the output and are not scanned again, so
 * a percent sign inside one has no effect.
 */
#include "platform/eventlog/MessageTable.h"

namespace platform {

namespace {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

// The text without its own final line end, which the table keeps for the
// platform's viewer and which a record's text does not show.
std::u16string_view WithoutFinalLineEnd(std::u16string_view text) {
    // At most one line end is removed, and "\r\n" is tried first so that its '\r' does not stay
    // behind.
    if (text.size() >= 2 && text.substr(text.size() - 2) == u"\r\n") {
        return text.substr(0, text.size() - 2);
    }
    if (!text.empty() && text.back() == u'\n') {
        return text.substr(0, text.size() - 1);
    }
    return text;
}

} // namespace

std::u16string FormatMessageText(std::u16string_view text,
                                 const std::vector<std::u16string>& strings) {
    text = WithoutFinalLineEnd(text);
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            out += u'\n';
            i += 2;
            continue;
        }
        // A percent sign at the very end has nothing to introduce and is copied as it is.
        if (c != u'%' || i + 1 >= text.size()) {
            out += c;
            ++i;
            continue;
        }
        const char16_t next = text[i + 1];
        // Must come before the digit branch, which would take the zero for a string number.
        if (next == u'0') {
            break;
        }
        if (IsDigit(next)) {
            size_t end = i + 2;
            unsigned number = next - u'0';
            // A number has two digits at most: "%123" is string 12 followed by the character '3'.
            if (end < text.size() && IsDigit(text[end])) {
                number = number * 10 + (text[end] - u'0');
                ++end;
            }
            // A "!format!" after the number: every insertion string is a
            // string here, so the format only needs skipping.
            if (end < text.size() && text[end] == u'!') {
                const size_t close = text.find(u'!', end + 1);
                // Without a closing '!' the mark is ordinary text and stays in the output. For
                // "%1!s!" at position 0 the close is at 4 and the scan resumes at 5.
                if (close != std::u16string_view::npos) {
                    end = close + 1;
                }
            }
            if (number >= 1 && number <= strings.size()) {
                out += strings[number - 1];
            } else {
                // Copies the whole insert with its format, so "%3!s!" with two strings stays
                // visible as "%3!s!".
                out += text.substr(i, end - i);
            }
            i = end;
            continue;
        }
        switch (next) {
        case u'n':
            out += u'\n';
            break;
        case u't':
            out += u'\t';
            break;
        case u'b':
            out += u' ';
            break;
        case u'r':
            out += u'\r';
            break;
        case u'%':
        case u'.':
        case u'!':
            out += next;
            break;
        default:
            out += u'%';
            out += next;
            break;
        }
        i += 2;
    }
    return out;
}

} // namespace platform
