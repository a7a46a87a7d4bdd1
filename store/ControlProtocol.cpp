#include "store/ControlProtocol.h"

namespace {

// Each message's fields are listed once, in a function template that either
// the writer or the reader walks, so encoder and decoder cannot drift.

class Writer {
public:
    void Number(uint32_t& value) { Put(value, 4); }
    void Wide(uint64_t& value) { Put(value, 8); }
    void Signed(int64_t& value) { Put(static_cast<uint64_t>(value), 8); }
    void Signed32(int32_t& value) { Put(static_cast<uint32_t>(value), 4); }
    void Bounded(uint32_t& value, uint32_t) { Number(value); }
    void Flag(bool& value) { Put(value ? 1 : 0, 4); }
    void Text(std::u16string& text, size_t) {
        Put(text.size(), 4);
        for (char16_t unit : text) {
            Put(unit, 2);
        }
    }
    void Bytes(std::vector<uint8_t>& bytes, size_t) {
        Put(bytes.size(), 4);
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    template <class T, class Item> void List(std::vector<T>& items, size_t, Item item) {
        Put(items.size(), 4);
        for (T& value : items) {
            item(*this, value);
        }
    }
    bool Ok() const { return true; }
    std::vector<uint8_t> Take() { return std::move(m_bytes); }

private:
    void Put(uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    }
    std::vector<uint8_t> m_bytes;
};

// The first field that is missing or out of its limit fails the reader, and
// every later one fails too, so a decoder checks once at the end.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}

    void Number(uint32_t& value) { value = static_cast<uint32_t>(Get(4)); }
    void Wide(uint64_t& value) { value = Get(8); }
    void Signed(int64_t& value) { value = static_cast<int64_t>(Get(8)); }
    void Signed32(int32_t& value) { value = static_cast<int32_t>(static_cast<uint32_t>(Get(4))); }
    // A number from 0 to `limit`.
    void Bounded(uint32_t& value, uint32_t limit) {
        Number(value);
        m_ok = m_ok && value <= limit;
    }
    void Flag(bool& value) {
        uint32_t number = 0;
        Bounded(number, 1);
        value = number != 0;
    }
    void Text(std::u16string& text, size_t maxUnits) {
        const uint64_t count = Get(4);
        if (!m_ok || count > maxUnits || (m_size - m_offset) / 2 < count) {
            m_ok = false;
            return;
        }
        text.resize(count);
        for (auto& unit : text) {
            unit = static_cast<char16_t>(Get(2));
        }
    }
    void Bytes(std::vector<uint8_t>& bytes, size_t maxBytes) {
        const uint64_t count = Get(4);
        if (!m_ok || count > maxBytes || m_size - m_offset < count) {
            m_ok = false;
            return;
        }
        bytes.assign(m_bytes + m_offset, m_bytes + m_offset + count);
        m_offset += count;
    }
    template <class T, class Item> void List(std::vector<T>& items, size_t maxItems, Item item) {
        const uint64_t count = Get(4);
        if (!m_ok || count > maxItems) {
            m_ok = false;
            return;
        }
        items.resize(count);
        for (T& value : items) {
            item(*this, value);
            if (!m_ok) {
                return;
            }
        }
    }
    bool Ok() const { return m_ok; }
    bool AtEnd() const { return m_offset == m_size; }

private:
    uint64_t Get(int bytes) {
        if (!m_ok || m_size - m_offset < static_cast<size_t>(bytes)) {
            m_ok = false;
            return 0;
        }
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= static_cast<uint64_t>(m_bytes[m_offset + i]) << (8 * i);
        }
        m_offset += bytes;
        return value;
    }

    const uint8_t* m_bytes;
    size_t m_size;
    size_t m_offset = 0;
    bool m_ok = true;
};

// Longer than any command line an entry can hold.
constexpr size_t kMaxTextUnits = 65536;

template <class Io> void RecordFields(Io& io, RunRecord& r) {
    io.Wide(r.run);
    io.Text(r.account, MaxAccountNameUnits);
    io.Number(r.entry);
    io.Text(r.command, kMaxTextUnits);
    io.Text(r.ranAs, MaxAccountNameUnits);
    io.Text(r.startedBy, MaxAccountNameUnits);
    io.Signed(r.start);
    io.Signed(r.end);
    io.Wide(r.durationMs);
    io.Bounded(r.ended, static_cast<uint32_t>(RunEnd::OverlapSkipped));
    io.Signed32(r.exitStatus);
    io.Number(r.signal);
    io.Wide(r.outputBytes);
    io.Wide(r.droppedBytes);
    io.Number(r.processId);
}

template <class Io> void RequestFields(Io& io, ControlRequest& request) {
    switch (request.kind) {
    case ControlKind::RunNow:
        io.Text(request.account, MaxAccountNameUnits);
        io.Number(request.entry);
        break;
    case ControlKind::History: {
        auto scope = static_cast<uint32_t>(request.scope);
        io.Bounded(scope, static_cast<uint32_t>(HistoryScope::Entry));
        request.scope = static_cast<HistoryScope>(scope);
        io.Text(request.account, MaxAccountNameUnits);
        io.Number(request.entry);
        io.Bounded(request.count, MaxHistoryRuns);
        break;
    }
    case ControlKind::Output:
        io.Wide(request.run);
        break;
    case ControlKind::Running:
        break;
    }
}

template <class Io> void ReplyFields(Io& io, ControlKind kind, ControlReply& reply) {
    auto result = static_cast<uint32_t>(reply.result);
    io.Bounded(result, static_cast<uint32_t>(ControlResult::Failed));
    reply.result = static_cast<ControlResult>(result);
    io.Text(reply.message, kMaxTextUnits);
    if (reply.result != ControlResult::Success) {
        return;
    }
    switch (kind) {
    case ControlKind::RunNow:
        io.Wide(reply.run);
        break;
    case ControlKind::History:
    case ControlKind::Running:
        io.List(reply.runs, MaxHistoryRuns,
                [](Io& inner, RunRecord& r) { RecordFields(inner, r); });
        break;
    case ControlKind::Output:
        io.Bytes(reply.output, MaxKeptOutputBytes + 256);
        io.Wide(reply.droppedBytes);
        io.Flag(reply.cut);
        break;
    }
}

bool IsKnownKind(uint32_t kind) {
    return kind >= static_cast<uint32_t>(ControlKind::RunNow) &&
           kind <= static_cast<uint32_t>(ControlKind::Running);
}

} // namespace

std::vector<uint8_t> EncodeControlRequest(const ControlRequest& request) {
    ControlRequest copy = request;
    Writer writer;
    writer.Number(copy.version);
    auto kind = static_cast<uint32_t>(copy.kind);
    writer.Number(kind);
    RequestFields(writer, copy);
    return writer.Take();
}

ControlResult DecodeControlRequest(const uint8_t* bytes, size_t size, ControlRequest& request) {
    Reader reader(bytes, size);
    ControlRequest decoded;
    reader.Number(decoded.version);
    if (!reader.Ok()) {
        return ControlResult::BadRequest;
    }
    if (decoded.version != ControlVersion) {
        return ControlResult::BadVersion;
    }
    uint32_t kind = 0;
    reader.Number(kind);
    if (!reader.Ok() || !IsKnownKind(kind)) {
        return ControlResult::BadRequest;
    }
    decoded.kind = static_cast<ControlKind>(kind);
    RequestFields(reader, decoded);
    if (!reader.Ok() || !reader.AtEnd()) {
        return ControlResult::BadRequest;
    }
    request = std::move(decoded);
    return ControlResult::Success;
}

std::vector<uint8_t> EncodeControlReply(ControlKind kind, const ControlReply& reply) {
    ControlReply copy = reply;
    Writer writer;
    writer.Number(copy.version);
    ReplyFields(writer, kind, copy);
    return writer.Take();
}

bool DecodeControlReply(ControlKind kind, const uint8_t* bytes, size_t size, ControlReply& reply) {
    Reader reader(bytes, size);
    ControlReply decoded;
    reader.Number(decoded.version);
    ReplyFields(reader, kind, decoded);
    if (!reader.Ok() || !reader.AtEnd()) {
        return false;
    }
    reply = std::move(decoded);
    return true;
}

ControlReply ControlError(ControlResult result, std::u16string message) {
    ControlReply reply;
    reply.result = result;
    reply.message = std::move(message);
    return reply;
}
