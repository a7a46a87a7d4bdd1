#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class RegistryKey;
struct RegValueView;
} // namespace platform

// Whether a text may name an entry: 1 to 64 letters, digits and "-_.".
bool IsEntryName(std::u16string_view name);
// Whether two entry names are the same one (letter case does not count).
bool SameEntryName(std::u16string_view a, std::u16string_view b);

// When an entry's runs are mailed (its MailOn value, or platform.conf's
// mail.on for an entry without one).
enum MailRule : uint8_t {
    MailOnOutput = 0,  // whenever the run wrote anything, as cron does
    MailOnFailure = 1, // only when it failed
    MailAlways = 2,
    MailNever = 3,
    NoMailRule = 0xFF, // the entry has none: the computer's default
};

// Whether a new entry of `account` runs as the account itself (RunAsOwner),
// as cron runs a crontab's lines: for every account but root, whose tasks
// the service runs as root either way.
bool RunsAsOwnerByDefault(const std::u16string& account);

// The values of an entry that few entries have, kept apart from the record:
// an entry without any of them costs one null pointer.
struct EntryExtras {
    // NAME=value texts applied in order to the task's environment.
    std::vector<std::u16string> Environment;
    // The comment lines above the entry in its crontab, without their '#',
    // joined by '\n'.
    std::u16string Description;
    // The IANA zone whose local time the masks are read in; empty: the computer's.
    std::u16string TimeZone;
    uint32_t AtStartup = 0;    // 1: runs at the first service start after a boot, masks unused
    uint32_t CatchUp = 0;      // 1: a due time missed within CatchUpHours runs once at start
    uint32_t CatchUpHours = 0; // the catch-up window in hours; 0: the default
    uint32_t RandomDelay = 0;  // seconds: each start waits a random time below this
    // When the entry's runs are mailed; NoMailRule: the computer's default.
    uint8_t MailOn = NoMailRule;
    // The entry's name, unique within its account in any letter case, so
    // that a command can find it on every computer (IsEntryName).
    std::u16string Name;

    bool operator==(const EntryExtras&) const = default;
};

// The optional values of an entry key, besides the thirteen every entry
// has. Each is stored only while it differs from its default (0 or empty),
// so an entry that never had one keeps exactly the values it was written
// with, and an absent one reads as its default. Every value is named once,
// in the field table of EntryValues.cpp, which reads, writes and compares
// them all; copies are whole.
//
// The pointer comes first and the small numbers after it, so that a record
// built on this one puts its own bytes in the padding at the end.
class EntryValues {
    // Copies the extras it points to, so that copies of an entry never
    // share them.
    class ExtrasPointer {
    public:
        ExtrasPointer() = default;
        ExtrasPointer(const ExtrasPointer& other) { *this = other; }
        ExtrasPointer& operator=(const ExtrasPointer& other) {
            if (this != &other)
                m_extras =
                    other.m_extras ? std::make_unique<EntryExtras>(*other.m_extras) : nullptr;
            return *this;
        }
        ExtrasPointer(ExtrasPointer&&) noexcept = default;
        ExtrasPointer& operator=(ExtrasPointer&&) noexcept = default;

        std::unique_ptr<EntryExtras> m_extras; // null: every extra at its default
    };
    ExtrasPointer m_extras;

public:
    uint32_t TimeLimit = 0; // minutes a run may take; 0 none
    uint8_t Overlap = 0;    // a run still going at the next start: an OverlapRule
    uint8_t RunAsOwner = 0; // 1: the task runs as the entry's own account, not the service's

    // The extras, empty ones when the entry has none.
    const EntryExtras& Extras() const;
    const std::vector<std::u16string>& Environment() const { return Extras().Environment; }
    const std::u16string& Description() const { return Extras().Description; }
    uint8_t MailOn() const { return Extras().MailOn; }
    const std::u16string& Name() const { return Extras().Name; }
    const std::u16string& TimeZone() const { return Extras().TimeZone; }
    uint32_t AtStartup() const { return Extras().AtStartup; }
    uint32_t CatchUp() const { return Extras().CatchUp; }
    uint32_t CatchUpHours() const { return Extras().CatchUpHours; }
    uint32_t RandomDelay() const { return Extras().RandomDelay; }
    // Each keeps the extras block only while something in it is set.
    void SetEnvironment(std::vector<std::u16string> environment);
    void SetDescription(std::u16string description);
    void SetTimeZone(std::u16string zone) { SetExtra<&EntryExtras::TimeZone>(std::move(zone)); }
    void SetAtStartup(uint32_t value) { SetExtra<&EntryExtras::AtStartup>(value); }
    void SetCatchUp(uint32_t value) { SetExtra<&EntryExtras::CatchUp>(value); }
    void SetCatchUpHours(uint32_t hours) { SetExtra<&EntryExtras::CatchUpHours>(hours); }
    void SetRandomDelay(uint32_t seconds) { SetExtra<&EntryExtras::RandomDelay>(seconds); }
    void SetMailOn(uint8_t rule);
    void SetName(std::u16string name);

    // Every value equal, by the field table.
    bool operator==(const EntryValues& other) const;

    // The value read from an entry key into its field, when its name (in any
    // letter case) is one of these: true then, also when the bytes do not
    // fit the field, which then keeps its default.
    bool ReadValue(const platform::RegValueView& value);
    // Sets each value that differs from its default in `key` and deletes each
    // other one that `key` holds now (`stored`: the names of the values it
    // holds, in any letter case). Remotely a deletion queues until the commit,
    // where one of a value that is not there would fail the whole entry.
    platform::Status WriteValues(platform::RegistryKey& key,
                                 const std::vector<std::u16string>& stored) const;
    // The names of the values WriteValues stores for these.
    std::vector<std::u16string> StoredNames() const;

private:
    void DropEmptyExtras();
    EntryExtras& EditExtras();
    template <auto Member, typename T> void SetExtra(T value) {
        if (value == T() && !m_extras.m_extras)
            return;
        EditExtras().*Member = std::move(value);
        DropEmptyExtras();
    }
};
