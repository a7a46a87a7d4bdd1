#pragma once

#include <cstdint>

// A program carries its message table inside its own file, in the ELF section
// "msgtable", so the log viewer can format a record from the file that the
// event source's registration names. The table is one blob:
//   "KVMSGTB1" then, per message, uint32 identifier, uint32 byte length of the
//   UTF-8 text, the text; a zero identifier with zero length ends it.
// Texts use the platform's inserts: "%n" a line break, "%1", "%1!s!" the
// first insertion string.
#define KV_MESSAGE_TABLE_SECTION "msgtable"

namespace platform {

struct MessageTableEntry {
    uint32_t id;
    const char* text; // UTF-8, with its final "\r\n"
};

} // namespace platform

// Declares the table of a program: KV_DEFINE_MESSAGE_TABLE(name, {id, "text"}, ...).
// Generated blobs are built by tools; see eventlog/MessageTableWriter.h.
