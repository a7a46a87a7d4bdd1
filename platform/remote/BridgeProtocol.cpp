#include "platform/remote/BridgeProtocol.h"

#include "platform/common/WireCodec.h"

#include <cstring>

namespace platform::remote {

namespace {

// Each kind's fields are listed once, in a function template that either the
// writer or the reader walks, so the two directions cannot disagree.
using Writer = WireWriter;
using Reader = WireReader;

using Sizer = WireSizer;

void StatusField(Sizer& sizer, const Status& status) {
    sizer.Number(static_cast<uint32_t>(status));
}

void StatusField(Writer& writer, const Status& status) {
    writer.Number(static_cast<uint32_t>(status));
}

// The number is read into a local first, because the reader needs a plain integer to fill; the
// sizer and writer overloads can convert the status in place.
void StatusField(Reader& reader, Status& status) {
    uint32_t code = 0;
    reader.Number(code);
    status = static_cast<Status>(code);
}

} // namespace

uint32_t KindVersion(MessageKind kind) {
    switch (kind) {
    case MessageKind::Hello:
    case MessageKind::RegConnect:
    case MessageKind::RegOpenKey:
    case MessageKind::RegCreateKey:
    case MessageKind::RegCloseKey:
    case MessageKind::RegEnumKey:
    case MessageKind::RegEnumValue:
    case MessageKind::RegQueryValue:
    case MessageKind::RegSetValue:
    case MessageKind::RegDeleteValue:
    case MessageKind::RegDeleteKey:
    case MessageKind::ScmTransact:
    case MessageKind::PipeCall:
    case MessageKind::UserEnum:
    case MessageKind::GroupMembers:
    case MessageKind::AccountLookup:
    case MessageKind::EventRead:
        return 1;
    case MessageKind::RegOpenKeyRead:
    case MessageKind::RegEnumKeys:
    case MessageKind::RegEnumValues:
    case MessageKind::RegOpenKeys:
        return 2;
    case MessageKind::RegTransaction:
    case MessageKind::RegQueryValues:
    case MessageKind::RegScanTree:
    case MessageKind::RegQueryValueName:
        return 3;
    case MessageKind::RegTransactionPart:
        return 5;
    }
    return 0;
}

namespace {

bool IsKnownKind(MessageKind kind) {
    return KindVersion(kind) != 0;
}

// A transaction's writes; a ref names a CreateKey of at most `maxRef`
// writes back.
template <class Io> void Writes(Io& io, std::vector<WireWrite>& writes, size_t maxRef) {
    io.List(writes, MaxTransactionWrites, [maxRef](Io& inner, WireWrite& w) {
        inner.Bounded(w.op, LastWriteOp);
        inner.Wide(w.key);
        inner.Bounded(w.ref, static_cast<uint32_t>(maxRef));
        inner.Text(w.path, MaxTextUnits);
        inner.Text(w.name, MaxTextUnits);
        inner.Number(w.type);
        inner.Bytes(w.data, MaxDataBytes);
        inner.Bounded(w.flag, WriteFlags);
    });
}

template <class Io> void RequestFields(Io& io, Request& r) {
    switch (r.kind) {
    case MessageKind::Hello:
        io.Number(r.version);
        break;
    case MessageKind::RegConnect:
        break;
    case MessageKind::RegOpenKey:
        io.Wide(r.key);
        io.Text(r.path, MaxTextUnits);
        break;
    case MessageKind::RegCreateKey:
        io.Wide(r.key);
        io.Text(r.path, MaxTextUnits);
        io.Text(r.keyClass, MaxTextUnits);
        break;
    case MessageKind::RegCloseKey:
        io.Wide(r.key);
        break;
    case MessageKind::RegEnumKey:
        io.Wide(r.key);
        io.Number(r.index);
        io.Number(r.cursorIndex);
        io.Text(r.cursorName, MaxTextUnits);
        break;
    case MessageKind::RegEnumValue:
        io.Wide(r.key);
        io.Number(r.index);
        io.Number(r.cursorIndex);
        io.Wide(r.cursorId);
        break;
    case MessageKind::RegQueryValue:
    case MessageKind::RegDeleteValue:
        io.Wide(r.key);
        io.Text(r.name, MaxTextUnits);
        break;
    case MessageKind::RegSetValue:
        io.Wide(r.key);
        io.Text(r.name, MaxTextUnits);
        io.Number(r.type);
        io.Bytes(r.data, MaxDataBytes);
        break;
    case MessageKind::RegDeleteKey:
        io.Wide(r.key);
        io.Text(r.name, MaxTextUnits);
        io.Number(r.flag);
        break;
    case MessageKind::ScmTransact:
        io.Bytes(r.data, MaxDataBytes);
        break;
    case MessageKind::PipeCall:
        io.Text(r.name, MaxTextUnits);
        io.Bytes(r.data, MaxDataBytes);
        io.Number(r.size);
        io.Number(r.timeoutMs);
        break;
    case MessageKind::UserEnum:
        io.Number(r.level);
        io.Number(r.filter);
        io.Number(r.size);
        io.Number(r.resume);
        break;
    case MessageKind::GroupMembers:
        io.Text(r.name, MaxTextUnits);
        io.Number(r.size);
        io.Number(r.flag);
        break;
    case MessageKind::AccountLookup:
        io.Text(r.name, MaxTextUnits);
        break;
    case MessageKind::EventRead:
        io.Text(r.name, MaxTextUnits);
        io.Number(r.index);
        break;
    case MessageKind::RegOpenKeyRead:
        io.Wide(r.key);
        io.Text(r.path, MaxTextUnits);
        io.Bounded(r.maxItems, MaxBatchItems);
        io.Bounded(r.maxBytes, MaxBatchBytes);
        break;
    case MessageKind::RegEnumKeys:
        io.Wide(r.key);
        io.Number(r.index);
        io.Number(r.cursorIndex);
        io.Text(r.cursorName, MaxTextUnits);
        io.Bounded(r.maxItems, MaxBatchItems);
        io.Bounded(r.maxBytes, MaxBatchBytes);
        break;
    case MessageKind::RegEnumValues:
        io.Wide(r.key);
        io.Number(r.index);
        io.Number(r.cursorIndex);
        io.Wide(r.cursorId);
        io.Bounded(r.maxItems, MaxBatchItems);
        io.Bounded(r.maxBytes, MaxBatchBytes);
        break;
    case MessageKind::RegQueryValues:
        io.Wide(r.key);
        break;
    case MessageKind::RegScanTree:
        io.Wide(r.key);
        io.Number(r.level);
        io.Number(r.index);
        io.Bounded(r.flag, 1);
        io.Number(r.size);
        break;
    case MessageKind::RegQueryValueName:
        io.Wide(r.key);
        io.Text(r.name, MaxTextUnits);
        break;
    case MessageKind::RegOpenKeys:
        io.Wide(r.key);
        io.List(r.names, MaxOpenItems,
                [](Io& inner, std::u16string& s) { inner.Text(s, MaxTextUnits); });
        io.Bounded(r.maxItems, MaxBatchItems);
        io.Bounded(r.maxBytes, MaxBatchBytes);
        break;
    case MessageKind::RegTransaction:
        Writes(io, r.writes, MaxTransactionWrites);
        break;
    case MessageKind::RegTransactionPart:
        Writes(io, r.writes, MaxPartWrites);
        io.Bounded(r.flag, PartFlags);
        break;
    }
}

// Values with their names, ids, types and data.
template <class Io> void WholeValues(Io& io, std::vector<WireValue>& values, size_t maxItems) {
    // The caller gives the item limit because the uses differ: a read-ahead stops at MaxBatchItems
    // (512), a bulk read at MaxListItems (65536).
    io.List(values, maxItems, [](Io& inner, WireValue& v) {
        inner.Text(v.name, MaxTextUnits);
        inner.Wide(v.id);
        inner.Number(v.type);
        inner.Bytes(v.data, MaxDataBytes);
    });
}

// Shared by the reply to RegOpenKeyRead and by each key in the reply to RegOpenKeys, so both
// describe their values alike. The two flag bits may be set together, which makes 3 the highest
// value.
template <class Io> void ReadAheadFields(Io& io, uint32_t& flag, std::vector<WireValue>& values) {
    io.Bounded(flag, ReadValuesWhole | ReadValuesEnd);
    WholeValues(io, values, MaxBatchItems);
}

template <class Io> void UserFields(Io& io, WireUser& u) {
    io.Text(u.name, MaxTextUnits);
    io.Text(u.comment, MaxTextUnits);
    io.Text(u.userComment, MaxTextUnits);
    io.Text(u.fullName, MaxTextUnits);
}

template <class Io> void EventFields(Io& io, WireEvent& e) {
    io.Number(e.recordNumber);
    io.Wide(e.timeWritten);
    io.Number(e.type);
    io.Number(e.category);
    io.Number(e.eventId);
    io.Text(e.source, MaxTextUnits);
    io.Bytes(e.userSid, 68);
    io.List(e.strings, MaxListItems,
            [](Io& inner, std::u16string& s) { inner.Text(s, MaxTextUnits); });
    io.Number(e.formatted);
    io.Text(e.text, MaxTextUnits);
}

template <class Io> void ReplyFields(Io& io, Reply& r) {
    switch (r.kind) {
    case MessageKind::Hello:
        io.Number(r.version);
        io.Text(r.computer, MaxTextUnits);
        io.Text(r.user, MaxTextUnits);
        break;
    case MessageKind::RegOpenKey:
        io.Wide(r.key);
        break;
    case MessageKind::RegCreateKey:
        io.Wide(r.key);
        io.Number(r.flag);
        break;
    case MessageKind::RegEnumKey:
        io.Text(r.name, MaxTextUnits);
        io.Number(r.cursorIndex);
        io.Text(r.cursorName, MaxTextUnits);
        break;
    case MessageKind::RegEnumValue:
        io.Text(r.name, MaxTextUnits);
        io.Number(r.cursorIndex);
        io.Wide(r.cursorId);
        break;
    case MessageKind::RegQueryValue:
        io.Number(r.type);
        io.Bytes(r.data, MaxDataBytes);
        break;
    case MessageKind::ScmTransact:
    case MessageKind::PipeCall:
        io.Bytes(r.data, MaxDataBytes);
        break;
    case MessageKind::UserEnum:
        io.List(r.users, MaxListItems, [](Io& inner, WireUser& u) { UserFields(inner, u); });
        io.Number(r.total);
        io.Number(r.resume);
        break;
    case MessageKind::GroupMembers:
        io.List(r.names, MaxListItems,
                [](Io& inner, std::u16string& s) { inner.Text(s, MaxTextUnits); });
        break;
    case MessageKind::AccountLookup:
        io.Bytes(r.data, 68);
        io.Text(r.computer, MaxTextUnits);
        break;
    case MessageKind::EventRead:
        io.List(r.events, MaxListItems, [](Io& inner, WireEvent& e) { EventFields(inner, e); });
        io.Number(r.index);
        break;
    case MessageKind::RegOpenKeyRead:
        io.Wide(r.key);
        ReadAheadFields(io, r.flag, r.values);
        break;
    case MessageKind::RegOpenKeys:
        io.List(r.opened, MaxOpenItems, [](Io& inner, WireOpened& o) {
            StatusField(inner, o.status);
            inner.Wide(o.key);
            ReadAheadFields(inner, o.flag, o.values);
        });
        break;
    case MessageKind::RegEnumKeys:
        io.List(r.subkeys, MaxBatchItems, [](Io& inner, WireKeyName& k) {
            inner.Text(k.name, MaxTextUnits);
            inner.Text(k.cursorName, MaxTextUnits);
        });
        io.Bounded(r.flag, 1);
        break;
    case MessageKind::RegEnumValues:
        io.List(r.values, MaxBatchItems, [](Io& inner, WireValue& v) {
            inner.Text(v.name, MaxTextUnits);
            inner.Wide(v.id);
        });
        io.Bounded(r.flag, 1);
        break;
    case MessageKind::RegTransaction:
    case MessageKind::RegTransactionPart:
        io.Number(r.index);
        break;
    case MessageKind::RegQueryValues:
        WholeValues(io, r.values, MaxListItems);
        break;
    case MessageKind::RegScanTree:
        io.List(r.tree, MaxListItems, [](Io& inner, WireTreeKey& k) {
            inner.Text(k.path, MaxTextUnits);
            inner.Number(k.depth);
            WholeValues(inner, k.values, MaxListItems);
        });
        io.Bounded(r.flag, 1);
        break;
    case MessageKind::RegQueryValueName:
        io.Text(r.name, MaxTextUnits);
        break;
    case MessageKind::RegConnect:
    case MessageKind::RegCloseKey:
    case MessageKind::RegSetValue:
    case MessageKind::RegDeleteValue:
    case MessageKind::RegDeleteKey:
        break;
    }
}

uint16_t KindNumber(MessageKind kind) {
    return static_cast<uint16_t>(kind);
}

} // namespace

namespace {

// Used for encoding only. A reader cannot come this way, because the kind has to be read and
// checked before RequestFields can choose the fields. DecodeRequest therefore repeats this header
// by hand, and a change to the order or width here must be made there too.
template <class Io> void RequestMessage(Io& io, Request& request) {
    io.Short(KindNumber(request.kind));
    io.Number(request.id);
    RequestFields(io, request);
}

// DecodeReply repeats this header in the same way, with the status as its third part.
template <class Io> void ReplyMessage(Io& io, Reply& reply) {
    io.Short(KindNumber(reply.kind));
    io.Number(reply.id);
    StatusField(io, reply.status);
    ReplyFields(io, reply);
}

// One pass to size and check the message, one to write it.
template <class Message, class Walk>
std::vector<uint8_t> Encode(const Message& message, Walk walk, bool* inBounds) {
    Sizer sizer;
    // The cast is needed because the field templates take a non-const message for the reader's
    // sake; a walk with the sizer or the writer must leave the message as it is.
    walk(sizer, const_cast<Message&>(message));
    // The result is only reported: the message is encoded even when a check fails, so a caller has
    // to look at inBounds before sending it.
    if (inBounds != nullptr) {
        *inBounds = sizer.InBounds() && sizer.Size() <= MaxFrameBytes && IsKnownKind(message.kind);
    }
    Writer writer(sizer.Size());
    walk(writer, const_cast<Message&>(message));
    return writer.Take();
}

} // namespace

std::vector<uint8_t> EncodeRequest(const Request& request, bool* inBounds) {
    // The generic lambda lets Encode run one walk with two different types, the sizer and the
    // writer.
    return Encode(
        request, [](auto& io, Request& r) { RequestMessage(io, r); }, inBounds);
}

std::vector<uint8_t> EncodeReply(const Reply& reply, bool* inBounds) {
    return Encode(
        reply, [](auto& io, Reply& r) { ReplyMessage(io, r); }, inBounds);
}

Status DecodeRequest(const uint8_t* bytes, size_t size, Request& request) {
    if (size > MaxFrameBytes) {
        return Status::BadFormat;
    }
    Reader reader(bytes, size);
    // Decoding goes into a local, so a message that fails halfway leaves the caller's request
    // untouched.
    Request decoded;
    uint16_t kind = 0;
    reader.Short(kind);
    reader.Number(decoded.id);
    if (!reader.Ok()) {
        return Status::BadFormat;
    }
    decoded.kind = static_cast<MessageKind>(kind);
    if (!IsKnownKind(decoded.kind)) {
        // The kind and id are passed on so that the caller can answer the refused request under
        // its own number. The bytes behind the header are not looked at, since their layout is
        // unknown.
        request.kind = decoded.kind;
        request.id = decoded.id;
        return Status::NotSupported;
    }
    RequestFields(reader, decoded);
    // Reaching the end is part of the check: bytes left over mean that the two sides disagree on
    // the layout.
    if (!reader.Ok() || !reader.AtEnd()) {
        return Status::BadFormat;
    }
    request = std::move(decoded);
    return Status::Success;
}

// Works like DecodeRequest, except that an unknown kind is malformed here and the status is read
// before the fields.
Status DecodeReply(const uint8_t* bytes, size_t size, Reply& reply) {
    if (size > MaxFrameBytes) {
        return Status::BadFormat;
    }
    Reader reader(bytes, size);
    Reply decoded;
    uint16_t kind = 0;
    reader.Short(kind);
    reader.Number(decoded.id);
    StatusField(reader, decoded.status);
    decoded.kind = static_cast<MessageKind>(kind);
    // The client sent every kind it can be answered with.
    if (!reader.Ok() || !IsKnownKind(decoded.kind)) {
        return Status::BadFormat;
    }
    // The end check tells two refusals apart. A header alone stops here with its fields at their
    // defaults, while a NotSupported that does carry fields, such as the answer to Hello with its
    // version, goes on to ReplyFields.
    if (decoded.status == Status::NotSupported && reader.AtEnd()) {
        // A bridge's refusal of a kind it does not know: the header alone.
        reply = std::move(decoded);
        return Status::Success;
    }
    ReplyFields(reader, decoded);
    if (!reader.Ok() || !reader.AtEnd()) {
        return Status::BadFormat;
    }
    reply = std::move(decoded);
    return Status::Success;
}

std::vector<uint8_t> Frame(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> framed(4 + message.size());
    const auto length = static_cast<uint32_t>(message.size());
    for (int i = 0; i < 4; ++i) {
        // The lowest byte goes first, and the four length bytes do not count themselves: a message
        // of 300 bytes starts with 44, 1, 0, 0.
        framed[i] = static_cast<uint8_t>(length >> (8 * i));
    }
    // An empty vector may have a null data pointer, which memcpy must not be given even for no
    // bytes. The frame is then just four zero bytes.
    if (!message.empty()) {
        std::memcpy(framed.data() + 4, message.data(), message.size());
    }
    return framed;
}

void FrameReader::Append(const uint8_t* bytes, size_t size) {
    // Read bytes are dropped once they make up most of the buffer, so it
    // does not grow with the session.
    if (m_offset > 0 && m_offset >= m_buffer.size() / 2) {
        // With 100 bytes held, 50 already read are dropped here, but 40 would stay until a later
        // call. Waiting for half keeps the cost of moving the rest small against what was read.
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<ptrdiff_t>(m_offset));
        m_offset = 0;
    }
    m_buffer.insert(m_buffer.end(), bytes, bytes + size);
}

Status FrameReader::Next(std::vector<uint8_t>& message) {
    const size_t available = m_buffer.size() - m_offset;
    if (available < 4) {
        // Nothing is consumed while a frame is incomplete, so the caller can append more bytes and
        // ask again.
        return Status::NoMoreItems;
    }
    const uint8_t* p = m_buffer.data() + m_offset;
    const uint32_t length = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                            (static_cast<uint32_t>(p[2]) << 16) |
                            (static_cast<uint32_t>(p[3]) << 24);
    // Checked before waiting for the body, so a false length does not make the buffer grow towards
    // it. The offset stays where it is, and later calls meet the same length and fail again.
    if (length > MaxFrameBytes) {
        return Status::BadFormat;
    }
    // At least 4 bytes are known to be there, so the subtraction cannot wrap.
    if (available - 4 < length) {
        return Status::NoMoreItems;
    }
    // The message is copied out, so it stays valid when a later Append moves the buffer. With 9
    // bytes unread and a length of 3, the message takes bytes 4 to 6, the offset moves on by 7 and
    // 2 bytes remain for the next frame.
    message.assign(p + 4, p + 4 + length);
    m_offset += 4 + length;
    return Status::Success;
}

} // namespace platform::remote
