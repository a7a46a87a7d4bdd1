#pragma once

// The one definition of the messages between the layer's remote transport
// (the client) and the bridge (`platformctl bridge`, the far computer's side),
// which talk over the bridge's standard input and output.
//
// The bridge first writes the 8 bytes of BridgePreamble; anything a login
// shell printed before it is skipped. From then on both directions carry
// frames: a 4-byte little-endian length of what follows (at most
// MaxFrameBytes), then the message:
//   request  kind (2 bytes), id (4 bytes), the fields of its kind
//   reply    kind (2 bytes, the request's), id (the request's), status (4
//            bytes), the fields of its kind
// Numbers are little-endian (4 bytes, handles and cursors 8); texts are a
// 4-byte count of UTF-16 code units and the units (2 bytes each); byte
// strings a 4-byte count and the bytes; lists a 4-byte count and the items.
// A reply carries every field of its kind whatever its status. The first
// request is Hello. A request with id 0 gets no reply (closing a key).
//
// A decoder accepts a message only when every field is present and within
// its bounds and nothing follows the last one; either side ends the session
// on a malformed message. A well-formed request of a kind the bridge does not
// know gets a reply of its header alone with NotSupported, which the client
// accepts for any kind.
//
// Versions: the client's hello gives the newest version it speaks; the
// bridge answers with the version both speak (the lower of the two) and
// Success, or NotSupported when it speaks none below the client's. A bridge
// of version 1 answers NotSupported with version 1 to any other version and
// then serves version 1's requests all the same, so a client that speaks
// version 1 too goes on in version 1. Version 2 adds the batched registry
// reads (RegOpenKeyRead, RegEnumKeys, RegEnumValues, RegOpenKeys); a client
// asks for them
// only of a bridge that speaks version 2, and uses the single requests again
// when one of them is refused. Version 3 adds RegTransaction, the writes of
// one transaction scope in one request (an older bridge gets none, and the
// client's scope is then refused), and the bulk reads (RegQueryValues,
// RegScanTree, RegQueryValueName; against an older bridge, or when one is
// refused or does not fit a reply, the client makes them of single requests).
// Version 4 lets a RegTransaction's deletions pass over a key or value that
// is not there (WriteIfPresent), which an import to the far side needs; a
// client sends that flag only to a bridge of version 4.
// Version 5 adds RegTransactionPart: one transaction of the far registry
// carried by several requests, for a scope or an import of more writes than
// one RegTransaction holds. The bridge begins the transaction at the part
// marked PartFirst, applies each part's writes as it comes and commits at
// the part marked PartCommit; it rolls the transaction back when a write
// fails, when the client abandons it (PartAbandon), when no part comes for
// PartIdleMs or the whole takes longer than PartLifetimeMs, beyond
// MaxPartWrites, and when the session ends. A client splits a scope so
// only for a bridge of version 5; an older one gets today's single request
// and its bound.
//
// Names in batches compare as the layer's registry compares them: each code
// unit upper-cased by platform::UpperCase.

#include "platform/common/Status.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::remote {

constexpr char BridgePreamble[8] = {'K', 'V', 'B', 'R', 'I', 'D', 'G', 'E'};
constexpr uint32_t ProtocolVersion = 5;    // the newest version this side speaks
constexpr uint32_t MinProtocolVersion = 1; // the oldest it still speaks
constexpr size_t MaxFrameBytes = 4 * 1024 * 1024;
constexpr size_t MaxTextUnits = 32768;
constexpr size_t MaxDataBytes = 1024 * 1024; // a registry value or a pipe message
constexpr size_t MaxListItems = 65536;
constexpr size_t EventBatchBytes = 256 * 1024; // what one EventRead reply aims at
// The most a batched registry read may ask for: items, and the bytes of their
// names (2 per code unit) and data. A batch holds at least one item, so an
// item larger than the bytes asked for still comes (alone).
constexpr uint32_t MaxBatchItems = 512;
constexpr uint32_t MaxBatchBytes = 64 * 1024;
// The most subkeys one RegOpenKeys opens.
constexpr uint32_t MaxOpenItems = 64;
// What the values read ahead by one RegOpenKeys take at most in all; the
// keys after that come without them.
constexpr size_t OpenReadAheadBytes = 1024 * 1024;
// The most writes one RegTransaction carries.
constexpr size_t MaxTransactionWrites = 4096;
// The most writes one transaction of RegTransactionPart requests carries,
// and how long the bridge keeps it open: without a part, and in all.
constexpr size_t MaxPartWrites = 4 * 1024 * 1024;
constexpr uint32_t PartIdleMs = 60000;
constexpr uint32_t PartLifetimeMs = 600000;
// What a client puts in one part at most: well below MaxFrameBytes.
constexpr size_t PartBytes = 3 * 1024 * 1024;
// What one reply of a bulk read carries at most of names (2 bytes a code
// unit) and data: below MaxFrameBytes with room for the fields around them.
constexpr size_t BulkReplyBytes = 3 * 1024 * 1024;

enum class MessageKind : uint16_t {
    Hello = 1,
    RegConnect = 10,
    RegOpenKey = 11,
    RegCreateKey = 12,
    RegCloseKey = 13,
    RegEnumKey = 14,
    RegEnumValue = 15,
    RegQueryValue = 16,
    RegSetValue = 17,
    RegDeleteValue = 18,
    RegDeleteKey = 19,
    RegOpenKeyRead = 20,    // version 2
    RegEnumKeys = 21,       // version 2
    RegEnumValues = 22,     // version 2
    RegOpenKeys = 23,       // version 2
    RegTransaction = 24,    // version 3
    RegQueryValues = 25,    // version 3
    RegScanTree = 26,       // version 3
    RegQueryValueName = 27, // version 3
    RegTransactionPart = 28, // version 5
    ScmTransact = 30,
    PipeCall = 40,
    UserEnum = 50,
    GroupMembers = 51,
    AccountLookup = 52,
    EventRead = 60,
};

// The writes of a RegTransaction.
enum class WriteOp : uint32_t {
    CreateKey = 0,   // path, name (the class text) below the key
    SetValue = 1,    // name, type, data
    DeleteValue = 2, // name, flag (WriteIfPresent)
    DeleteKey = 3,   // name, flag (WriteWholeTree, WriteIfPresent)
};
constexpr uint32_t LastWriteOp = 3;
// The bits of a write's flag.
constexpr uint32_t WriteWholeTree = 1; // a DeleteKey takes the subtree too
constexpr uint32_t WriteIfPresent = 2; // a deletion that finds nothing succeeds (version 4)
constexpr uint32_t WriteFlags = WriteWholeTree | WriteIfPresent;
// The bits of a RegTransactionPart's flag.
constexpr uint32_t PartFirst = 1;   // begins the transaction (one still open is rolled back)
constexpr uint32_t PartCommit = 2;  // commits it after this part's writes
constexpr uint32_t PartAbandon = 4; // rolls it back (no writes)
constexpr uint32_t PartFlags = PartFirst | PartCommit | PartAbandon;

// One write of a RegTransaction, on the key `key` (a handle of the session)
// when `ref` is 0, else on the key that the CreateKey write number ref - 1
// of the same request made (of a RegTransactionPart: of the same
// transaction, counted from its first part).
struct WireWrite {
    uint32_t op = 0; // a WriteOp
    uint64_t key = 0;
    uint32_t ref = 0;
    std::u16string path;
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    uint32_t flag = 0;
};

// Request fields on the wire by kind:
//   Hello           version
//   RegConnect      -
//   RegOpenKey      key, path
//   RegCreateKey    key, path, keyClass
//   RegCloseKey     key
//   RegEnumKey      key, index, cursorIndex, cursorName
//   RegEnumValue    key, index, cursorIndex, cursorId
//   RegQueryValue   key, name
//   RegSetValue     key, name, type, data
//   RegDeleteValue  key, name
//   RegDeleteKey    key, name, flag (1: the whole tree)
//   RegOpenKeyRead  key, path, maxItems, maxBytes: RegOpenKey, and the key's
//                   values when it has at most maxItems of at most maxBytes
//   RegEnumKeys     key, index, cursorIndex, cursorName, maxItems, maxBytes:
//                   RegEnumKey for index and the indexes after it
//   RegEnumValues   key, index, cursorIndex, cursorId, maxItems, maxBytes:
//                   RegEnumValue likewise
//   RegOpenKeys     key, names, maxItems, maxBytes: RegOpenKeyRead of each
//                   name (a subkey of key) with these bounds
//   RegTransaction  writes (op, key, ref, path, name, type, data, flag): done
//                   in order as one transaction of the far registry, all or
//                   none; flag holds WriteFlags bits
//   RegTransactionPart writes (as RegTransaction, refs up to MaxPartWrites),
//                   flag (PartFlags bits): the next writes of the session's
//                   open transaction
//   RegQueryValues  key: every value of the key, with type and data
//   RegScanTree     key, level (the deepest level), index (how many keys of
//                   the scan the client has already), flag (1: the key itself
//                   first, as path "" at depth 0), size (0, or the bytes the
//                   whole scan may take: MoreData beyond): the keys below key
//                   in pre-order, from that one on
//   RegQueryValueName key, name
//   ScmTransact     data (a request of the manager's own protocol)
//   PipeCall        name (the pipe's NAME), data, size (reply buffer), timeoutMs
//   UserEnum        level, filter, size (preferred length), resume
//   GroupMembers    name (the group), size (preferred length), flag (1: global group)
//   AccountLookup   name (the account)
//   EventRead       name (the source; empty: all), index (first record to send)
struct Request {
    MessageKind kind = MessageKind::Hello;
    uint32_t id = 0;
    uint32_t version = 0;
    uint64_t key = 0;         // a handle the bridge gave out; 0 is HKEY_LOCAL_MACHINE
    std::u16string path;      // a key path below `key`
    std::u16string keyClass;  // the class text of a created key
    std::u16string name;      // a value, subkey, pipe, group, account or source name
    uint32_t index = 0;       // the enumeration index
    uint32_t cursorIndex = 0; // the handle's enumeration cursor, as RegistryBackend keeps it
    std::u16string cursorName;
    uint64_t cursorId = 0;
    uint32_t type = 0;         // a value's type
    std::vector<uint8_t> data; // a value's bytes, a pipe message or a manager request
    uint32_t flag = 0;
    uint32_t size = 0;
    uint32_t timeoutMs = 0;
    uint32_t level = 0;
    uint32_t filter = 0;
    uint32_t resume = 0;
    uint32_t maxItems = 0;             // at most MaxBatchItems
    uint32_t maxBytes = 0;             // at most MaxBatchBytes
    std::vector<std::u16string> names; // at most MaxOpenItems
    std::vector<WireWrite> writes;     // at most MaxTransactionWrites
};

// One subkey of a batch: its name, and its upper-cased name as the cursor of
// the handle continues from it.
struct WireKeyName {
    std::u16string name;
    std::u16string cursorName;
};

// One value of a batch: its name and creation order (the cursor's id), and
// for a read-ahead its type and bytes.
struct WireValue {
    std::u16string name;
    uint64_t id = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

// One key that RegOpenKeys opened: what RegOpenKeyRead would have answered.
struct WireOpened {
    Status status = Status::Success;
    uint64_t key = 0;
    uint32_t flag = 0;
    std::vector<WireValue> values;
};

// One key of a subtree scan: its path below the scanned key, its depth and
// its values (name, type and data; the id is not used).
struct WireTreeKey {
    std::u16string path;
    uint32_t depth = 0;
    std::vector<WireValue> values;
};

struct WireUser {
    std::u16string name;
    std::u16string comment;
    std::u16string userComment;
    std::u16string fullName;
};

// An event record with the text its message file gives it.
struct WireEvent {
    uint32_t recordNumber = 0;
    uint64_t timeWritten = 0; // seconds since 1970 (two's complement)
    uint32_t type = 0;
    uint32_t category = 0;
    uint32_t eventId = 0;
    std::u16string source;
    std::vector<uint8_t> userSid;
    std::vector<std::u16string> strings;
    uint32_t formatted = 0; // 1 when `text` came from the message table
    std::u16string text;
};

// Reply fields on the wire by kind (after kind, id and status):
//   Hello           version, computer, user
//   RegOpenKey      key
//   RegCreateKey    key, flag (1: created)
//   RegEnumKey      name, cursorIndex, cursorName
//   RegEnumValue    name, cursorIndex, cursorId
//   RegQueryValue   type, data
//   ScmTransact     data (the manager's reply)
//   PipeCall        data (what was read, at most the request's size)
//   UserEnum        users, total, resume
//   GroupMembers    names
//   AccountLookup   data (the identifier), computer (its domain)
//   EventRead       events, index (the next record to ask for)
//   RegOpenKeyRead  key, flag, values (name, id, type, data): flag 1 (with
//                   2) when `values` holds every value of the key, in
//                   creation order, with its type and data; else `values`
//                   holds the names and ids of the first ones (perhaps none)
//                   and flag 2 says that no value follows the last
//   RegEnumKeys     subkeys (name, cursorName), flag (1: the subkeys end after
//                   the last); the status is the first index's: Success with
//                   at least one item, else its failure with none
//   RegEnumValues   values (name, id), flag: as RegEnumKeys
//   RegOpenKeys     opened (status, key, flag, values), one for each name
//                   in order; the status fails only for a bad key
//   RegTransaction  index: the writes done before the one that failed (all
//                   of them on success); the status is that write's, or the
//                   commit's
//   RegTransactionPart index: the writes of the whole transaction done
//                   before the one that failed (all so far on success); a
//                   failure has rolled the transaction back
//   RegQueryValues  values (name, id, type, data) in creation order; MoreData
//                   (and none) when they do not fit BulkReplyBytes
//   RegScanTree     tree (path, depth, values), flag (1: the scan ends after
//                   the last); as many keys as fit BulkReplyBytes, at least
//                   one unless a single key's values do not fit (MoreData)
//   RegQueryValueName name (as stored)
//   others          -
struct Reply {
    MessageKind kind = MessageKind::Hello;
    uint32_t id = 0;
    Status status = Status::Success;
    uint32_t version = 0;
    std::u16string computer; // the far computer's name, or an account's domain
    std::u16string user;     // the account the bridge runs as
    uint64_t key = 0;
    uint32_t flag = 0;
    std::u16string name;
    uint32_t cursorIndex = 0;
    std::u16string cursorName;
    uint64_t cursorId = 0;
    uint32_t type = 0;
    std::vector<uint8_t> data;
    std::vector<WireUser> users;
    uint32_t total = 0;
    uint32_t resume = 0;
    std::vector<std::u16string> names;
    std::vector<WireEvent> events;
    uint32_t index = 0;
    std::vector<WireKeyName> subkeys;
    std::vector<WireValue> values;
    std::vector<WireOpened> opened;
    std::vector<WireTreeKey> tree;
};

// The bits of a RegOpenKeyRead reply's flag.
constexpr uint32_t ReadValuesWhole = 1; // the values with their types and data
constexpr uint32_t ReadValuesEnd = 2;   // no value follows the last one given

// The protocol version that brought the kind (0 for a kind it does not have).
uint32_t KindVersion(MessageKind kind);

// The message without its length prefix.
// `inBounds`, when given, tells whether the decoder accepts the message:
// every field within its bounds, the message within MaxFrameBytes.
std::vector<uint8_t> EncodeRequest(const Request& request, bool* inBounds = nullptr);
std::vector<uint8_t> EncodeReply(const Reply& reply, bool* inBounds = nullptr);
// BadFormat for a malformed message, NotSupported for a well-formed header
// of a kind this side does not know (the id is then filled). The output is
// filled only on success.
Status DecodeRequest(const uint8_t* bytes, size_t size, Request& request);
Status DecodeReply(const uint8_t* bytes, size_t size, Reply& reply);

// The message with its length prefix, ready to write.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& message);

// Cuts complete frames from a byte stream as it arrives.
class FrameReader {
public:
    void Append(const uint8_t* bytes, size_t size);
    // Success with the next message, NoMoreItems while none is complete,
    // BadFormat for a length beyond MaxFrameBytes.
    Status Next(std::vector<uint8_t>& message);
    size_t Buffered() const { return m_buffer.size() - m_offset; }

private:
    std::vector<uint8_t> m_buffer;
    size_t m_offset = 0; // where the unread bytes start
};

} // namespace platform::remote
