// The bridge's messages: every kind survives the trip, and nothing that is
// cut short, padded or out of bounds is taken.
#include "RemoteFixture.h"

#include "platform/remote/BridgeProtocol.h"

using namespace platform;
using namespace platform::remote;

namespace {

// One request of each kind, with every field of its kind set.
std::vector<Request> SampleRequests() {
    // Builds a fresh Request, so a field set for one sample cannot leak into the next. Assigning
    // its result to r also resets what the previous block filled in.
    auto make = [](MessageKind kind) {
        Request r;
        r.kind = kind;
        r.id = 77;
        return r;
    };
    std::vector<Request> all;
    Request r = make(MessageKind::Hello);
    r.version = 1;
    all.push_back(r);
    all.push_back(make(MessageKind::RegConnect));
    r = make(MessageKind::RegOpenKey);
    // Eight different bytes, so a key that is truncated or has its bytes swapped on the way cannot
    // compare equal.
    r.key = 0x1122334455667788ull;
    // The unit U+00E9 lies outside ASCII, so text narrowed to seven bits would come back
    // different.
    r.path = u"SOFTWARE\\K\u00e9y";
    all.push_back(r);
    r = make(MessageKind::RegCreateKey);
    r.key = 5;
    r.path = u"A\\B";
    r.keyClass = u"REG_SZ";
    all.push_back(r);
    r = make(MessageKind::RegCloseKey);
    // Replaces the 77 that make() set, so an id of zero is among the values that must come back
    // unchanged.
    r.id = 0;
    r.key = 9;
    all.push_back(r);
    r = make(MessageKind::RegEnumKey);
    r.key = 3;
    r.index = 4;
    // All 32 bits are set, so the index must cross as a full 32-bit number; the cursor's name
    // travels beside it.
    r.cursorIndex = 0xFFFFFFFF;
    r.cursorName = u"ALPHA";
    all.push_back(r);
    r = make(MessageKind::RegEnumValue);
    r.key = 3;
    r.index = 2;
    r.cursorIndex = 1;
    r.cursorId = 99;
    all.push_back(r);
    r = make(MessageKind::RegQueryValue);
    r.key = 3;
    r.name = u"Name";
    all.push_back(r);
    r = make(MessageKind::RegSetValue);
    r.key = 3;
    r.name = u"Blob";
    r.type = 3;
    // Zero bytes at the start and in the middle show that the data goes by its count and does not
    // end at a terminator.
    r.data = {0, 1, 0, 0xFF};
    all.push_back(r);
    r = make(MessageKind::RegDeleteValue);
    r.name = u"x";
    all.push_back(r);
    r = make(MessageKind::RegDeleteKey);
    r.name = u"y";
    r.flag = 1;
    all.push_back(r);
    r = make(MessageKind::ScmTransact);
    r.data = {1, 2, 3};
    all.push_back(r);
    r = make(MessageKind::PipeCall);
    r.name = u"kelvand2";
    r.data = std::vector<uint8_t>(80, 0);
    r.size = 80;
    r.timeoutMs = 5000;
    all.push_back(r);
    r = make(MessageKind::UserEnum);
    r.level = 10;
    r.filter = 2;
    r.size = 1600;
    r.resume = 1001;
    all.push_back(r);
    r = make(MessageKind::GroupMembers);
    r.name = u"Administrators";
    r.size = 400;
    r.flag = 1;
    all.push_back(r);
    r = make(MessageKind::AccountLookup);
    r.name = u"BETA\\root";
    all.push_back(r);
    r = make(MessageKind::EventRead);
    r.name = u"kelvand2";
    r.index = 12;
    all.push_back(r);
    r = make(MessageKind::RegOpenKeyRead);
    r.key = 4;
    r.path = u"SOFTWARE\\Entries";
    r.maxItems = 64;
    r.maxBytes = 16384;
    all.push_back(r);
    r = make(MessageKind::RegEnumKeys);
    r.key = 6;
    r.index = 9;
    r.cursorIndex = 8;
    r.cursorName = u"USER8";
    // Both limits sit exactly on their bounds and still have to be accepted;
    // BatchFieldsBeyondTheirBoundsAreRefused goes one past them.
    r.maxItems = MaxBatchItems;
    r.maxBytes = MaxBatchBytes;
    all.push_back(r);
    r = make(MessageKind::RegEnumValues);
    r.key = 6;
    r.index = 0;
    r.cursorIndex = 0xFFFFFFFF;
    r.cursorId = 12;
    r.maxItems = 1;
    // Zero is a legal byte limit, even when an item is asked for.
    r.maxBytes = 0;
    all.push_back(r);
    r = make(MessageKind::RegOpenKeys);
    r.key = 6;
    // The empty name stands between two others, so a list that dropped it or took it for the end
    // would come back with the wrong entries.
    r.names = {u"1", u"", u"K\u00e9y 3"};
    r.maxItems = 64;
    r.maxBytes = 16384;
    all.push_back(r);
    return all;
}

// Compares fields whatever the kind, including those the kind does not use. These stay at their
// defaults in both requests, so a decoder that stores a value in the wrong field is caught. A
// field added to Request has to be added here too, or its loss in the round trip goes unnoticed.
bool SameRequest(const Request& a, const Request& b) {
    return a.kind == b.kind && a.id == b.id && a.version == b.version && a.key == b.key &&
           a.path == b.path && a.keyClass == b.keyClass && a.name == b.name && a.index == b.index &&
           a.cursorIndex == b.cursorIndex && a.cursorName == b.cursorName &&
           a.cursorId == b.cursorId && a.type == b.type && a.data == b.data && a.flag == b.flag &&
           a.size == b.size && a.timeoutMs == b.timeoutMs && a.level == b.level &&
           a.filter == b.filter && a.resume == b.resume && a.maxItems == b.maxItems &&
           a.maxBytes == b.maxBytes && a.names == b.names;
}

TEST(BridgeProtocol, EveryRequestKindSurvivesTheTrip) {
    for (const Request& sent : SampleRequests()) {
        const std::vector<uint8_t> bytes = EncodeRequest(sent);
        Request got;
        // ASSERT stops the test on a failed decode, because the comparison below would then only
        // look at an unfilled Request.
        ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), got), Status::Success)
            << static_cast<int>(sent.kind);
        EXPECT_TRUE(SameRequest(sent, got)) << static_cast<int>(sent.kind);
    }
}

TEST(BridgeProtocol, ACutOrPaddedRequestIsRefused) {
    for (const Request& sent : SampleRequests()) {
        const std::vector<uint8_t> bytes = EncodeRequest(sent);
        // Tries each proper prefix, from no bytes at all up to one byte short, so a cut inside a
        // number, a count or a text is covered alike.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            Request got;
            // A marker that none of the samples uses as its id, so a decoder that writes to its
            // output before it has accepted the message gives itself away.
            got.id = 12345;
            ASSERT_EQ(DecodeRequest(bytes.data(), cut, got), Status::BadFormat)
                << static_cast<int>(sent.kind) << " cut at " << cut;
            EXPECT_EQ(got.id, 12345u); // untouched on failure
        }
        std::vector<uint8_t> padded = bytes;
        // The message before the extra byte is complete and valid, so this passes only if the
        // decoder insists on using up its input exactly.
        padded.push_back(0);
        Request got;
        EXPECT_EQ(DecodeRequest(padded.data(), padded.size(), got), Status::BadFormat);
    }
}

TEST(BridgeProtocol, CountsBeyondTheBoundsAreRefusedBeforeAnythingIsAllocated) {
    Request r;
    r.kind = MessageKind::RegQueryValue;
    r.id = 3;
    r.name = u"x";
    std::vector<uint8_t> bytes = EncodeRequest(r);
    // kind 2, id 4, key 8, then the name's count.
    const size_t countAt = 2 + 4 + 8;
    struct Case {
        uint32_t count;
    } cases[] = {{0xFFFFFFFF}, {static_cast<uint32_t>(MaxTextUnits) + 1}, {2}};
    // Three different reasons to refuse: a count with all bits set, a count one past the text
    // bound, and 2, which is within the bound but promises more than the single unit the message
    // holds.
    for (const auto& c : cases) {
        std::vector<uint8_t> bad = bytes;
        for (int i = 0; i < 4; ++i) {
            // Overwrites the four bytes of the count at offset 14, low byte first: a count of 2
            // becomes 2, 0, 0, 0. The rest of the message stays valid, so the count alone causes
            // the refusal.
            bad[countAt + i] = static_cast<uint8_t>(c.count >> (8 * i));
        }
        Request got;
        EXPECT_EQ(DecodeRequest(bad.data(), bad.size(), got), Status::BadFormat) << c.count;
    }

    Reply reply;
    reply.kind = MessageKind::GroupMembers;
    reply.names = {u"a"};
    bytes = EncodeReply(reply);
    // Kind 2, id 4 and status 4 make a header of ten bytes, so the list's count starts at offset
    // 10. Filling it with 0xFF claims 4294967295 names where one follows.
    const size_t listAt = 2 + 4 + 4;
    for (int i = 0; i < 4; ++i) {
        bytes[listAt + i] = 0xFF;
    }
    Reply got;
    EXPECT_EQ(DecodeReply(bytes.data(), bytes.size(), got), Status::BadFormat);
}

// The limits at their edges, with every byte of the message there: the
// largest text and the largest frame are taken, one unit or byte more is not.
TEST(BridgeProtocol, TheLargestTextAndFrameAreTakenAndOneMoreIsNot) {
    for (size_t units : {MaxTextUnits, MaxTextUnits + 1}) {
        SCOPED_TRACE(units);
        Request sent;
        sent.kind = MessageKind::RegQueryValue;
        sent.id = 4;
        sent.name = std::u16string(units, u'n');
        // The encoder is given the text that is one unit too long as well and still returns bytes
        // for it, so the refusal below is the decoder's own.
        const std::vector<uint8_t> bytes = EncodeRequest(sent);
        Request got;
        if (units <= MaxTextUnits) {
            ASSERT_EQ(DecodeRequest(bytes.data(), bytes.size(), got), Status::Success);
            EXPECT_EQ(got.name, sent.name);
        } else {
            EXPECT_EQ(DecodeRequest(bytes.data(), bytes.size(), got), Status::BadFormat);
        }
    }
    for (size_t size : {MaxFrameBytes, MaxFrameBytes + 1}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> framed = Frame(std::vector<uint8_t>(size, 0x5A));
        FrameReader reader;
        // The whole frame is handed over at once, so a failure of Next cannot merely mean that
        // bytes are still to come.
        reader.Append(framed.data(), framed.size());
        std::vector<uint8_t> message;
        if (size <= MaxFrameBytes) {
            ASSERT_EQ(reader.Next(message), Status::Success);
            EXPECT_EQ(message.size(), size);
        } else {
            EXPECT_EQ(reader.Next(message), Status::BadFormat);
        }
    }
}

TEST(BridgeProtocol, RepliesCarryTheirFieldsWhateverTheStatus) {
    Reply users;
    users.kind = MessageKind::UserEnum;
    users.id = 8;
    // A status other than Success goes with a filled list, so the decoder must not skip the fields
    // when it sees one.
    users.status = Status::MoreData;
    users.users = {{u"root", u"", u"", u"root"}, {u"kv", u"c", u"uc", u"K V"}};
    users.total = 5;
    users.resume = 1002;
    Reply events;
    events.kind = MessageKind::EventRead;
    events.id = 9;
    WireEvent event;
    event.recordNumber = 4;
    // Stored unsigned as 0xFFFFFFFFFFFFFFFB. The cast back to a signed type near the end of the
    // test gives -5 again only if all 64 bits were kept.
    event.timeWritten = static_cast<uint64_t>(-5);
    event.type = 2;
    // The top bit is set, so the id has to keep its full 32 bits.
    event.eventId = 0x80000041;
    event.source = u"Demo";
    event.userSid = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    event.strings = {u"one", u""};
    event.formatted = 1;
    event.text = u"A warning about one";
    events.events = {event};
    events.index = 5;
    for (const Reply& sent : {users, events}) {
        const std::vector<uint8_t> bytes = EncodeReply(sent);
        Reply got;
        ASSERT_EQ(DecodeReply(bytes.data(), bytes.size(), got), Status::Success);
        EXPECT_EQ(got.status, sent.status);
        EXPECT_EQ(got.id, sent.id);
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            ASSERT_EQ(DecodeReply(bytes.data(), cut, got), Status::BadFormat);
        }
    }
    // The loop above compared only status and id. The replies are decoded again here to look at
    // fields that belong to one kind.
    Reply got;
    std::vector<uint8_t> bytes = EncodeReply(users);
    ASSERT_EQ(DecodeReply(bytes.data(), bytes.size(), got), Status::Success);
    ASSERT_EQ(got.users.size(), 2u);
    EXPECT_EQ(got.users[1].fullName, u"K V");
    EXPECT_EQ(got.resume, 1002u);
    bytes = EncodeReply(events);
    ASSERT_EQ(DecodeReply(bytes.data(), bytes.size(), got), Status::Success);
    ASSERT_EQ(got.events.size(), 1u);
    EXPECT_EQ(static_cast<int64_t>(got.events[0].timeWritten), -5);
    EXPECT_EQ(got.events[0].strings, event.strings);
    EXPECT_EQ(got.events[0].userSid, event.userSid);
}

// One reply of each batched kind, with every field set.
std::vector<Reply> SampleBatchReplies() {
    Reply opened;
    opened.kind = MessageKind::RegOpenKeyRead;
    opened.id = 21;
    opened.key = 0x0102030405060708ull;
    opened.flag = ReadValuesWhole | ReadValuesEnd;
    // The three values cover a named one with data, one with an empty name, and one with no data
    // at all.
    opened.values = {{u"DOM", 7, 3, {1, 2, 3, 4}}, {u"", 9, 1, {0, 0}}, {u"Empty", 11, 3, {}}};
    Reply keys;
    keys.kind = MessageKind::RegEnumKeys;
    keys.id = 22;
    // In the second entry name and cursorName differ, so a decoder that swaps them or fills both
    // from one is caught; the first entry alone would not show it.
    keys.subkeys = {{u"0001", u"0001"}, {u"Caf\u00e9", u"CAF\u00c9"}};
    keys.flag = 1;
    Reply values;
    values.kind = MessageKind::RegEnumValues;
    values.id = 23;
    // The list still holds a value although the status is NoMoreItems, so this status must not be
    // read as an empty reply.
    values.status = Status::NoMoreItems;
    values.values = {{u"user1", 1, 0, {}}};
    Reply many;
    many.kind = MessageKind::RegOpenKeys;
    many.id = 24;
    // The failed entry stands between two that opened. It must keep its place, since entries are
    // compared by position, and each carries its own status, key, flag and values.
    many.opened = {{Status::Success, 31, ReadValuesWhole | ReadValuesEnd, {{u"DOM", 2, 3, {9}}}},
                   {Status::NotFound, 0, 0, {}},
                   {Status::Success, 32, ReadValuesEnd, {{u"Blob", 5, 0, {}}}}};
    return {opened, keys, values, many};
}

TEST(BridgeProtocol, BatchRepliesSurviveTheTripAndNothingCutShortIsTaken) {
    for (const Reply& sent : SampleBatchReplies()) {
        const std::vector<uint8_t> bytes = EncodeReply(sent);
        Reply got;
        ASSERT_EQ(DecodeReply(bytes.data(), bytes.size(), got), Status::Success);
        EXPECT_EQ(got.status, sent.status);
        EXPECT_EQ(got.key, sent.key);
        EXPECT_EQ(got.flag, sent.flag);
        // The sizes are asserted before the loop, because a shorter list in got would otherwise be
        // indexed past its end. The lists below follow the same pattern.
        ASSERT_EQ(got.subkeys.size(), sent.subkeys.size());
        for (size_t i = 0; i < sent.subkeys.size(); ++i) {
            EXPECT_EQ(got.subkeys[i].name, sent.subkeys[i].name);
            EXPECT_EQ(got.subkeys[i].cursorName, sent.subkeys[i].cursorName);
        }
        ASSERT_EQ(got.opened.size(), sent.opened.size());
        for (size_t i = 0; i < sent.opened.size(); ++i) {
            EXPECT_EQ(got.opened[i].status, sent.opened[i].status);
            EXPECT_EQ(got.opened[i].key, sent.opened[i].key);
            EXPECT_EQ(got.opened[i].flag, sent.opened[i].flag);
            ASSERT_EQ(got.opened[i].values.size(), sent.opened[i].values.size());
            for (size_t v = 0; v < sent.opened[i].values.size(); ++v) {
                EXPECT_EQ(got.opened[i].values[v].name, sent.opened[i].values[v].name);
                EXPECT_EQ(got.opened[i].values[v].data, sent.opened[i].values[v].data);
            }
        }
        ASSERT_EQ(got.values.size(), sent.values.size());
        for (size_t i = 0; i < sent.values.size(); ++i) {
            EXPECT_EQ(got.values[i].name, sent.values[i].name);
            EXPECT_EQ(got.values[i].id, sent.values[i].id);
            // Type and data are compared for this kind only; the RegEnumValues sample leaves its
            // data empty.
            if (sent.kind == MessageKind::RegOpenKeyRead) {
                EXPECT_EQ(got.values[i].type, sent.values[i].type);
                EXPECT_EQ(got.values[i].data, sent.values[i].data);
            }
        }
        // Cut anywhere but right after the header, it is refused; a cut
        // there leaves a refusal only when the status is NotSupported.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            ASSERT_EQ(DecodeReply(bytes.data(), cut, got), Status::BadFormat) << cut;
        }
        std::vector<uint8_t> padded = bytes;
        padded.push_back(0);
        EXPECT_EQ(DecodeReply(padded.data(), padded.size(), got), Status::BadFormat);
    }
}

TEST(BridgeProtocol, BatchFieldsBeyondTheirBoundsAreRefused) {
    struct Case {
        const char* what;
        uint32_t maxItems;
        uint32_t maxBytes;
        Status expected;
    } cases[] = {
        {"the most", MaxBatchItems, MaxBatchBytes, Status::Success},
        {"nothing", 0, 0, Status::Success},
        {"one item too many", MaxBatchItems + 1, MaxBatchBytes, Status::BadFormat},
        {"one byte too many", 1, MaxBatchBytes + 1, Status::BadFormat},
    };
    for (const auto& c : cases) {
        // Runs each row of the table for the four batched kinds, sixteen requests in all, so a
        // bound checked for one kind but forgotten for another shows up.
        for (MessageKind kind : {MessageKind::RegOpenKeyRead, MessageKind::RegEnumKeys,
                                 MessageKind::RegEnumValues, MessageKind::RegOpenKeys}) {
            Request r;
            r.kind = kind;
            r.id = 5;
            r.maxItems = c.maxItems;
            r.maxBytes = c.maxBytes;
            // Encoding without the optional second argument still yields the bytes of a request
            // that is out of bounds, which lets the decoder's check be tested by itself.
            const std::vector<uint8_t> bytes = EncodeRequest(r);
            Request got;
            EXPECT_EQ(DecodeRequest(bytes.data(), bytes.size(), got), c.expected)
                << c.what << " " << static_cast<int>(kind);
        }
    }
    // More names than one RegOpenKeys opens.
    Request opens;
    opens.kind = MessageKind::RegOpenKeys;
    opens.names.assign(MaxOpenItems + 1, u"k");
    std::vector<uint8_t> request = EncodeRequest(opens);
    Request decoded;
    EXPECT_EQ(DecodeRequest(request.data(), request.size(), decoded), Status::BadFormat);
    // Drops just the one surplus name. The same request is then accepted, so the count was the
    // only reason for the refusal before.
    opens.names.resize(MaxOpenItems);
    request = EncodeRequest(opens);
    EXPECT_EQ(DecodeRequest(request.data(), request.size(), decoded), Status::Success);

    // A flag with a bit of no meaning, and a list longer than a batch.
    for (Reply reply : SampleBatchReplies()) {
        // The bad bit depends on the kind: RegOpenKeyRead is tried with 4, because its valid
        // sample already combines two flags, and the others with 2.
        reply.flag = reply.kind == MessageKind::RegOpenKeyRead ? 4 : 2;
        if (reply.kind == MessageKind::RegOpenKeys) {
            // In a RegOpenKeys reply the opened entries have flags of their own, so the bad bit is
            // planted in the first of them too.
            reply.opened[0].flag = 4;
        }
        const std::vector<uint8_t> bytes = EncodeReply(reply);
        Reply got;
        EXPECT_EQ(DecodeReply(bytes.data(), bytes.size(), got), Status::BadFormat);
    }
    // Index 1 is the RegEnumKeys reply. Reordering SampleBatchReplies would change what is tested
    // here and in TheEncoderTellsWhatTheDecoderTakes.
    Reply keys = SampleBatchReplies()[1];
    keys.subkeys.assign(MaxBatchItems + 1, {u"k", u"K"});
    std::vector<uint8_t> bytes = EncodeReply(keys);
    Reply got;
    EXPECT_EQ(DecodeReply(bytes.data(), bytes.size(), got), Status::BadFormat);
    keys.subkeys.resize(MaxBatchItems);
    bytes = EncodeReply(keys);
    EXPECT_EQ(DecodeReply(bytes.data(), bytes.size(), got), Status::Success);
}

// Each side refuses to send what the other would refuse to take, from what
// the encoder finds, without decoding its own message again.
TEST(BridgeProtocol, TheEncoderTellsWhatTheDecoderTakes) {
    // Valid and invalid requests share one list without an expected result, because the check
    // below compares encoder with decoder. The limits themselves are pinned down by the tests
    // above, so a bound that moved on both sides at once would not show here.
    std::vector<Request> requests = SampleRequests();
    Request r;
    r.kind = MessageKind::RegQueryValue;
    r.name = std::u16string(MaxTextUnits + 1, u'n');
    requests.push_back(r);
    // Clears the previous fault, so the next request breaks one rule only.
    r = {};
    r.kind = MessageKind::RegEnumKeys;
    r.maxItems = MaxBatchItems + 1;
    requests.push_back(r);
    r = {};
    r.kind = MessageKind::RegOpenKeys;
    r.names.assign(MaxOpenItems + 1, u"k");
    requests.push_back(r);
    r = {};
    r.kind = MessageKind::RegTransaction;
    r.writes.resize(1);
    r.writes[0].flag = WriteFlags + 1;
    requests.push_back(r);
    // Puts the flag back to a value within bounds, so the operation one past the last is what is
    // out of range in this copy.
    r.writes[0].flag = WriteFlags;
    r.writes[0].op = LastWriteOp + 1;
    requests.push_back(r);
    r = {};
    r.kind = MessageKind::RegTransaction;
    r.writes.resize(5);
    for (WireWrite& write : r.writes) {
        write.data.assign(MaxDataBytes, 1); // each within its bound, together too big
    }
    requests.push_back(r);
    for (const Request& request : requests) {
        SCOPED_TRACE(static_cast<int>(request.kind));
        bool inBounds = false;
        const std::vector<uint8_t> bytes = EncodeRequest(request, &inBounds);
        Request got;
        // The bytes are decoded even when inBounds is false. The two answers must agree both ways:
        // an encoder that is too strict fails as surely as one that is too lax.
        EXPECT_EQ(inBounds, DecodeRequest(bytes.data(), bytes.size(), got) == Status::Success);
    }

    std::vector<Reply> replies = SampleBatchReplies();
    for (Reply reply : SampleBatchReplies()) {
        // Adds each batch sample a second time with a changed flag, beside the unchanged one
        // already in the list.
        reply.flag = 4;
        replies.push_back(reply);
    }
    Reply keys = SampleBatchReplies()[1];
    keys.subkeys.assign(MaxBatchItems + 1, {u"k", u"K"});
    replies.push_back(keys);
    Reply tree;
    tree.kind = MessageKind::RegScanTree;
    tree.tree.resize(2);
    // The oversized path is in the second node, so an encoder that checks only the first would
    // disagree with the decoder.
    tree.tree[1].path = std::u16string(MaxTextUnits + 1, u'p');
    replies.push_back(tree);
    // The same tree with only the path shortened follows as its counterpart.
    tree.tree[1].path = u"p";
    replies.push_back(tree);
    for (const Reply& reply : replies) {
        SCOPED_TRACE(static_cast<int>(reply.kind));
        bool inBounds = false;
        const std::vector<uint8_t> bytes = EncodeReply(reply, &inBounds);
        Reply got;
        EXPECT_EQ(inBounds, DecodeReply(bytes.data(), bytes.size(), got) == Status::Success);
    }
}

TEST(BridgeProtocol, ARefusalOfItsHeaderAloneAnswersAnyKind) {
    // kind, id, status: what a bridge sends for a kind it does not know.
    auto header = [](MessageKind kind, Status status) {
        const auto k = static_cast<uint16_t>(kind);
        const auto code = static_cast<uint32_t>(status);
        // Writes the ten header bytes low byte first: two of kind, four of id (9) and four of
        // status. The upper half of the status is fixed at zero, so the helper suits codes up to
        // 0xFFFF.
        return std::vector<uint8_t>{
            static_cast<uint8_t>(k),    static_cast<uint8_t>(k >> 8),    9, 0, 0, 0,
            static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8), 0, 0};
    };
    // Mixes batched kinds with older ones, since the short form of a refusal must not depend on
    // the kind.
    for (MessageKind kind : {MessageKind::RegEnumKeys, MessageKind::RegOpenKeyRead,
                             MessageKind::RegQueryValue, MessageKind::UserEnum}) {
        const std::vector<uint8_t> refusal = header(kind, Status::NotSupported);
        Reply got;
        ASSERT_EQ(DecodeReply(refusal.data(), refusal.size(), got), Status::Success);
        EXPECT_EQ(got.kind, kind);
        EXPECT_EQ(got.id, 9u);
        EXPECT_EQ(got.status, Status::NotSupported);
        EXPECT_TRUE(got.values.empty() && got.subkeys.empty() && got.data.empty());
        // Any other status needs the kind's fields.
        const std::vector<uint8_t> bare = header(kind, Status::Success);
        EXPECT_EQ(DecodeReply(bare.data(), bare.size(), got), Status::BadFormat);
    }
}

TEST(BridgeProtocol, EachKindSaysTheVersionThatBroughtIt) {
    EXPECT_EQ(KindVersion(MessageKind::Hello), 1u);
    EXPECT_EQ(KindVersion(MessageKind::RegQueryValue), 1u);
    EXPECT_EQ(KindVersion(MessageKind::EventRead), 1u);
    EXPECT_EQ(KindVersion(MessageKind::RegOpenKeyRead), 2u);
    EXPECT_EQ(KindVersion(MessageKind::RegEnumKeys), 2u);
    EXPECT_EQ(KindVersion(MessageKind::RegEnumValues), 2u);
    EXPECT_EQ(KindVersion(MessageKind::RegOpenKeys), 2u);
    // A number that is no known kind gives 0, which differs from the versions of the real kinds,
    // as those start at 1.
    EXPECT_EQ(KindVersion(static_cast<MessageKind>(0x1234)), 0u);
    // Keeps the range of supported versions from being empty.
    EXPECT_LE(MinProtocolVersion, ProtocolVersion);
}

TEST(BridgeProtocol, AnUnknownKindIsNamedSoItCanBeAnswered) {
    // Low byte first this is kind 0x1234 and id 7; the last three bytes stand for a body whose
    // layout the decoder cannot know.
    std::vector<uint8_t> bytes = {0x34, 0x12, 7, 0, 0, 0, 1, 2, 3};
    Request got;
    // NotSupported differs from BadFormat in what it leaves behind: kind and id are filled in
    // here, whereas a BadFormat request leaves the output untouched. A caller needs both to
    // address its refusal.
    EXPECT_EQ(DecodeRequest(bytes.data(), bytes.size(), got), Status::NotSupported);
    EXPECT_EQ(static_cast<uint16_t>(got.kind), 0x1234);
    EXPECT_EQ(got.id, 7u);
    Reply reply;
    // Read as a reply, the nine bytes do not even fill the ten-byte header, so there is nothing to
    // report but a bad format.
    EXPECT_EQ(DecodeReply(bytes.data(), bytes.size(), reply), Status::BadFormat);
}

TEST(BridgeProtocol, FramesAreCutFromTheStreamWhereverItBreaks) {
    std::vector<uint8_t> stream;
    // The empty message must come out as a message too, and 70000 bytes is a length that does not
    // fit in 16 bits.
    std::vector<std::vector<uint8_t>> messages = {{}, {1}, std::vector<uint8_t>(70000, 7), {2, 3}};
    for (const auto& m : messages) {
        const auto framed = Frame(m);
        stream.insert(stream.end(), framed.begin(), framed.end());
    }
    // Pieces of one byte split even the length in front of a message, while 100000 is more than
    // the whole stream and delivers the four frames in one go.
    for (size_t piece : {1u, 3u, 4096u, 100000u}) {
        FrameReader reader;
        std::vector<std::vector<uint8_t>> got;
        for (size_t at = 0; at < stream.size(); at += piece) {
            // The last piece is usually shorter, so its size is capped at what is left of the
            // stream.
            reader.Append(stream.data() + at, std::min(piece, stream.size() - at));
            std::vector<uint8_t> message;
            // One append can complete several frames, so Next is called until it stops succeeding;
            // with small pieces it mostly fails at once because the frame is still incomplete.
            while (Succeeded(reader.Next(message))) {
                got.push_back(message);
            }
        }
        EXPECT_EQ(got, messages) << piece;
        // Bytes left over here would mean that a frame was not removed completely after it was
        // read.
        EXPECT_EQ(reader.Buffered(), 0u);
    }
    FrameReader reader;
    // Low byte first this is a length of 0x7FFFFFFF with no payload behind it. The reader must
    // refuse on the length alone; treating the frame as incomplete would have it buffer up to two
    // gigabytes first.
    const uint8_t huge[] = {0xFF, 0xFF, 0xFF, 0x7F};
    reader.Append(huge, sizeof huge);
    std::vector<uint8_t> message;
    EXPECT_EQ(reader.Next(message), Status::BadFormat);
}

} // namespace
