#include "store/ControlProtocol.h"

#include "platform/common/WireCodec.h"

namespace {

// Each message's fields are listed once, in a function template that either
// the writer or the reader walks, so encoder and decoder cannot drift.
using Writer = platform::WireWriter;
using Reader = platform::WireReader;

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
