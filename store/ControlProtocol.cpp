#include "store/ControlProtocol.h"

#include "platform/common/WireCodec.h"

namespace {

// Each message's fields are listed once, in a function template that either
// the writer or the reader walks, so encoder and decoder cannot drift.
using Writer = platform::WireWriter;
using Reader = platform::WireReader;

// Longer than any command line an entry can hold.
constexpr size_t kMaxTextUnits = 65536;

// The order of these calls is the wire layout, so moving or inserting one breaks peers already in
// use.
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
    // The limit is the last RunEnd value, 7; a value added after it must replace it here, or
    // records that hold it fall outside the bound.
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
        if (request.version >= 3) {
            io.Flag(request.failedOnly);
            io.Signed(request.since);
        }
        break;
    }
    case ControlKind::Output:
        io.Wide(request.run);
        break;
    case ControlKind::Running:
    case ControlKind::Clock:
    case ControlKind::LastRuns:
        break;
    }
}

template <class Io> void ReplyFields(Io& io, ControlKind kind, ControlReply& reply) {
    auto result = static_cast<uint32_t>(reply.result);
    io.Bounded(result, static_cast<uint32_t>(ControlResult::Failed));
    reply.result = static_cast<ControlResult>(result);
    io.Text(reply.message, kMaxTextUnits);
    // An error reply ends after its message, whatever the kind.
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
    case ControlKind::LastRuns:
        io.List(reply.runs, MaxLastRuns, [](Io& inner, RunRecord& r) { RecordFields(inner, r); });
        break;
    case ControlKind::Clock:
        io.Signed(reply.now);
        io.Text(reply.zone, MaxZoneNameUnits);
        io.Signed32(reply.utcOffset);
        break;
    case ControlKind::Output:
        // The limit is 65536 + 256 = 65792 bytes, which still fits in MaxControlReplySize.
        io.Bytes(reply.output, MaxKeptOutputBytes + 256);
        io.Wide(reply.droppedBytes);
        io.Flag(reply.cut);
        break;
    }
}

// `text` cut to `units`, not inside a surrogate pair; with `mark` at the
// end (within the bound) when it was cut.
void CutText(std::u16string& text, size_t units, const std::u16string& mark) {
    if (text.size() <= units) {
        return;
    }
    size_t keep = units - mark.size();
    if (keep > 0 && text[keep - 1] >= 0xD800 && text[keep - 1] <= 0xDBFF) {
        --keep;
    }
    text.resize(keep);
    text += mark;
}

} // namespace

void FitRunList(ControlKind kind, ControlReply& reply) {
    if (reply.result != ControlResult::Success ||
        (kind != ControlKind::History && kind != ControlKind::Running &&
         kind != ControlKind::LastRuns)) {
        return;
    }
    const size_t most = kind == ControlKind::LastRuns ? MaxLastRuns : MaxHistoryRuns;
    if (reply.runs.size() > most) {
        reply.runs.resize(most);
    }
    for (RunRecord& run : reply.runs) {
        CutText(run.command, MaxListedCommandUnits, ListedCommandCutMark);
        CutText(run.account, MaxAccountNameUnits, u"");
        CutText(run.ranAs, MaxAccountNameUnits, u"");
        CutText(run.startedBy, MaxAccountNameUnits, u"");
    }
    ControlReply empty = reply;
    empty.runs.clear();
    size_t size = EncodeControlReply(kind, empty).size();
    size_t fits = 0;
    for (; fits < reply.runs.size(); ++fits) {
        platform::WireSizer sizer;
        RecordFields(sizer, reply.runs[fits]);
        size += sizer.Size();
        if (size > MaxControlReplySize) {
            break;
        }
    }
    reply.runs.resize(fits);
}

bool RunFailed(const RunRecord& run) {
    switch (static_cast<RunEnd>(run.ended)) {
    case RunEnd::Finished:
        return run.exitStatus != 0 || run.signal != 0;
    case RunEnd::TimeLimit:
    case RunEnd::LogonFailed:
    case RunEnd::NotStarted:
        return true;
    default:
        return false;
    }
}

// A number read from the wire may match no case and then yields 0. A new kind must be added here
// too, or DecodeControlRequest refuses it.
uint32_t ControlKindVersion(ControlKind kind) {
    switch (kind) {
    case ControlKind::RunNow:
    case ControlKind::History:
    case ControlKind::Output:
    case ControlKind::Running:
        return 1;
    case ControlKind::Clock:
    case ControlKind::LastRuns:
        return 2;
    }
    return 0;
}

std::vector<uint8_t> EncodeControlRequest(const ControlRequest& request) {
    ControlRequest copy = request;
    if (copy.version == 0) {
        copy.version = ControlKindVersion(copy.kind);
        // The filters came later: a plain history request stays one that
        // every service takes.
        if (copy.kind == ControlKind::History && (copy.failedOnly || copy.since != 0)) {
            copy.version = 3;
        }
    }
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
    // The version is judged before the kind, so a version 3 request gets BadVersion even if its
    // kind is unknown here.
    if (decoded.version == 0 || decoded.version > ControlVersion) {
        return ControlResult::BadVersion;
    }
    uint32_t kind = 0;
    reader.Number(kind);
    decoded.kind = static_cast<ControlKind>(kind);
    // A kind newer than the request's version is as unknown as it was to
    // the services of that version.
    const uint32_t since = ControlKindVersion(decoded.kind);
    // Kind 5 in a version 1 request has since 2 and is refused; kind 1 in a version 2 request
    // passes.
    if (!reader.Ok() || since == 0 || since > decoded.version) {
        return ControlResult::BadRequest;
    }
    RequestFields(reader, decoded);
    // Bytes left over after the last field are refused as well.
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
    // The version is not range-checked, so a BadVersion reply naming another version still
    // decodes.
    reader.Number(decoded.version);
    ReplyFields(reader, kind, decoded);
    if (!reader.Ok() || !reader.AtEnd()) {
        return false;
    }
    reply = std::move(decoded);
    return true;
}

// Reads the first number only, so it also works for a request that fails to decode further on: 1
// gives 1, while 0, 3 or a message too short gives 2.
uint32_t ControlReplyVersion(const uint8_t* bytes, size_t size) {
    Reader reader(bytes, size);
    uint32_t version = 0;
    reader.Number(version);
    return reader.Ok() && version >= 1 && version <= ControlVersion ? version : ControlVersion;
}

// The version stays at ControlVersion, so an answer to a version 1 request needs it set
// afterwards.
ControlReply ControlError(ControlResult result, std::u16string message) {
    ControlReply reply;
    reply.result = result;
    reply.message = std::move(message);
    return reply;
}
