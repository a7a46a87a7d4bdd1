#include "kelvantab/EntryLines.h"

#include "kelvantab/CrontabFields.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace {

const CrontabField& DomField = CrontabFields[FieldDayOfMonth];
const CrontabField& DowField = CrontabFields[FieldDayOfWeek];

// Element e is bit e % 8 of byte e / 8, so element 10 is bit 2 of byte 1. Bits are only added, so
// callers clear the mask first; the spare bits after the last element then stay 0, which the
// bytewise comparisons count on.
void FillAll(const CrontabField& field, uint8_t* mask) {
    for (int e = 0; e < field.maskElements; ++e)
        mask[e / 8] |= static_cast<uint8_t>(1u << (e % 8));
}

// The days of month the mask does not name (days 1-31 only).
void Complement(const uint8_t (&dom)[4], uint8_t (&out)[4]) {
    // Each element is written either way, so `out` need not be cleared for the days themselves.
    // Bits past the last element are left as they were.
    for (int e = 0; e < DomField.maskElements; ++e) {
        const bool has = (dom[e / 8] & (1u << (e % 8))) != 0;
        if (!has)
            out[e / 8] |= static_cast<uint8_t>(1u << (e % 8));
        else
            out[e / 8] &= static_cast<uint8_t>(~(1u << (e % 8)));
    }
}

bool SameMasks(const uint8_t* a, const uint8_t* b, size_t size) {
    return std::memcmp(a, b, size) == 0;
}

// Everything but the two day masks, the number and the key name.
bool SameApartFromDays(const CCronEntry& a, const CCronEntry& b) {
    return a.CmdString == b.CmdString && SameMasks(a.Minute, b.Minute, sizeof a.Minute) &&
           SameMasks(a.Hour, b.Hour, sizeof a.Hour) &&
           SameMasks(a.Month, b.Month, sizeof a.Month) && a.Enabled == b.Enabled &&
           a.Impersonate == b.Impersonate && a.UserName == b.UserName && a.Domain == b.Domain &&
           a.Priority == b.Priority && a.Interact == b.Interact &&
           static_cast<const EntryValues&>(a) == b;
}

// An empty mask is not restricted, although it matches nothing; GroupEntries catches that case
// through AnyMaskEmpty.
bool IsRestricted(const CrontabField& field, const uint8_t* mask) {
    return !MaskIsFull(field, mask) && !MaskIsEmpty(field, mask);
}

// The first half of a split line: its days of month, every day of week.
bool IsFirstHalf(const CCronEntry& e) {
    // An ordinary entry for certain days of the month looks just the same, so this finds
    // candidates only. It takes a partner accepted by IsSecondHalfOf to make the entry half of a
    // pair.
    return MaskIsFull(DowField, e.DOW) && IsRestricted(DomField, e.DOM);
}

bool IsSecondHalfOf(const CCronEntry& first, const CCronEntry& second) {
    if (!IsRestricted(DowField, second.DOW) || !SameApartFromDays(first, second))
        return false;
    uint8_t others[4] = {};
    Complement(first.DOM, others);
    // Compares day by day instead of whole bytes, so a spare bit set in a stored mask cannot keep
    // two halves apart.
    for (int e = 0; e < DomField.maskElements; ++e) {
        const uint8_t bit = static_cast<uint8_t>(1u << (e % 8));
        if ((others[e / 8] & bit) != (second.DOM[e / 8] & bit))
            return false;
    }
    return true;
}

CrontabTime TimeOf(const CCronEntry& e) {
    CrontabTime time;
    std::memcpy(time.minute, e.Minute, sizeof time.minute);
    std::memcpy(time.hour, e.Hour, sizeof time.hour);
    std::memcpy(time.dom, e.DOM, sizeof time.dom);
    std::memcpy(time.month, e.Month, sizeof time.month);
    std::memcpy(time.dow, e.DOW, sizeof time.dow);
    // The masks do not record how a field was written, so the star is worked out from them: a
    // field naming every day counts as '*', and so does an empty one.
    time.domStar = !IsRestricted(DomField, e.DOM);
    time.dowStar = !IsRestricted(DowField, e.DOW);
    return time;
}

bool AnyMaskEmpty(const CCronEntry& e) {
    return MaskIsEmpty(CrontabFields[FieldMinute], e.Minute) ||
           MaskIsEmpty(CrontabFields[FieldHour], e.Hour) || MaskIsEmpty(DomField, e.DOM) ||
           MaskIsEmpty(CrontabFields[FieldMonth], e.Month) || MaskIsEmpty(DowField, e.DOW);
}

} // namespace

std::vector<CCronEntry> EntriesFromLine(const CrontabLine& line, const std::u16string& domain,
                                        bool asOwner) {
    CCronEntry entry;
    entry.RunAsOwner = line.directive.asOwner.value_or(asOwner) ? 1 : 0;
    entry.SetEnvironment(line.environment);
    entry.SetDescription(line.description);
    entry.SetMailOn(line.directive.mailOn);
    entry.SetName(line.directive.name);
    entry.SetTimeZone(line.timeZone);
    entry.SetAtStartup(line.atStartup ? 1 : 0);
    entry.Enabled = line.directive.disabled ? 0 : 1;
    entry.CmdString = line.command;
    entry.Priority = line.directive.priority;
    entry.Interact = line.directive.interact ? 1 : 0;
    entry.TimeLimit = line.directive.timeLimit;
    entry.Overlap = line.directive.overlap;
    entry.SetRandomDelay(line.directive.randomDelay);
    if (line.directive.catchUp) {
        entry.SetCatchUp(1);
        entry.SetCatchUpHours(*line.directive.catchUp);
    }
    if (!line.directive.runAs.empty()) {
        entry.Impersonate = 1;
        entry.UserName = line.directive.runAs;
        entry.Domain = line.directive.domain.empty() ? domain : line.directive.domain;
    }
    const CrontabTime& t = line.time;
    std::memcpy(entry.Minute, t.minute, sizeof entry.Minute);
    std::memcpy(entry.Hour, t.hour, sizeof entry.Hour);
    std::memcpy(entry.Month, t.month, sizeof entry.Month);
    std::memcpy(entry.DOM, t.dom, sizeof entry.DOM);
    std::memcpy(entry.DOW, t.dow, sizeof entry.DOW);
    if (!t.DaysEither() || line.directive.days == DayRule::Both)
        return {entry};
    // Either day may match: when one field names every day, every day runs.
    if (MaskIsFull(DomField, t.dom) || MaskIsFull(DowField, t.dow)) {
        std::memset(entry.DOM, 0, sizeof entry.DOM);
        std::memset(entry.DOW, 0, sizeof entry.DOW);
        FillAll(DomField, entry.DOM);
        FillAll(DowField, entry.DOW);
        return {entry};
    }
    CCronEntry byWeekday = entry;
    std::memset(entry.DOW, 0, sizeof entry.DOW);
    FillAll(DowField, entry.DOW);
    std::memset(byWeekday.DOM, 0, sizeof byWeekday.DOM);
    Complement(t.dom, byWeekday.DOM);
    return {entry, byWeekday};
}

std::vector<EntryGroup> GroupEntries(const CronEntryList& entries) {
    // In the order of their numbers, not the registry's order of names.
    std::vector<const CCronEntry*> order;
    for (const auto& e : entries)
        order.push_back(e.get());
    // Entries with equal numbers keep the order of the list. The groups hold pointers into that
    // list, so it has to outlive them.
    std::stable_sort(order.begin(), order.end(), [](const CCronEntry* a, const CCronEntry* b) {
        return a->EntryNumber < b->EntryNumber;
    });
    // First the pairs, wherever their halves stand: each first half takes
    // a second half no other took, the next-numbered one first, as an
    // import makes them.
    const size_t none = order.size();
    std::vector<size_t> partner(order.size(), none);
    std::vector<bool> isSecond(order.size(), false);
    // Halves share their command, so only entries of the same command are
    // looked at.
    std::unordered_map<std::u16string, std::vector<size_t>> byCommand;
    // Indices are added in ascending order, so each command's list is sorted by entry number too.
    for (size_t i = 0; i < order.size(); ++i)
        byCommand[order[i]->CmdString].push_back(i);
    for (size_t i = 0; i < order.size(); ++i) {
        if (!IsFirstHalf(*order[i]))
            continue;
        size_t match = none;
        for (size_t j : byCommand[order[i]->CmdString]) {
            // The first free match is taken, but one numbered directly after the first half
            // replaces it. With first half 5 and fitting second halves 2 and 6, 2 is found first
            // and 6 then wins. When the same line was imported twice as 1,2 and 3,4, this pairs 1
            // with 2 and 3 with 4.
            if (!isSecond[j] && partner[j] == none && j != i &&
                IsSecondHalfOf(*order[i], *order[j]) &&
                (match == none || order[j]->EntryNumber == order[i]->EntryNumber + 1))
                match = j;
        }
        if (match != none) {
            partner[i] = match;
            isSecond[match] = true;
        }
    }
    std::vector<EntryGroup> groups;
    for (size_t i = 0; i < order.size(); ++i) {
        // Already part of its first half's group, which stands at the first half's place in the
        // order even when the second has the lower number.
        if (isSecond[i])
            continue;
        const CCronEntry& e = *order[i];
        EntryGroup group;
        group.entries.push_back(&e);
        group.time = TimeOf(e);
        if (partner[i] != none) {
            const CCronEntry& second = *order[partner[i]];
            group.entries.push_back(&second);
            // The days of month come from the first half and the weekdays from the second, which
            // gives back the fields of the unsplit line. Both stars are cleared so that the line
            // means either day again.
            std::memcpy(group.time.dow, second.DOW, sizeof group.time.dow);
            group.time.domStar = false;
            group.time.dowStar = false;
        } else if (IsRestricted(DomField, e.DOM) && IsRestricted(DowField, e.DOW)) {
            group.bothDays = true;
        }
        // Checking the first half covers the pair: the second shares its minute, hour and month,
        // and a restricted day mask is never empty.
        group.expressible = !AnyMaskEmpty(e);
        groups.push_back(group);
    }
    return groups;
}

bool SameSettings(const CCronEntry& a, const CCronEntry& b) {
    return SameApartFromDays(a, b) && SameMasks(a.DOM, b.DOM, sizeof a.DOM) &&
           SameMasks(a.DOW, b.DOW, sizeof a.DOW);
}

bool SameEntry(const CCronEntry& a, const CCronEntry& b) {
    return SameSettings(a, b) && a.Password == b.Password && a.PasswordSealed == b.PasswordSealed;
}
