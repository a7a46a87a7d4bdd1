// What the service makes of its history before it answers: a list of runs
// fitted to one message (FitRunList) and a run's output as shown on a
// terminal (ShowableOutput). The fitted list always fits and decodes, keeps
// the newest run of a list that had any, is the longest newest-first part
// that fits, and cuts commands only past their bound, with the mark; the
// shown output holds no control character but newline, tab and a carriage
// return before a newline, and is valid UTF-8.
#include "FuzzInput.h"

#include "store/ControlProtocol.h"
#include "store/OutputText.h"

#include <algorithm>
#include <cstdlib>

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// A text of `units` units repeating `pattern` (or 'x').
std::u16string Repeated(const std::u16string& pattern, size_t units) {
    std::u16string text;
    text.reserve(units);
    while (text.size() < units) {
        text += pattern.empty() ? u"x" : pattern;
    }
    text.resize(units);
    return text;
}

void CheckShown(const std::string& bytes) {
    const std::string shown = ShowableOutput(bytes);
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        const bool lineEnd = c == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n';
        Check(c >= 0x20 || c == '\n' || c == '\t' || lineEnd);
        Check(c != 0x7F);
    }
    // Valid UTF-8 comes back from the round trip through UTF-16 unchanged.
    for (size_t i = 0; i < shown.size();) {
        const auto lead = static_cast<unsigned char>(shown[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        Check(lead < 0x80 || (lead >= 0xC2 && lead <= 0xF4));
        Check(i + length <= shown.size());
        for (size_t k = 1; k < length; ++k) {
            Check((static_cast<unsigned char>(shown[i + k]) & 0xC0) == 0x80);
        }
        i += length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput input(data, size);
    const ControlKind kinds[] = {ControlKind::History, ControlKind::Running, ControlKind::LastRuns};
    const ControlKind kind = kinds[input.Byte() % 3];
    const size_t low = input.Byte();
    const size_t count = (low | (size_t{input.Byte()} << 8)) % (MaxLastRuns + 50);
    // The list holds at most this many units in all, so the target's own
    // copies stay small; one record of a short list may still be huge.
    const size_t unitsEach = 4000000 / (count == 0 ? 1 : count);
    ControlReply reply;
    // A few shapes of record, repeated to the count.
    std::vector<RunRecord> shapes;
    for (int i = 0; i < 4 && !input.Empty(); ++i) {
        // Each pattern, then its length: one read after the other.
        RunRecord run;
        std::u16string pattern = input.Wide();
        run.command = Repeated(pattern, std::min<size_t>(input.Number() % 400000, unitsEach));
        pattern = input.Wide();
        run.account = Repeated(pattern, std::min<size_t>(input.Number() % 600, unitsEach));
        pattern = input.Wide();
        run.ranAs = Repeated(pattern, input.Byte() * 3u);
        pattern = input.Wide();
        run.startedBy = Repeated(pattern, input.Byte());
        run.ended = input.Byte() % 8;
        run.exitStatus = static_cast<int32_t>(input.Number());
        shapes.push_back(run);
    }
    if (shapes.empty()) {
        shapes.emplace_back();
    }
    for (size_t i = 0; i < count; ++i) {
        RunRecord run = shapes[i % shapes.size()];
        run.run = count - i;
        reply.runs.push_back(run);
    }
    const std::vector<RunRecord> given = reply.runs;
    FitRunList(kind, reply);

    const std::vector<uint8_t> bytes = EncodeControlReply(kind, reply);
    Check(bytes.size() <= MaxControlReplySize);
    ControlReply decoded;
    Check(DecodeControlReply(kind, bytes.data(), bytes.size(), decoded));
    Check(decoded.runs.size() == reply.runs.size());
    Check(given.empty() == reply.runs.empty());
    const std::u16string mark = ListedCommandCutMark;
    for (size_t i = 0; i < reply.runs.size(); ++i) {
        const RunRecord& kept = reply.runs[i];
        const RunRecord& was = given[i];
        Check(kept.run == was.run);
        if (was.command.size() <= MaxListedCommandUnits) {
            Check(kept.command == was.command);
        } else {
            Check(kept.command.size() <= MaxListedCommandUnits);
            Check(kept.command.size() >= mark.size());
            const size_t body = kept.command.size() - mark.size();
            Check(kept.command.compare(body, mark.size(), mark) == 0);
            Check(was.command.compare(0, body, kept.command, 0, body) == 0);
        }
        Check(kept.account.size() <= MaxAccountNameUnits);
    }
    // The next run, fitted alone, would not have fitted as well.
    const size_t most = kind == ControlKind::LastRuns ? MaxLastRuns : MaxHistoryRuns;
    if (reply.runs.size() < given.size() && reply.runs.size() < most) {
        ControlReply next;
        next.runs = {given[reply.runs.size()]};
        FitRunList(kind, next);
        ControlReply more = reply;
        more.runs.push_back(next.runs.at(0));
        Check(EncodeControlReply(kind, more).size() > MaxControlReplySize);
    }

    CheckShown(input.Rest());
    return 0;
}
