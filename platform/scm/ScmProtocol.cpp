/*
 * Turns requests, replies and channel messages into bytes and back. An encoder starts a
 * MessageWriter, which puts the header first, appends the fields its kind calls for and takes the
 * buffer out. A decoder runs a MessageReader over the received bytes, reads the same fields in the
 * same order into a local struct, and hands that over only when the reader reports the message
 * complete. Fields carry no tags on the wire, so the two switches of a pair must change together,
 * or one side reads a field as another.
 */
#include "platform/scm/ScmProtocol.h"

#include "platform/root/Root.h"

namespace platform::scm {

namespace {

// Appends fields in the wire's layout.
class MessageWriter {
public:
    // Every message therefore starts with 4 + 2 + 2 = 8 header bytes, and a body cannot be written
    // ahead of them.
    explicit MessageWriter(MessageKind kind) {
        PutNumber(ProtocolMagic);
        PutShort(ProtocolVersion);
        PutShort(static_cast<uint16_t>(kind));
    }

    // Low byte first by shifting, so the result does not depend on the host's byte order: 0x0102
    // goes out as 02 01.
    void PutShort(uint16_t value) {
        m_bytes.push_back(static_cast<uint8_t>(value));
        m_bytes.push_back(static_cast<uint8_t>(value >> 8));
    }
    void PutNumber(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) {
            m_bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    // The count is in code units, not bytes: a three-letter text takes 4 + 3 * 2 = 10 bytes. No
    // limit is enforced here; a text longer than the reader's bound for that field is written but
    // refused on decoding.
    void PutText(const std::u16string& text) {
        PutNumber(static_cast<uint32_t>(text.size()));
        for (char16_t unit : text) {
            PutShort(unit);
        }
    }
    void PutTexts(const std::vector<std::u16string>& texts) {
        PutNumber(static_cast<uint32_t>(texts.size()));
        for (const auto& text : texts) {
            PutText(text);
        }
    }
    // The order of this list is the wire order, and GetRecord repeats it. Seven numbers make 28
    // bytes.
    void PutRecord(const ServiceStatusRecord& r) {
        for (uint32_t v : {r.serviceType, r.currentState, r.controlsAccepted, r.exitCode,
                           r.serviceSpecificExitCode, r.checkPoint, r.waitHint}) {
            PutNumber(v);
        }
    }
    void PutConfig(const ServiceConfig& c) {
        PutText(c.name);
        PutText(c.displayName);
        PutNumber(c.serviceType);
        PutNumber(c.startType);
        PutNumber(c.errorControl);
        PutText(c.binaryPath);
        PutText(c.accountName);
    }

    // Moves the buffer out, header included, so it is the last call on a writer.
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    std::vector<uint8_t> m_bytes;
};

// Takes fields from a received message. The first field that is missing or
// out of its bounds makes the reader fail, and every later read fails too,
// so a decoder checks once at the end.
class MessageReader {
public:
    // Only a reference is kept, so the vector must outlive the reader.
    explicit MessageReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}

    // The header; NotSupported for another version, BadFormat otherwise.
    Status ReadHeader(MessageKind& kind) {
        uint32_t magic = 0;
        uint16_t version = 0;
        uint16_t rawKind = 0;
        // The chain stops at its first failure, so the size limit is applied before any field is
        // read and the version is read only once the magic has matched.
        if (m_bytes.size() > MaxMessageBytes || !GetNumber(magic) || magic != ProtocolMagic ||
            !GetShort(version)) {
            return Status::BadFormat;
        }
        // Judged before the kind is read, so a message of another version gets NotSupported even
        // if the rest of it is laid out differently.
        if (version != ProtocolVersion) {
            return Status::NotSupported;
        }
        if (!GetShort(rawKind)) {
            return Status::BadFormat;
        }
        // Any 16-bit value passes here; the default branch in each decoder's switch is what turns
        // unknown kinds away.
        kind = static_cast<MessageKind>(rawKind);
        return Status::Success;
    }

    bool GetShort(uint16_t& value) {
        // m_offset never passes the size, since it advances only after this check, so the unsigned
        // subtraction cannot wrap.
        if (!m_ok || m_bytes.size() - m_offset < 2) {
            return m_ok = false;
        }
        value = static_cast<uint16_t>(m_bytes[m_offset] | (m_bytes[m_offset + 1] << 8));
        m_offset += 2;
        return true;
    }
    bool GetNumber(uint32_t& value) {
        if (!m_ok || m_bytes.size() - m_offset < 4) {
            return m_ok = false;
        }
        value = 0;
        // Starts at the last byte because that is the highest one: 2C 01 00 00 becomes 0x0000012C,
        // which is 300.
        for (int i = 3; i >= 0; --i) {
            value = (value << 8) | m_bytes[m_offset + i];
        }
        m_offset += 4;
        return true;
    }
    bool GetText(std::u16string& text, size_t maxUnits) {
        uint32_t count = 0;
        // Dividing the bytes left, rather than doubling the count, keeps a huge count from
        // overflowing. With 7 bytes left, 7 / 2 = 3, so a count of 4 is refused. Because this
        // comes before the reserve, a false count cannot cause a large allocation.
        if (!GetNumber(count) || count > maxUnits || (m_bytes.size() - m_offset) / 2 < count) {
            return m_ok = false;
        }
        text.clear();
        text.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t unit = 0;
            // The result can be ignored: the check above has already made sure that all the units
            // are there.
            GetShort(unit);
            if (unit == 0) {
                return m_ok = false; // a zero would cut the text short further on
            }
            text.push_back(static_cast<char16_t>(unit));
        }
        return m_ok;
    }
    bool GetTexts(std::vector<std::u16string>& texts) {
        uint32_t count = 0;
        // Bounds the list before it is allocated, so at most MaxArguments empty strings are
        // created for a count that the message may not back up.
        if (!GetNumber(count) || count > MaxArguments) {
            return m_ok = false;
        }
        texts.assign(count, {});
        // Carries on after a failed text without harm: m_ok stays false, so the remaining calls
        // return at once and consume nothing.
        for (auto& text : texts) {
            GetText(text, MaxTextUnits);
        }
        return m_ok;
    }
    bool GetRecord(ServiceStatusRecord& r) {
        for (uint32_t* v : {&r.serviceType, &r.currentState, &r.controlsAccepted, &r.exitCode,
                            &r.serviceSpecificExitCode, &r.checkPoint, &r.waitHint}) {
            GetNumber(*v);
        }
        return m_ok;
    }
    // The results in between are not looked at, because a failure sticks in m_ok. Names and the
    // account have the shorter limit, the binary path the longer one.
    bool GetConfig(ServiceConfig& c) {
        GetText(c.name, MaxServiceNameUnits);
        GetText(c.displayName, MaxServiceNameUnits);
        GetNumber(c.serviceType);
        GetNumber(c.startType);
        GetNumber(c.errorControl);
        GetText(c.binaryPath, MaxTextUnits);
        GetText(c.accountName, MaxServiceNameUnits);
        return m_ok;
    }
    // Any number is taken as a status without a check against the known codes. When the number is
    // missing, the caller's status keeps its value.
    bool GetStatus(Status& status) {
        uint32_t code = 0;
        if (GetNumber(code)) {
            status = static_cast<Status>(code);
        }
        return m_ok;
    }

    // True when every read succeeded and the whole message was read.
    bool Complete() const { return m_ok && m_offset == m_bytes.size(); }

private:
    const std::vector<uint8_t>& m_bytes;
    // The next unread byte; at most m_bytes.size().
    size_t m_offset = 0;
    // Goes from true to false once and is never set back.
    bool m_ok = true;
};

} // namespace

std::string ManagerSocketPath() {
    return Root::RuntimeDir() + "/scm.sock";
}

std::vector<uint8_t> EncodeRequest(const Request& request) {
    MessageWriter w(request.kind);
    switch (request.kind) {
    case MessageKind::OpenManager:
        w.PutNumber(request.access);
        break;
    case MessageKind::CreateService:
        w.PutNumber(request.access);
        w.PutConfig(request.config);
        break;
    case MessageKind::OpenService:
        w.PutText(request.name);
        w.PutNumber(request.access);
        break;
    case MessageKind::StartService:
        w.PutText(request.name);
        w.PutTexts(request.args);
        break;
    case MessageKind::ControlService:
        w.PutText(request.name);
        w.PutNumber(request.control);
        break;
    // The kinds that carry just a name, such as QueryStatus, end here. DecodeRequest lists them
    // one by one instead, so a new kind needs a case there even if its name is its only field.
    default:
        w.PutText(request.name);
        break;
    }
    return w.Take();
}

Status DecodeRequest(const std::vector<uint8_t>& bytes, Request& request) {
    MessageReader r(bytes);
    Request in;
    Status header = r.ReadHeader(in.kind);
    // Has to return here, since the switch below relies on a kind that was really read.
    if (!Succeeded(header)) {
        return header;
    }
    switch (in.kind) {
    case MessageKind::OpenManager:
        r.GetNumber(in.access);
        break;
    case MessageKind::CreateService:
        r.GetNumber(in.access);
        r.GetConfig(in.config);
        break;
    case MessageKind::OpenService:
        r.GetText(in.name, MaxServiceNameUnits);
        r.GetNumber(in.access);
        break;
    case MessageKind::StartService:
        r.GetText(in.name, MaxServiceNameUnits);
        r.GetTexts(in.args);
        break;
    case MessageKind::ControlService:
        r.GetText(in.name, MaxServiceNameUnits);
        r.GetNumber(in.control);
        break;
    case MessageKind::QueryStatus:
    case MessageKind::QueryConfig:
    case MessageKind::DeleteService:
        r.GetText(in.name, MaxServiceNameUnits);
        break;
    // Well-formed headers of another direction, such as ReplyStatus, are refused here too.
    default:
        return Status::BadFormat;
    }
    // The one check for all the reads above: it catches a missing or oversized field as well as
    // bytes left over at the end.
    if (!r.Complete()) {
        return Status::BadFormat;
    }
    // The caller's request is touched only now, so a failed decode leaves it as it was.
    request = std::move(in);
    return Status::Success;
}

std::vector<uint8_t> EncodeReply(const Reply& reply) {
    MessageWriter w(reply.kind);
    // The status comes first in every reply, whatever its kind; a ReplyStatus is just this after
    // the header, 8 + 4 = 12 bytes.
    w.PutNumber(Code(reply.status));
    switch (reply.kind) {
    case MessageKind::ReplyOpened:
        w.PutNumber(reply.granted);
        break;
    case MessageKind::ReplyServiceStatus:
        w.PutRecord(reply.record);
        break;
    case MessageKind::ReplyConfig:
        w.PutConfig(reply.config);
        break;
    default:
        break;
    }
    return w.Take();
}

// The result tells whether the bytes could be decoded. The manager's own verdict is in
// reply.status, and may be a failure when this returns Success.
Status DecodeReply(const std::vector<uint8_t>& bytes, Reply& reply) {
    MessageReader r(bytes);
    Reply in;
    Status header = r.ReadHeader(in.kind);
    if (!Succeeded(header)) {
        return header;
    }
    r.GetStatus(in.status);
    switch (in.kind) {
    case MessageKind::ReplyStatus:
        break;
    case MessageKind::ReplyOpened:
        r.GetNumber(in.granted);
        break;
    case MessageKind::ReplyServiceStatus:
        r.GetRecord(in.record);
        break;
    case MessageKind::ReplyConfig:
        r.GetConfig(in.config);
        break;
    default:
        return Status::BadFormat;
    }
    if (!r.Complete()) {
        return Status::BadFormat;
    }
    reply = std::move(in);
    return Status::Success;
}

std::vector<uint8_t> EncodeChannelMessage(const ChannelMessage& message) {
    MessageWriter w(message.kind);
    switch (message.kind) {
    case MessageKind::DispatcherHello:
        w.PutText(message.name);
        break;
    case MessageKind::StatusReport:
        w.PutRecord(message.record);
        break;
    case MessageKind::ControlDone:
        // The sequence is the number of the Control being answered, which lets the receiver match
        // the two.
        w.PutNumber(message.sequence);
        w.PutNumber(Code(message.status));
        break;
    case MessageKind::StartParameters:
        w.PutText(message.name);
        w.PutTexts(message.args);
        break;
    case MessageKind::Control:
        w.PutNumber(message.sequence);
        w.PutNumber(message.control);
        break;
    default:
        break;
    }
    return w.Take();
}

// Accepts the kinds of both directions, so a caller still has to check that the kind is one its
// own end should receive.
Status DecodeChannelMessage(const std::vector<uint8_t>& bytes, ChannelMessage& message) {
    MessageReader r(bytes);
    ChannelMessage in;
    Status header = r.ReadHeader(in.kind);
    if (!Succeeded(header)) {
        return header;
    }
    switch (in.kind) {
    case MessageKind::DispatcherHello:
        r.GetText(in.name, MaxServiceNameUnits);
        break;
    case MessageKind::StatusReport:
        r.GetRecord(in.record);
        break;
    case MessageKind::ControlDone:
        r.GetNumber(in.sequence);
        r.GetStatus(in.status);
        break;
    case MessageKind::StartParameters:
        r.GetText(in.name, MaxServiceNameUnits);
        r.GetTexts(in.args);
        break;
    case MessageKind::Control:
        r.GetNumber(in.sequence);
        r.GetNumber(in.control);
        break;
    default:
        return Status::BadFormat;
    }
    if (!r.Complete()) {
        return Status::BadFormat;
    }
    message = std::move(in);
    return Status::Success;
}

} // namespace platform::scm
