/*
 * Turns the text of one crontab time field into a bit mask, and a mask back into text. ParseField
 * walks a comma-separated list, reads numbers and names through ReadValue and sets a bit for each
 * value an item covers; FormatField collects the set bits and writes a star, a step or a list.
 * Both take their limits from a CrontabField row, so text made from a non-empty mask reads back to
 * the same mask. ParseField only adds bits, so its caller must start with a zeroed mask.
 */
#include "kelvantab/CrontabFields.h"

#include <cctype>
#include <vector>

namespace {

const char* const MonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
const char* const DayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// Eight elements share a byte, lowest bit first: element 10 is bit 2 of byte 1.
bool Has(const uint8_t* mask, int element) {
    return (mask[element / 8] & (1u << (element % 8))) != 0;
}

void Set(const uint8_t* mask, int element) {
    const_cast<uint8_t*>(mask)[element / 8] |= static_cast<uint8_t>(1u << (element % 8));
}

// The mask element of a field value; the day of week folds 7 onto Sunday.
int ElementOf(const CrontabField& field, int value) {
    // Day of month 31 gives (31 - 1) % 31 = 30, its last element; day of week 7 gives 7 % 7 = 0.
    return (value - field.maskLow) % field.maskElements;
}

std::string RangeText(const CrontabField& field) {
    return std::to_string(field.low) + "-" + std::to_string(field.high);
}

// A number or (where the field has them) a name, from `pos` on.
bool ReadValue(const CrontabField& field, std::string_view text, size_t& pos, int& value,
               std::string& why) {
    const size_t start = pos;
    if (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        long number = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            number = number * 10 + (text[pos] - '0');
            // The cap keeps a long run of digits from overflowing and still lies above the `high`
            // of every field, so the range check below refuses it.
            if (number > 1000)
                number = 1000;
            ++pos;
        }
        if (number < field.low || number > field.high) {
            // On failure `pos` goes back to where the value began, because ParseField reports it
            // as the offset of the fault.
            pos = start;
            why = std::to_string(number) + " is out of range for the " + field.name + " (" +
                  RangeText(field) + ")";
            return false;
        }
        value = static_cast<int>(number);
        return true;
    }
    // The whole run of letters is taken, so "monday" is compared as one word and does not pass as
    // "mon".
    while (pos < text.size() && std::isalpha(static_cast<unsigned char>(text[pos])))
        ++pos;
    std::string word;
    for (size_t i = start; i < pos; ++i)
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (field.names != nullptr && !word.empty()) {
        // The names array must have as many entries as the mask has elements: 12 for the month, 7
        // for the day of week.
        const int count = field.maskElements;
        for (int i = 0; i < count; ++i) {
            if (word == field.names[i]) {
                // Names count from `low`: "mar" is index 2 and gives month 3, while "sun" gives 0
                // and never 7.
                value = field.low + i;
                return true;
            }
        }
    }
    pos = start;
    // The message quotes the word in its original letter case, or the single character that
    // stopped the reading, or "nothing" at the end of the text, as after "5-".
    std::string shown = !word.empty() ? "'" + std::string(text.substr(start, word.size())) + "'"
                        : start < text.size() ? "'" + std::string(1, text[start]) + "'"
                                              : std::string("nothing");
    why = shown + " is not a " + field.name + " (" + RangeText(field) +
          (field.names != nullptr ? std::string(", or a three-letter name") : std::string()) + ")";
    return false;
}

} // namespace

// The rows must stay in the order of CrontabFieldIndex, which is also the order of the fields on a
// line.
const CrontabField CrontabFields[5] = {
    {"minute", 0, 59, 0, 60, nullptr},       {"hour", 0, 23, 0, 24, nullptr},
    {"day of month", 1, 31, 1, 31, nullptr}, {"month", 1, 12, 1, 12, MonthNames},
    {"day of week", 0, 7, 0, 7, DayNames},
};

bool ParseField(const CrontabField& field, std::string_view text, uint8_t* mask, size_t& badOffset,
                std::string& why) {
    size_t pos = 0;
    for (;;) {
        const size_t itemStart = pos;
        // A '*' keeps these bounds, so it covers the whole field; a number or name replaces both.
        int first = field.low;
        int last = field.high;
        bool range = true;
        if (pos < text.size() && text[pos] == '*') {
            ++pos;
        } else if (pos >= text.size() || text[pos] == ',') {
            // This catches an empty text, a leading or doubled comma, and a trailing one, since
            // the loop comes back here after each comma.
            badOffset = pos;
            why = std::string("an empty item in the ") + field.name + " list";
            return false;
        } else {
            if (!ReadValue(field, text, pos, first, why)) {
                badOffset = pos;
                return false;
            }
            last = first;
            range = pos < text.size() && text[pos] == '-';
            if (range) {
                ++pos;
                if (!ReadValue(field, text, pos, last, why)) {
                    badOffset = pos;
                    return false;
                }
                if (last < first) {
                    // Neither end is wrong alone, so the fault is placed at the start of the item.
                    badOffset = itemStart;
                    why = "the range " + std::to_string(first) + "-" + std::to_string(last) +
                          " of the " + field.name + " runs backwards";
                    return false;
                }
            }
        }
        int step = 1;
        if (pos < text.size() && text[pos] == '/') {
            // A lone number has no end to step towards, so "5/10" is refused here.
            if (!range) {
                badOffset = pos;
                why = "a step needs a range or '*' before it (as in */15 or 1-30/2)";
                return false;
            }
            ++pos;
            const size_t stepStart = pos;
            long number = 0;
            while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
                // The cap is wider than any field, so a huge step just leaves the first value, and
                // `value += step` cannot overflow.
                number = std::min<long>(number * 10 + (text[pos] - '0'), 1000);
                ++pos;
            }
            // A step of 0 must not get through: the loop below would never end.
            if (pos == stepStart || number < 1) {
                badOffset = stepStart;
                why = std::string("the step of the ") + field.name + " must be a number from 1 up";
                return false;
            }
            step = static_cast<int>(number);
        }
        for (int value = first; value <= last; value += step)
            Set(mask, ElementOf(field, value));
        if (pos == text.size())
            return true;
        // Whatever follows a complete item must be a comma, so "5x" and "*-7" stop here.
        if (text[pos] != ',') {
            badOffset = pos;
            why = "unexpected '" + std::string(1, text[pos]) + "' in the " + field.name + " field";
            return false;
        }
        ++pos;
    }
}

bool MaskIsFull(const CrontabField& field, const uint8_t* mask) {
    // Only the elements in use count; spare bits, such as the top four of the minute's 64, are not
    // looked at.
    for (int e = 0; e < field.maskElements; ++e) {
        if (!Has(mask, e))
            return false;
    }
    return true;
}

bool MaskIsEmpty(const CrontabField& field, const uint8_t* mask) {
    for (int e = 0; e < field.maskElements; ++e) {
        if (Has(mask, e))
            return false;
    }
    return true;
}

std::string FormatField(const CrontabField& field, const uint8_t* mask, bool allowStar) {
    std::vector<int> values;
    for (int e = 0; e < field.maskElements; ++e) {
        if (Has(mask, e))
            values.push_back(field.maskLow + e);
    }
    if (values.empty())
        return std::string();
    // The end comes from the mask and not from `high`, so a full day of week without the star is
    // "0-6", not "0-7".
    const int top = field.maskLow + field.maskElements - 1;
    if (static_cast<int>(values.size()) == field.maskElements)
        return allowStar ? "*" : std::to_string(field.low) + "-" + std::to_string(top);
    // A step from the field's first value to its end, as "*/15" says it.
    if (allowStar && values.size() >= 3 && values[0] == field.low) {
        const int step = values[1] - values[0];
        bool regular = values.back() + step > top;
        for (size_t i = 1; regular && i < values.size(); ++i)
            regular = values[i] - values[i - 1] == step;
        if (regular)
            return "*/" + std::to_string(step);
    }
    std::string text;
    for (size_t i = 0; i < values.size();) {
        size_t j = i;
        // Extends `j` to the last value of an unbroken run. Two neighbours are joined by a comma
        // and longer runs by a dash: 1, 2, 5, 6, 7 becomes "1,2,5-7".
        while (j + 1 < values.size() && values[j + 1] == values[j] + 1)
            ++j;
        if (!text.empty())
            text += ',';
        text += std::to_string(values[i]);
        if (j > i)
            text += (j == i + 1 ? "," : "-") + std::to_string(values[j]);
        i = j + 1;
    }
    return text;
}
