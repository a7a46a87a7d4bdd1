#pragma once

#include "store/EntryValues.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CTabEntry;

// What a start does while a run of the same entry is still going.
enum OverlapRule : uint32_t {
    OverlapStartAnother = 0, // start another run, as always
    OverlapSkip = 1,         // skip this start (recorded in the history)
    OverlapReplace = 2,      // stop the running one, then start
};

// One scheduled command of one account. The fields are plain and public:
// the service and the editor read and write them by name. The optional
// values (TimeLimit, Overlap, RunAsOwner and the extras) are those of
// EntryValues.
//
// The five masks form one 18-byte schedule block (DOM at 0, DOW at 4, Hour
// at 5, Minute at 8, Month at 16): they are byte arrays declared one after
// the other, so nothing pads them apart, and Schedule() gives the block.
// Element k of a mask is bit (k mod 8) of byte (k div 8).
class CCronEntry : public EntryValues {
public:
    static constexpr size_t ScheduleSize = 18;
    static constexpr size_t DomOffset = 0;
    static constexpr size_t DowOffset = 4;
    static constexpr size_t HourOffset = 5;
    static constexpr size_t MinuteOffset = 8;
    static constexpr size_t MonthOffset = 16;

    CCronEntry() = default;
    // Wipes the password before its memory is released.
    ~CCronEntry();

    CCronEntry(const CCronEntry&) = default;
    CCronEntry& operator=(const CCronEntry&) = default;

    // A schedule holds thousands: each comes from the records' own pool
    // (see RecordPool), not from the heap.
    static void* operator new(size_t size);
    static void operator delete(void* entry, size_t size);

    // Members are in an order that leaves no padding between them: the
    // masks first, in the room EntryValues leaves at its end.
    uint8_t DOM[4] = {};         // element k: day k + 1
    uint8_t DOW[1] = {};         // element k: day of week k, 0 Sunday
    uint8_t Hour[3] = {};        // element k: hour k
    uint8_t Minute[8] = {};      // element k: minute k
    uint8_t Month[2] = {};       // element k: month k + 1
    uint32_t EntryNumber = 0;    // unique within the account
    uint32_t Impersonate = 0;    // 1: run under UserName/Domain/Password
    uint32_t PasswordSealed = 0; // 1: Password holds the stored sealed text
    uint32_t Priority = 0;       // 0 Real Time, 1 High, 2 Normal, 3 Idle
    uint32_t Interact = 0;       // 1: may interact with the desktop
    uint32_t Enabled = 0;        // not 0: the service runs the entry
    std::u16string KeyName;      // the subkey the entry was loaded from
    std::u16string UserName;
    std::u16string Domain;
    // The password in one of two forms, as PasswordSealed tells: clear text
    // (typed by the user, or opened by the service), or the sealed text as
    // stored, which only the target computer's service can open.
    std::u16string Password;
    std::u16string CmdString;

    // The 18 schedule bytes as one block, by the offsets above.
    uint8_t* Schedule() { return DOM; }
    const uint8_t* Schedule() const { return DOM; }
    void ClearSchedule();

    // Sets Enabled in memory and in the entry's key (by KeyName) under the
    // account of `tab` on `computer`: 0 success, 1 key or value failure
    // (memory already changed), 2 no connection (nothing changed).
    int SetEnabled(uint32_t value, const CTabEntry& tab, const std::u16string& computer);

    // Each replaces `text` with its label ("DOM:  " ...) and the mask's
    // tokens; each returns 0.
    int GetDOMText(std::u16string& text) const;
    int GetDOWText(std::u16string& text) const;
    int GetHourText(std::u16string& text) const;
    int GetMinuteText(std::u16string& text) const;
    int GetMonthText(std::u16string& text) const;
};

// A schedule holds many: the optional values cost the record no more than
// the two numbers it had before them.
static_assert(sizeof(CCronEntry) <= 216);
