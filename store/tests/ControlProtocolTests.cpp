/*
 * Checks that control requests and replies survive the trip through bytes and that broken or
 * oversized ones are handled by rule. Good values go through an Encode call and a Decode call and
 * are compared field by field. Bad requests are either put together byte by byte or made by
 * damaging an encoded request at a fixed position, so a change of the byte layout must be followed
 * in those positions too. Lists of runs pass through FitRunList before they are encoded, since it
 * is what brings them under the reply's size limit. Each test builds its own values, so their
 * order does not matter.
 */
#include "store/ControlProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes the low byte first, whatever the byte order of the machine: 100 in 4 bytes becomes 100,
// 0, 0, 0. Bits of the value above `size` bytes are dropped.
void PutNumber(std::vector<uint8_t>& bytes, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// The 8 bytes before a request's fields. For a kind without fields, such as kind 4, they are the
// whole request, so a test can make the version or the kind the only thing wrong.
std::vector<uint8_t> Header(uint32_t version, uint32_t kind) {
    std::vector<uint8_t> bytes;
    PutNumber(bytes, version, 4);
    PutNumber(bytes, kind, 4);
    return bytes;
}

// Leaves the filters at their defaults, which keeps the encoded request in version 1 with the
// count as its last 4 bytes. The damaged requests below rely on that position.
ControlRequest HistoryOf(const std::u16string& account, uint32_t entry, uint32_t count) {
    ControlRequest request;
    request.kind = ControlKind::History;
    request.scope = HistoryScope::Entry;
    request.account = account;
    request.entry = entry;
    request.count = count;
    return request;
}

TEST(ControlProtocol, RequestsComeBackAsTheyWereSent) {
    ControlRequest runNow;
    runNow.kind = ControlKind::RunNow;
    // A letter outside ASCII shows that account names are not narrowed on the way.
    runNow.account = u"Gr\u00fcn";
    runNow.entry = 7;
    ControlRequest output;
    output.kind = ControlKind::Output;
    // Needs more than 32 bits, so a run number cut to 4 bytes would come back as 0x23456789.
    output.run = 0x123456789ULL;
    for (const ControlRequest& sent :
         {runNow, HistoryOf(u"alice", 3, MaxHistoryRuns), output, ControlRequest{}}) {
        const std::vector<uint8_t> bytes = EncodeControlRequest(sent);
        // New for each request, so a field the decoder fails to fill shows its default and not the
        // value of the request before. Fields a kind does not carry compare equal because both
        // sides hold that default.
        ControlRequest got;
        ASSERT_EQ(DecodeControlRequest(bytes.data(), bytes.size(), got), ControlResult::Success);
        EXPECT_EQ(got.kind, sent.kind);
        EXPECT_EQ(got.account, sent.account);
        EXPECT_EQ(got.entry, sent.entry);
        EXPECT_EQ(got.run, sent.run);
        EXPECT_EQ(got.count, sent.count);
        EXPECT_EQ(got.scope, sent.scope);
    }
}

ControlRequest OfKind(ControlKind kind) {
    ControlRequest request;
    request.kind = kind;
    return request;
}

// A request goes out with the version of its kind, so that a service of
// version 1 still takes every request it knows; version 2 speaks both.
TEST(ControlProtocol, EachRequestCarriesTheVersionOfItsKind) {
    const struct {
        ControlKind kind;
        uint32_t version;
    } cases[] = {{ControlKind::RunNow, 1},  {ControlKind::History, 1}, {ControlKind::Output, 1},
                 {ControlKind::Running, 1}, {ControlKind::Clock, 2},   {ControlKind::LastRuns, 2}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = EncodeControlRequest(OfKind(c.kind));
        // Stops the test here if the header is incomplete, as the next line reads the first byte.
        // That byte is the low one of the version, enough for versions below 256.
        ASSERT_GE(bytes.size(), 8u);
        EXPECT_EQ(bytes[0], c.version) << static_cast<int>(c.kind);
        EXPECT_EQ(ControlReplyVersion(bytes.data(), bytes.size()), c.version);
        ControlRequest got;
        ASSERT_EQ(DecodeControlRequest(bytes.data(), bytes.size(), got), ControlResult::Success);
        EXPECT_EQ(got.kind, c.kind);
        EXPECT_EQ(got.version, c.version);
    }
    // An old kind sent as version 2 is taken too.
    ControlRequest running = OfKind(ControlKind::Running);
    running.version = 2;
    const std::vector<uint8_t> bytes = EncodeControlRequest(running);
    ControlRequest got;
    EXPECT_EQ(DecodeControlRequest(bytes.data(), bytes.size(), got), ControlResult::Success);
    // A reply to a version the service does not speak carries its own.
    EXPECT_EQ(ControlReplyVersion(Header(9, 4).data(), 8), ControlVersion);
    // With no bytes there is no version to answer in, so the service's own is used here too.
    EXPECT_EQ(ControlReplyVersion(nullptr, 0), ControlVersion);
}

// One request that must be refused, with the exact refusal. The name is printed on failure, since
// the loop over the cases is otherwise silent about which one it was.
struct BadRequestCase {
    const char* name;
    std::vector<uint8_t> bytes;
    ControlResult expected;
};

std::vector<BadRequestCase> BadRequests() {
    std::vector<BadRequestCase> cases;
    cases.push_back({"empty", {}, ControlResult::BadRequest});
    cases.push_back({"short version", {1, 0}, ControlResult::BadRequest});
    // Kind 4 has no fields, so only the version is at fault, and the answer must be BadVersion
    // rather than BadRequest.
    cases.push_back({"a version past the service's", Header(ControlVersion + 1, 4),
                     ControlResult::BadVersion});
    cases.push_back({"version 0", Header(0, 4), ControlResult::BadVersion});
    cases.push_back({"kind 0", Header(1, 0), ControlResult::BadRequest});
    cases.push_back({"kind 9", Header(1, 9), ControlResult::BadRequest});
    // Version 1 services knew no such kinds, so a version 1 request of one
    // is answered as they answered it.
    cases.push_back({"Clock in version 1", Header(1, 5), ControlResult::BadRequest});
    cases.push_back({"LastRuns in version 1", Header(1, 6), ControlResult::BadRequest});
    cases.push_back({"kind 7 in version 2", Header(2, 7), ControlResult::BadRequest});
    std::vector<uint8_t> clockWithField = Header(2, 5);
    PutNumber(clockWithField, 0, 4);
    cases.push_back({"Clock with a field", clockWithField, ControlResult::BadRequest});
    std::vector<uint8_t> trailing = Header(1, 4);
    trailing.push_back(0);
    cases.push_back({"bytes after a whole request", trailing, ControlResult::BadRequest});
    std::vector<uint8_t> longName = Header(1, 1);
    PutNumber(longName, MaxAccountNameUnits + 1, 4);
    // Fills in the announced units at 2 bytes each, and the entry number follows. The request is
    // thus complete, and nothing but the limit can refuse it.
    longName.resize(longName.size() + 2 * (MaxAccountNameUnits + 1), 'a');
    PutNumber(longName, 1, 4);
    cases.push_back({"account name past its limit", longName, ControlResult::BadRequest});
    std::vector<uint8_t> lying = Header(1, 1);
    // The count promises 200 bytes of text where 4 follow, so it has to be held against the bytes
    // left before any text is read.
    PutNumber(lying, 100, 4); // 100 units announced, 2 sent
    PutNumber(lying, 'a', 2);
    PutNumber(lying, 'b', 2);
    cases.push_back({"text shorter than its count", lying, ControlResult::BadRequest});
    std::vector<uint8_t> tooMany = EncodeControlRequest(HistoryOf(u"a", 1, 1));
    // The count is stored low byte first in the last 4 bytes, so setting the lower two turns 1
    // into 0xFFFF, which is 65535.
    tooMany[tooMany.size() - 4] = 0xFF; // count far past MaxHistoryRuns
    tooMany[tooMany.size() - 3] = 0xFF;
    cases.push_back({"history count past its limit", tooMany, ControlResult::BadRequest});
    std::vector<uint8_t> badScope = EncodeControlRequest(HistoryOf(u"a", 1, 1));
    // Byte 8 is the first after the header and the low byte of the scope.
    badScope[8] = 3;
    cases.push_back({"unknown history scope", badScope, ControlResult::BadRequest});
    std::vector<uint8_t> noFilters = EncodeControlRequest(HistoryOf(u"a", 1, 1));
    // Changes only the version. The request then lacks the 12 bytes that version 3 adds to a
    // history request.
    noFilters[0] = 3;
    cases.push_back({"history of version 3 without its filters", noFilters,
                     ControlResult::BadRequest});
    std::vector<uint8_t> cutOutput = EncodeControlRequest([] {
        ControlRequest r;
        r.kind = ControlKind::Output;
        r.run = 5;
        return r;
    }());
    // Leaves the run number one byte short, with the header still whole.
    cutOutput.pop_back();
    cases.push_back({"run number cut short", cutOutput, ControlResult::BadRequest});
    return cases;
}

TEST(ControlProtocol, MalformedRequestsAreRefusedAndLeaveTheOutputAlone) {
    for (const BadRequestCase& c : BadRequests()) {
        ControlRequest request;
        // A marker the decoder must not overwrite. The history cases carry the account "a" ahead
        // of or beside the bad field, so a decoder that filled the caller's request while still
        // reading could leave "a" here.
        request.account = u"untouched";
        EXPECT_EQ(DecodeControlRequest(c.bytes.data(), c.bytes.size(), request), c.expected)
            << c.name;
        EXPECT_EQ(request.account, u"untouched") << c.name;
    }
}

TEST(ControlProtocol, RepliesCarryThePayloadOfTheirKindAndErrorsNone) {
    RunRecord record;
    record.run = 42;
    record.account = u"alice";
    record.entry = 3;
    record.command = u"echo hi";
    record.ranAs = u"alice";
    record.startedBy = u"root";
    record.start = 1766620800;
    record.end = 1766620801;
    record.durationMs = 1200;
    record.ended = static_cast<uint32_t>(RunEnd::TimeLimit);
    // A negative status must keep its sign through the unsigned bytes.
    record.exitStatus = -1;
    record.signal = 15;
    record.droppedBytes = 9;
    record.processId = 4321;
    ControlReply history;
    // Two records, with the checks made on the second: a field written and read at different
    // widths in the first would shift everything after it.
    history.runs = {record, record};
    std::vector<uint8_t> bytes = EncodeControlReply(ControlKind::History, history);
    // Used for every decode in this test, so what an earlier reply left behind must not mix with a
    // later one. The list of LastRuns below has to hold 2 runs, not 4.
    ControlReply got;
    ASSERT_TRUE(DecodeControlReply(ControlKind::History, bytes.data(), bytes.size(), got));
    ASSERT_EQ(got.runs.size(), 2u);
    EXPECT_EQ(got.runs[1].command, u"echo hi");
    EXPECT_EQ(got.runs[1].startedBy, u"root");
    EXPECT_EQ(got.runs[1].signal, 15u);
    EXPECT_EQ(got.runs[1].ended, static_cast<uint32_t>(RunEnd::TimeLimit));
    EXPECT_EQ(got.runs[1].exitStatus, -1);
    EXPECT_EQ(got.runs[1].processId, 4321u);

    ControlReply output;
    output.output = {'a', 'b'};
    output.cut = true;
    output.droppedBytes = 77;
    bytes = EncodeControlReply(ControlKind::Output, output);
    ASSERT_TRUE(DecodeControlReply(ControlKind::Output, bytes.data(), bytes.size(), got));
    EXPECT_EQ(got.output, output.output);
    EXPECT_TRUE(got.cut);
    EXPECT_EQ(got.droppedBytes, 77u);

    ControlReply clock;
    clock.now = 1766620800;
    clock.zone = u"Asia/Kathmandu";
    // East of UTC is positive: 18000 + 2700 = 20700 seconds. The second round sends -12600, to
    // show that the sign survives.
    clock.utcOffset = 5 * 3600 + 45 * 60;
    bytes = EncodeControlReply(ControlKind::Clock, clock);
    ASSERT_TRUE(DecodeControlReply(ControlKind::Clock, bytes.data(), bytes.size(), got));
    EXPECT_EQ(got.now, clock.now);
    EXPECT_EQ(got.zone, clock.zone);
    EXPECT_EQ(got.utcOffset, clock.utcOffset);
    clock.utcOffset = -(3 * 3600 + 30 * 60);
    bytes = EncodeControlReply(ControlKind::Clock, clock);
    ASSERT_TRUE(DecodeControlReply(ControlKind::Clock, bytes.data(), bytes.size(), got));
    EXPECT_EQ(got.utcOffset, clock.utcOffset);

    bytes = EncodeControlReply(ControlKind::LastRuns, history);
    ASSERT_TRUE(DecodeControlReply(ControlKind::LastRuns, bytes.data(), bytes.size(), got));
    EXPECT_EQ(got.runs.size(), 2u);

    // An error is encoded under the kind that was asked for, but carries only its result and
    // message, so the output must come back empty.
    bytes = EncodeControlReply(ControlKind::Output,
                               ControlError(ControlResult::NotFound, u"No such run."));
    ASSERT_TRUE(DecodeControlReply(ControlKind::Output, bytes.data(), bytes.size(), got));
    EXPECT_EQ(got.result, ControlResult::NotFound);
    EXPECT_EQ(got.message, u"No such run.");
    EXPECT_TRUE(got.output.empty());
    // The same bytes read as another kind's success would not decode whole.
    bytes.pop_back();
    // One byte short, the reply is refused as a whole, errors included.
    EXPECT_FALSE(DecodeControlReply(ControlKind::Output, bytes.data(), bytes.size(), got));
}

// One record bigger than a message must not leave the list empty: the
// newest run is still there with its command cut, and as many others as fit.
TEST(ControlProtocol, AListOfRunsIsFittedByCuttingCommandsNotByEmptyingIt) {
    // A list to build and fit. `what` names the case in failure messages.
    struct Case {
        const char* what;
        size_t commandUnits; // of each record
        size_t records;
        ControlKind kind;
    };
    const Case cases[] = {
        {"one huge command", 300000, 1, ControlKind::History},
        {"a huge newest among small", 300000, 40, ControlKind::History},
        {"many long", 60000, 500, ControlKind::History},
        {"running now", 120000, 10, ControlKind::Running},
        {"small ones stay whole", 20, 50, ControlKind::History},
        {"more than the kind's count", 0, MaxLastRuns + 5, ControlKind::LastRuns},
    };
    for (const Case& c : cases) {
        ControlReply reply;
        for (size_t i = 0; i < c.records; ++i) {
            RunRecord run;
            // Numbers fall from 1000, newest first, so finding 1000 at the front afterwards proves
            // that the newest run was kept.
            run.run = 1000 - i;
            run.account = u"root";
            // Above 1000 units every record gets the long command. Otherwise only the first takes
            // `commandUnits` and the others get 20, so with 0 the newest run has an empty command.
            run.command =
                std::u16string(i == 0 || c.commandUnits > 1000 ? c.commandUnits : 20, u'x');
            reply.runs.push_back(run);
        }
        // Taken before the call, because FitRunList changes the reply in place.
        const size_t expectedCommand = reply.runs[0].command.size();
        FitRunList(c.kind, reply);
        ASSERT_FALSE(reply.runs.empty()) << c.what;
        EXPECT_EQ(reply.runs[0].run, 1000u) << c.what;
        const std::vector<uint8_t> bytes = EncodeControlReply(c.kind, reply);
        EXPECT_LE(bytes.size(), MaxControlReplySize) << c.what;
        ControlReply got;
        EXPECT_TRUE(DecodeControlReply(c.kind, bytes.data(), bytes.size(), got)) << c.what;
        for (const RunRecord& run : reply.runs) {
            EXPECT_LE(run.command.size(), MaxListedCommandUnits) << c.what;
        }
        const std::u16string& first = reply.runs[0].command;
        if (expectedCommand > MaxListedCommandUnits) {
            // The mark counts towards the limit: a cut command is exactly MaxListedCommandUnits
            // long, its last units being the mark.
            EXPECT_EQ(first.size(), MaxListedCommandUnits) << c.what;
            EXPECT_EQ(first.substr(first.size() - std::u16string(ListedCommandCutMark).size()),
                      ListedCommandCutMark)
                << c.what;
        } else {
            EXPECT_EQ(first.size(), expectedCommand) << c.what;
        }
        // Lists this short must keep every record, however long their commands were. Longer ones
        // may lose some.
        if (c.records <= 50) {
            EXPECT_EQ(reply.runs.size(), c.records) << c.what;
        }
    }
    // A cut never splits a surrogate pair.
    ControlReply pairs;
    RunRecord run;
    run.command = std::u16string(MaxListedCommandUnits, u'a');
    // Puts a high surrogate on the last unit that a plain cut would keep. With a limit of 10 and a
    // mark of 3 that is index 6, the last of 7 units before the mark.
    run.command[MaxListedCommandUnits - std::u16string(ListedCommandCutMark).size() - 1] = 0xD83D;
    // Makes the command 6 units longer than the limit, without which nothing would be cut.
    run.command += u"\xDE00 tail";
    pairs.runs.push_back(run);
    FitRunList(ControlKind::History, pairs);
    const std::u16string& cut = pairs.runs[0].command;
    const size_t markAt = cut.size() - std::u16string(ListedCommandCutMark).size();
    // The unit right before the mark is the end of the kept text.
    EXPECT_NE(cut[markAt - 1], 0xD83D);
}

} // namespace

namespace {

// The history's filters came in version 3: a request with one goes out in
// that version and comes back whole; a plain one is still version 1, byte
// for byte, so an older service takes it; an old version's bytes never
// carry the filters.
TEST(ControlProtocol, HistoryFiltersTravelInVersionThreeOnly) {
    ControlRequest plain = HistoryOf(u"alice", 3, 10);
    const std::vector<uint8_t> plainBytes = EncodeControlRequest(plain);
    EXPECT_EQ(plainBytes[0], 1u);
    ControlRequest filtered = plain;
    filtered.failedOnly = true;
    filtered.since = 1799100000;
    const std::vector<uint8_t> bytes = EncodeControlRequest(filtered);
    EXPECT_EQ(bytes[0], 3u);
    // Both filters together take 12 bytes, and nothing else in the request grows.
    EXPECT_EQ(bytes.size(), plainBytes.size() + 12);
    ControlRequest got;
    ASSERT_EQ(DecodeControlRequest(bytes.data(), bytes.size(), got), ControlResult::Success);
    EXPECT_TRUE(got.failedOnly);
    EXPECT_EQ(got.since, 1799100000);
    EXPECT_EQ(got.account, u"alice");
    // `got` still holds the filters of the decode before, so this also shows that a version 1
    // request sets them back to their defaults.
    ASSERT_EQ(DecodeControlRequest(plainBytes.data(), plainBytes.size(), got),
              ControlResult::Success);
    EXPECT_FALSE(got.failedOnly);
    EXPECT_EQ(got.since, 0);
    // Version 2 with the filters' bytes is too long for it.
    std::vector<uint8_t> old = bytes;
    old[0] = 2;
    EXPECT_EQ(DecodeControlRequest(old.data(), old.size(), got), ControlResult::BadRequest);
}

} // namespace
