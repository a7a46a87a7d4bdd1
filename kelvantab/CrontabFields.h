#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One of crontab's five time fields: its values, their names, and how a
// value maps to an element of the service's mask.
struct CrontabField {
    const char* name;         // "minute", "hour", "day of month", "month", "day of week"
    int low;                  // the smallest value the field takes
    int high;                 // the largest (7 for the day of week: Sunday again)
    int maskLow;              // the value of mask element 0
    int maskElements;         // elements in use in the mask
    const char* const* names; // three-letter names from `low`, or null
};

// In line order: minute, hour, day of month, month, day of week.
extern const CrontabField CrontabFields[5];
enum CrontabFieldIndex { FieldMinute, FieldHour, FieldDayOfMonth, FieldMonth, FieldDayOfWeek };

// Sets in `mask` the elements a field's text names (numbers, names in any
// letter case, ranges, steps over '*' or a range, lists). False with the
// byte offset in `text` of what is wrong and why; the mask is then
// unspecified.
bool ParseField(const CrontabField& field, std::string_view text, uint8_t* mask, size_t& badOffset,
                std::string& why);

// The shortest text of ours for a mask: "*" when every element is set
// (unless `allowStar` is false: then the full range), "*/N" for a step
// over the whole field (only with `allowStar`), otherwise a list of
// numbers and ranges. Empty for a mask with no element set.
std::string FormatField(const CrontabField& field, const uint8_t* mask, bool allowStar);

bool MaskIsFull(const CrontabField& field, const uint8_t* mask);
bool MaskIsEmpty(const CrontabField& field, const uint8_t* mask);
