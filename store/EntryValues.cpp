/*
 * Turns an entry's optional settings into registry values and back, driven by one constant table
 * that pairs each value name with functions to read, store and compare it. ReadValue, WriteValues,
 * StoredNames and operator== walk that same table, so they agree on which values exist. Plain
 * numbers are reached in EntryValues by member pointer, while the rarer settings sit in a
 * separately allocated EntryExtras block. The setters create that block on demand and drop it once
 * everything in it is back at its default, so a null pointer and a block of defaults mean the
 * same.
 */
#include "store/EntryValues.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"

#include <algorithm>
#include <limits>
#include <string_view>

using platform::RegValueView;
using platform::Status;
using platform::ValueType;

namespace {

// How one optional value is read, written and compared. A value's bytes are
// `Stored` only while it differs from its default.
struct ValueField {
    std::u16string_view name;
    // Called by ReadValue once the name has matched; it has no way to report bytes that do not
    // fit.
    void (*read)(const RegValueView& value, EntryValues& values);
    // False when the value is at its default and so is not stored.
    bool (*stored)(const EntryValues& values, ValueType& type, std::vector<uint8_t>& bytes);
    bool (*equal)(const EntryValues& a, const EntryValues& b);
};

// A number in the record: REG_DWORD, little-endian. Stored data of more
// than four bytes, or a number the field cannot hold, leaves the default.
template <auto Member> struct Number {
    static void Read(const RegValueView& value, EntryValues& values) {
        // A value of no bytes passes this test and sets the field to 0.
        if (value.size > 4)
            return;
        uint32_t number = 0;
        // Built by shifts, so the result does not depend on the host's byte order, and a value of
        // one to three bytes works too: 2C 01 gives 0x2C + 0x100 = 300.
        for (size_t i = 0; i < value.size; ++i)
            number |= uint32_t(value.data[i]) << (8 * i);
        using Field = std::remove_reference_t<decltype(values.*Member)>;
        // Checked before the cast, which would otherwise cut the number down: 300 for a uint8_t
        // field would become 44. Here the field is left as it was.
        if (number <= std::numeric_limits<Field>::max())
            values.*Member = static_cast<Field>(number);
    }
    static bool Stored(const EntryValues& values, ValueType& type, std::vector<uint8_t>& bytes) {
        const uint32_t number = values.*Member;
        // Zero is the default of each member used with Number, so it is expressed by having no
        // value at all.
        if (number == 0)
            return false;
        type = ValueType::Dword;
        bytes = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
                 uint8_t(number >> 24)};
        return true;
    }
    static bool Equal(const EntryValues& a, const EntryValues& b) { return a.*Member == b.*Member; }
};

// A small number among the extras whose absence means something of its
// own (the computer's default), so that 0 is stored as 0: REG_DWORD while
// it is not `Absent`; a stored number above `Highest` reads as absent.
template <auto Member, void (EntryValues::*Set)(uint8_t), uint8_t Absent, uint8_t Highest>
struct ExtraChoice {
    // Unlike Number, this sets the field whatever the bytes are: data that does not fit puts it
    // back to `Absent` instead of leaving it alone. For MailOn a stored 3 is kept, a stored 4
    // becomes NoMailRule, and a value of no bytes reads as 0, which is MailOnOutput.
    static void Read(const RegValueView& value, EntryValues& values) {
        uint32_t number = 0;
        // The limit of four keeps the shift below 32 bits; a longer value is then turned down by
        // its size in the next statement.
        for (size_t i = 0; i < value.size && i < 4; ++i)
            number |= uint32_t(value.data[i]) << (8 * i);
        (values.*Set)(value.size <= 4 && number <= Highest ? static_cast<uint8_t>(number) : Absent);
    }
    static bool Stored(const EntryValues& values, ValueType& type, std::vector<uint8_t>& bytes) {
        const uint32_t number = values.Extras().*Member;
        // Tested against `Absent` and not 0, because 0 is a real choice here and has to reach the
        // registry.
        if (number == Absent)
            return false;
        type = ValueType::Dword;
        bytes = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
                 uint8_t(number >> 24)};
        return true;
    }
    static bool Equal(const EntryValues& a, const EntryValues& b) {
        return a.Extras().*Member == b.Extras().*Member;
    }
};

// A text among the extras: REG_SZ, up to its first zero.
template <auto Member, void (EntryValues::*Set)(std::u16string)> struct Text {
    // Goes through the setter, so that an empty text read into an entry without extras allocates
    // nothing.
    static void Read(const RegValueView& value, EntryValues& values) {
        (values.*Set)(platform::DecodeRegString(value.data, static_cast<uint32_t>(value.size)));
    }
    static bool Stored(const EntryValues& values, ValueType& type, std::vector<uint8_t>& bytes) {
        const std::u16string& text = values.Extras().*Member;
        if (text.empty())
            return false;
        type = ValueType::String;
        bytes = platform::EncodeRegString(text);
        return true;
    }
    static bool Equal(const EntryValues& a, const EntryValues& b) {
        return a.Extras().*Member == b.Extras().*Member;
    }
};

// A list of texts among the extras: REG_MULTI_SZ. A text the type cannot
// hold (empty, or with a zero) is left out.
template <auto Member, void (EntryValues::*Set)(std::vector<std::u16string>)> struct Texts {
    static void Read(const RegValueView& value, EntryValues& values) {
        (values.*Set)(platform::DecodeRegMultiString(value.data, value.size));
    }
    static bool Stored(const EntryValues& values, ValueType& type, std::vector<uint8_t>& bytes) {
        // A copy, so that the filtering below changes what is stored and not the entry itself.
        std::vector<std::u16string> texts = values.Extras().*Member;
        // In a REG_MULTI_SZ a zero ends a text and an empty text ends the list, so either would
        // cut off or split what follows. The list "A=1", "", "B=2" is stored as "A=1", "B=2".
        std::erase_if(texts, [](const std::u16string& text) {
            return text.empty() || text.find(u'\0') != std::u16string::npos;
        });
        if (texts.empty())
            return false;
        type = ValueType::MultiString;
        return platform::EncodeRegMultiString(texts, bytes);
    }
    // Compares the lists as held in memory, including texts that Stored leaves out: "A=1" alone
    // and "A=1" with an empty text after it are unequal although both store the same bytes.
    static bool Equal(const EntryValues& a, const EntryValues& b) {
        return a.Extras().*Member == b.Extras().*Member;
    }
};

// A number among the extras: REG_DWORD, as Number.
template <auto Member, void (EntryValues::*Set)(uint32_t)> struct ExtraNumber {
    // The member is a full uint32_t, so four bytes always fit and no range check is needed. Longer
    // data returns before the setter and leaves the member as it was.
    static void Read(const RegValueView& value, EntryValues& values) {
        if (value.size > 4)
            return;
        uint32_t number = 0;
        for (size_t i = 0; i < value.size; ++i)
            number |= uint32_t(value.data[i]) << (8 * i);
        (values.*Set)(number);
    }
    static bool Stored(const EntryValues& values, ValueType& type, std::vector<uint8_t>& bytes) {
        const uint32_t number = values.Extras().*Member;
        if (number == 0)
            return false;
        type = ValueType::Dword;
        bytes = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16),
                 uint8_t(number >> 24)};
        return true;
    }
    static bool Equal(const EntryValues& a, const EntryValues& b) {
        return a.Extras().*Member == b.Extras().*Member;
    }
};

// Packs the three static functions of a kind into a table row. They carry no state, so plain
// function pointers do and the table can be a compile-time constant.
template <typename Kind> constexpr ValueField Field(std::u16string_view name) {
    return {name, &Kind::Read, &Kind::Stored, &Kind::Equal};
}

// Every optional value of an entry key. A new one is one more line here (and
// its member above).
constexpr ValueField ValueFields[] = {
    Field<Number<&EntryValues::TimeLimit>>(u"TimeLimit"),
    Field<Number<&EntryValues::Overlap>>(u"Overlap"),
    Field<Number<&EntryValues::RunAsOwner>>(u"RunAsOwner"),
    Field<ExtraChoice<&EntryExtras::MailOn, &EntryValues::SetMailOn, NoMailRule, MailNever>>(
        u"MailOn"),
    Field<Texts<&EntryExtras::Environment, &EntryValues::SetEnvironment>>(u"Environment"),
    Field<Text<&EntryExtras::Description, &EntryValues::SetDescription>>(u"Description"),
    Field<Text<&EntryExtras::Name, &EntryValues::SetName>>(u"Name"),
    Field<Text<&EntryExtras::TimeZone, &EntryValues::SetTimeZone>>(u"TimeZone"),
    Field<ExtraNumber<&EntryExtras::AtStartup, &EntryValues::SetAtStartup>>(u"AtStartup"),
    Field<ExtraNumber<&EntryExtras::CatchUp, &EntryValues::SetCatchUp>>(u"CatchUp"),
    Field<ExtraNumber<&EntryExtras::CatchUpHours, &EntryValues::SetCatchUpHours>>(u"CatchUpHours"),
    Field<ExtraNumber<&EntryExtras::RandomDelay, &EntryValues::SetRandomDelay>>(u"RandomDelay"),
};

// The length test comes first, so names of different length are never the same, whatever the
// comparison after it makes of them.
bool SameName(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && platform::EqualsNoCase(a, b);
}

} // namespace

// Only ASCII ranges are accepted, so the answer does not depend on a locale and an accented letter
// is refused. Each accepted character is one UTF-16 unit, which makes size() a true count of
// characters.
bool IsEntryName(std::u16string_view name) {
    if (name.empty() || name.size() > 64)
        return false;
    return std::all_of(name.begin(), name.end(), [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_' || c == u'.';
    });
}

bool SameEntryName(std::u16string_view a, std::u16string_view b) {
    return SameName(a, b);
}

bool RunsAsOwnerByDefault(const std::u16string& account) {
    return account != u"root";
}

// Without a block this gives one shared, constant set of defaults, so the getters need no null
// check. A reference into an entry's own block lasts only until a setter drops the block or the
// entry is assigned to.
const EntryExtras& EntryValues::Extras() const {
    static const EntryExtras none;
    return m_extras.m_extras ? *m_extras.m_extras : none;
}

// Creates the block on first use. Whoever writes through the result must call DropEmptyExtras
// afterwards, or a block holding nothing but defaults could stay behind.
EntryExtras& EntryValues::EditExtras() {
    if (!m_extras.m_extras)
        m_extras.m_extras = std::make_unique<EntryExtras>();
    return *m_extras.m_extras;
}

// Compares with a freshly built block, so a new EntryExtras member is covered by its own
// initializer with no change here.
void EntryValues::DropEmptyExtras() {
    if (m_extras.m_extras && *m_extras.m_extras == EntryExtras())
        m_extras.m_extras.reset();
}

void EntryValues::SetEnvironment(std::vector<std::u16string> environment) {
    // Clearing something that was never set would only allocate a block and free it again.
    if (environment.empty() && !m_extras.m_extras)
        return;
    EditExtras().Environment = std::move(environment);
    // Clearing the last extra frees the block; if a description is still set, for instance, the
    // block stays.
    DropEmptyExtras();
}

void EntryValues::SetDescription(std::u16string description) {
    if (description.empty() && !m_extras.m_extras)
        return;
    EditExtras().Description = std::move(description);
    DropEmptyExtras();
}

void EntryValues::SetName(std::u16string name) {
    if (name.empty() && !m_extras.m_extras)
        return;
    EditExtras().Name = std::move(name);
    DropEmptyExtras();
}

// Written out instead of using SetExtra, which takes T() as the default. For this member T() is 0,
// a real rule (MailOnOutput), and SetExtra would ignore it on an entry without extras.
void EntryValues::SetMailOn(uint8_t rule) {
    if (rule == NoMailRule && !m_extras.m_extras)
        return;
    EditExtras().MailOn = rule;
    DropEmptyExtras();
}

// A member without a row in the table does not count here, so two entries differing only in such a
// member would compare equal.
bool EntryValues::operator==(const EntryValues& other) const {
    return std::all_of(std::begin(ValueFields), std::end(ValueFields),
                       [&](const ValueField& field) { return field.equal(*this, other); });
}

bool EntryValues::ReadValue(const RegValueView& value) {
    for (const ValueField& field : ValueFields) {
        if (SameName(field.name, value.name)) {
            field.read(value, *this);
            return true;
        }
    }
    return false;
}

// Runs the same `stored` functions as WriteValues and throws the bytes away, so the two cannot
// disagree about which values are written. Names come in table order.
std::vector<std::u16string> EntryValues::StoredNames() const {
    std::vector<std::u16string> names;
    for (const ValueField& field : ValueFields) {
        ValueType type = ValueType::None;
        std::vector<uint8_t> bytes;
        if (field.stored(*this, type, bytes))
            names.emplace_back(field.name);
    }
    return names;
}

// Works in table order and stops at the first failure. Values set or deleted before it are not put
// back here, so undoing them is up to the caller.
Status EntryValues::WriteValues(platform::RegistryKey& key,
                                const std::vector<std::u16string>& stored) const {
    for (const ValueField& field : ValueFields) {
        const std::u16string name(field.name);
        ValueType type = ValueType::None;
        std::vector<uint8_t> bytes;
        Status status = Status::Success;
        if (field.stored(*this, type, bytes)) {
            status = key.SetValue(name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
        } else if (std::any_of(stored.begin(), stored.end(),
                               [&](const std::u16string& s) { return SameName(s, name); })) {
            status = key.DeleteValue(name);
        }
        if (!platform::Succeeded(status))
            return status;
    }
    return Status::Success;
}
