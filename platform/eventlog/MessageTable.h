#pragma once

#include "platform/common/Status.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A program carries its message table inside its own file, in the ELF section
// "msgtable", so the log viewer can format a record from the file that the
// event source's registration names. The table is one blob:
//   "KVMSGTB1" then, per message, uint32 identifier, uint32 byte length of the
//   UTF-8 text, the text; a zero identifier with zero length ends it.
// Numbers are little-endian. When several translation units of one program
// define tables, the linker puts their blobs one after the other into the
// section (zero bytes of alignment may sit between them); readers take them
// all. Texts use the platform's inserts: "%n" a line break, "%1", "%1!s!"
// the first insertion string, "%%" a percent sign.
#define KV_MESSAGE_TABLE_SECTION "msgtable"

namespace platform {

struct MessageTableEntry {
    uint32_t id;
    const char* text; // UTF-8, with its final "\r\n"
};

// The messages of one program's file.
class MessageTable {
public:
    // Reads the table from the "msgtable" section of an ELF64 program.
    // NotFound when the file or the section is missing, BadFormat when the
    // file is no ELF64 program or the table is damaged.
    static Status Load(const std::string& programPath, MessageTable& table);
    // Reads the blobs of a section's contents.
    static Status Parse(const void* data, size_t size, MessageTable& table);

    // The text as the table holds it, final line end included. NotFound
    // when the table has no such message.
    Status Find(uint32_t id, std::u16string& text) const;
    size_t Size() const { return m_texts.size(); }

private:
    std::map<uint32_t, std::string> m_texts; // identifier -> UTF-8 text
};

// The text of a message with its inserts filled: "%n" and the table's own
// line ends become "\n", "%1".."%99" (also with a "!format!" after the
// number) the insertion strings, "%%" a percent sign, "%t" a tab, "%b" a
// blank, "%." and "%!" themselves, "%0" ends the text. The text's own final
// line end is left out. An insert without a string stays as written.
std::u16string FormatMessageText(std::u16string_view text,
                                 const std::vector<std::u16string>& strings);

namespace msgtable {

constexpr size_t TextLength(const char* text) {
    size_t n = 0;
    while (text[n] != '\0') {
        ++n;
    }
    return n;
}

template <size_t N> constexpr size_t BlobSize(const MessageTableEntry (&entries)[N]) {
    size_t size = 8 + 8; // the magic and the end marker
    for (const auto& e : entries) {
        size += 8 + TextLength(e.text);
    }
    return size;
}

// A table is sound when every identifier is non-zero (zero ends the blob)
// and appears once.
template <size_t N> constexpr bool IsSound(const MessageTableEntry (&entries)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (entries[i].id == 0) {
            return false;
        }
        for (size_t k = i + 1; k < N; ++k) {
            if (entries[i].id == entries[k].id) {
                return false;
            }
        }
    }
    return true;
}

template <size_t Size, size_t N>
constexpr std::array<unsigned char, Size> BuildBlob(const MessageTableEntry (&entries)[N]) {
    std::array<unsigned char, Size> blob{};
    size_t at = 0;
    for (char c : {'K', 'V', 'M', 'S', 'G', 'T', 'B', '1'}) {
        blob[at++] = static_cast<unsigned char>(c);
    }
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            blob[at++] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
        }
    };
    for (const auto& e : entries) {
        const size_t length = TextLength(e.text);
        put32(e.id);
        put32(static_cast<uint32_t>(length));
        for (size_t i = 0; i < length; ++i) {
            blob[at++] = static_cast<unsigned char>(e.text[i]);
        }
    }
    put32(0);
    put32(0); // the end marker; the array is zero-filled, this only says so
    return blob;
}

} // namespace msgtable
} // namespace platform

// `retain` keeps the blob through --gc-sections; compilers without it still
// keep it for `used` unless sections are collected.
#if defined(__has_attribute)
#if __has_attribute(retain)
#define KV_MESSAGE_TABLE_RETAIN , retain
#endif
#endif
#ifndef KV_MESSAGE_TABLE_RETAIN
#define KV_MESSAGE_TABLE_RETAIN
#endif

// Declares the table of a program in one of its source files:
//   KV_DEFINE_MESSAGE_TABLE(kServiceMessages,
//       {0x00000006, "kelvand2 was started successfully\r\n"},
//       {0x40000031, "KELVAND TASK RUN%nCommand:%1!s!\r\n"});
// The blob is built at compile time and placed in the "msgtable" section of
// the program's file; `name` is the blob (a std::array of bytes) in an
// unnamed namespace, and `name##Entries` the entries.
#define KV_DEFINE_MESSAGE_TABLE(name, ...)                                                         \
    namespace {                                                                                    \
    constexpr ::platform::MessageTableEntry name##Entries[] = {__VA_ARGS__};                       \
    static_assert(::platform::msgtable::IsSound(name##Entries),                                    \
                  "message identifiers must be non-zero and unique");                              \
    __attribute__((section(KV_MESSAGE_TABLE_SECTION),                                              \
                   used KV_MESSAGE_TABLE_RETAIN)) constexpr auto name =                            \
        ::platform::msgtable::BuildBlob<::platform::msgtable::BlobSize(name##Entries)>(            \
            name##Entries);                                                                        \
    }

// The same with a fixed name, for a program's single table:
//   KV_MESSAGE_TABLE({0x40000031, "KELVAND TASK RUN%nCommand:%1!s!\r\n"}, ...)
#define KV_MESSAGE_TABLE(...) KV_DEFINE_MESSAGE_TABLE(kvMessageTable, __VA_ARGS__)
