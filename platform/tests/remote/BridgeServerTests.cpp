// The bridge's own side, in this process over a socket pair: what it does
// with good and with malformed input.
#include "RemoteFixture.h"

#include "platform/bridge/BridgeServer.h"
#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/remote/BridgeProtocol.h"

#include <cctype>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::remote;

namespace {

// A bridge serving BETA's root... here the process's own root, ALPHA.
class BridgeServerTest : public RemoteFixture {
protected:
    // One socket pair per direction lets a test end the bridge's input by closing m_write and
    // still read the replies on m_read. The preamble is read here, so that every later Receive
    // starts at the length of a frame.
    void SetUp() override {
        RemoteFixture::SetUp();
        int toBridge[2];
        int fromBridge[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, toBridge), 0);
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fromBridge), 0);
        m_write = toBridge[0];
        m_read = fromBridge[0];
        m_bridgeIn = toBridge[1];
        m_bridgeOut = fromBridge[1];
        // The bridge serves on its own thread, which writes m_result and m_why without a lock;
        // they may be read only after the thread is joined.
        m_thread = std::thread([this] {
            bridge::BridgeServer server(m_bridgeIn, m_bridgeOut);
            m_result = server.Serve(m_why);
            ::close(m_bridgeOut); // the client then sees the end
        });
        char preamble[8];
        // The bridge sends these eight bytes unasked, before any request has gone out.
        ASSERT_EQ(ReadExactly(preamble, sizeof preamble), true);
        EXPECT_EQ(std::string(preamble, 8), "KVBRIDGE");
    }
    // m_write goes first: the end of its input is what lets Serve return, so a join before it
    // would wait forever. m_bridgeIn stays open until the join because the thread still reads from
    // it, and m_bridgeOut is missing here because the thread closes it.
    void TearDown() override {
        // Finish leaves -1 here, so a descriptor it closed is not closed a second time.
        if (m_write >= 0) {
            ::close(m_write);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_read);
        ::close(m_bridgeIn);
        RemoteFixture::TearDown();
    }

    // A stream socket may deliver a message in pieces, so this reads on until size bytes are in.
    // The end of the stream or an error gives false, even after part of the bytes; size 0 gives
    // true without a read.
    bool ReadExactly(void* buffer, size_t size) {
        auto* p = static_cast<char*>(buffer);
        while (size > 0) {
            const ssize_t n = ::read(m_read, p, size);
            if (n <= 0) {
                return false;
            }
            p += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }
    // The bytes go out as they are, with no length added, which is how malformed input gets past
    // Send. A failed ASSERT leaves this function only; the calling test runs on.
    void SendRaw(const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(::write(m_write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void Send(const Request& request) { SendRaw(Frame(EncodeRequest(request))); }
    // The next reply, or false when the bridge ended the session.
    bool Receive(Reply& reply) {
        uint8_t length[4];
        if (!ReadExactly(length, 4)) {
            return false;
        }
        // The length comes lowest byte first: 10, 0, 0, 0 announces a message of 10 bytes. It does
        // not count its own four bytes.
        const uint32_t size = length[0] | (length[1] << 8) | (length[2] << 16) | (length[3] << 24);
        std::vector<uint8_t> message(size);
        return ReadExactly(message.data(), size) &&
               Succeeded(DecodeReply(message.data(), message.size(), reply));
    }
    // Takes the next reply as the answer to this request, so no earlier reply may still be unread.
    // The id must not be 0, as such a request gets no reply and Receive would block or take
    // another's. When Receive fails the test is marked failed and the caller still gets a Reply.
    Reply Ask(Request request) {
        Send(request);
        Reply reply;
        EXPECT_TRUE(Receive(reply));
        EXPECT_EQ(reply.id, request.id);
        return reply;
    }
    // Uses id 1, so tests number their own requests from 2 upwards.
    void Hello() {
        Request hello;
        hello.kind = MessageKind::Hello;
        hello.id = 1;
        hello.version = ProtocolVersion;
        const Reply reply = Ask(hello);
        EXPECT_EQ(reply.status, Status::Success);
        EXPECT_EQ(reply.computer, u"ALPHA");
        EXPECT_EQ(reply.user, u"root");
    }
    // Ends the client's side and waits for the bridge's verdict.
    Status Finish() {
        ::close(m_write);
        m_write = -1;
        // Closing m_write between two frames is the orderly end of a session, for which the tests
        // expect Success. The join also makes m_result safe to read.
        m_thread.join();
        return m_result;
    }

    int m_write = -1;
    int m_read = -1;
    int m_bridgeIn = -1;
    int m_bridgeOut = -1;
    std::thread m_thread;
    // Starts as Failed so that a thread that never stored a verdict cannot pass for a successful
    // session.
    Status m_result = Status::Failed;
    std::string m_why;
};

TEST_F(BridgeServerTest, KeysAreTheSessionsOwnHandles) {
    Hello();
    Request request;
    request.kind = MessageKind::RegOpenKey;
    request.id = 2;
    // Key 0 is no handle from an earlier open. The same request is refused before RegConnect and
    // opens SOFTWARE after it, so only the connect in between can make the difference.
    request.key = 0;
    request.path = u"SOFTWARE";
    // Before the registry is opened no key can be used.
    EXPECT_EQ(Ask(request).status, Status::InvalidHandle);
    Request connect;
    connect.kind = MessageKind::RegConnect;
    connect.id = 3;
    ASSERT_EQ(Ask(connect).status, Status::Success);
    request.id = 4;
    const Reply opened = Ask(request);
    ASSERT_EQ(opened.status, Status::Success);
    EXPECT_NE(opened.key, 0u);
    // A handle the session never got, and one it closed, are not keys.
    Request query;
    query.kind = MessageKind::RegQueryValue;
    query.id = 5;
    // Only one key has been opened so far, so a number 1000 higher cannot be a handle of this
    // session.
    query.key = opened.key + 1000;
    query.name = u"x";
    EXPECT_EQ(Ask(query).status, Status::InvalidHandle);
    Request close;
    close.kind = MessageKind::RegCloseKey;
    // With id 0 the close is not answered, hence Send and not Ask. The query that follows proves
    // the close took effect, since the bridge handles it after the close.
    close.id = 0;
    close.key = opened.key;
    Send(close);
    query.id = 6;
    query.key = opened.key;
    EXPECT_EQ(Ask(query).status, Status::InvalidHandle);
    EXPECT_EQ(Finish(), Status::Success);
}

TEST_F(BridgeServerTest, AnUnknownKindIsAnsweredAndTheSessionGoesOn) {
    Hello();
    // Six bytes make a complete message: the kind 0x0999, low byte first, then the id 42 in four
    // bytes. The frame itself is sound, so the bridge can answer with that id instead of ending
    // the session.
    SendRaw(Frame({0x99, 0x09, 42, 0, 0, 0}));
    uint8_t length[4];
    ASSERT_TRUE(ReadExactly(length, 4));
    // The expected reply has 10 bytes, so the lowest byte of the length is enough to size the
    // buffer; a reply of another size fails the comparison below.
    std::vector<uint8_t> message(length[0]);
    ASSERT_TRUE(ReadExactly(message.data(), message.size()));
    // kind, id, status: NotSupported (50).
    EXPECT_EQ(message, (std::vector<uint8_t>{0x99, 0x09, 42, 0, 0, 0, 50, 0, 0, 0}));
    Request connect;
    connect.kind = MessageKind::RegConnect;
    connect.id = 43;
    EXPECT_EQ(Ask(connect).status, Status::Success);
    EXPECT_EQ(Finish(), Status::Success);
}

// The greeting is a request like the others: sent with id 0 it is taken
// and not answered, so the next reply is the next request's.
TEST_F(BridgeServerTest, AHelloWithIdZeroGetsNoReply) {
    Request hello;
    hello.kind = MessageKind::Hello;
    hello.id = 0;
    hello.version = ProtocolVersion;
    Send(hello);
    Request connect;
    connect.kind = MessageKind::RegConnect;
    connect.id = 7;
    // Ask compares ids: had the greeting been answered, its reply would be read first and would
    // not carry the 7.
    const Reply reply = Ask(connect);
    EXPECT_EQ(reply.kind, MessageKind::RegConnect);
    EXPECT_EQ(reply.status, Status::Success);
    EXPECT_EQ(Finish(), Status::Success);
}

// The bridge answers with the lower of the version asked and its own: ProtocolVersion + 5 comes
// back as ProtocolVersion. Version 0 is refused, but the reply still tells which version the
// bridge speaks, and the session can end normally after it.
TEST_F(BridgeServerTest, TheHelloAgreesOnTheVersionBothSpeak) {
    struct Case {
        uint32_t asked;
        Status status;
        uint32_t version;
    } cases[] = {
        {1, Status::Success, 1}, // a client of the first version finds its own
        {2, Status::Success, 2},
        {ProtocolVersion + 5, Status::Success, ProtocolVersion},
        {0, Status::NotSupported, ProtocolVersion},
    };
    // Counts from 1, because a hello with id 0 would get no reply for Ask to read.
    uint32_t id = 1;
    for (const auto& c : cases) {
        Request hello;
        hello.kind = MessageKind::Hello;
        hello.id = id++;
        hello.version = c.asked;
        const Reply reply = Ask(hello);
        EXPECT_EQ(reply.status, c.status) << c.asked;
        EXPECT_EQ(reply.version, c.version) << c.asked;
    }
    EXPECT_EQ(Finish(), Status::Success);
}

// The batched reads, on a key of ALPHA's registry made here.
class BridgeBatchTest : public BridgeServerTest {
protected:
    // The keys are made directly in the registry of this process's root, not through the bridge,
    // so the batched reads are checked against data the bridge did not write. Batch holds the
    // subkeys k0 to k4 and the values v0 to v4; only k4 has a value of its own.
    void SetUp() override {
        BridgeServerTest::SetUp();
        RegistryKey hive;
        ASSERT_EQ(RegistryKey::Connect(u"", hive), Status::Success);
        RegistryKey key;
        ASSERT_EQ(hive.Create(u"SOFTWARE\\Batch", u"", key), Status::Success);
        for (int i = 0; i < 5; ++i) {
            RegistryKey sub;
            ASSERT_EQ(key.Create(FromUtf8("k" + std::to_string(i)), u"", sub), Status::Success);
            // A name such as v0 takes 4 bytes in UTF-16 and its number 4 more, so the five values
            // come to 40 bytes. The limits of 40 and 39 bytes in the tests stand on either side of
            // that sum.
            ASSERT_EQ(key.SetDword(FromUtf8("v" + std::to_string(i)), i), Status::Success);
        }
        RegistryKey big;
        // The loop has already made k4; this second Create opens the existing key.
        ASSERT_EQ(hive.Create(u"SOFTWARE\\Batch\\k4", u"", big), Status::Success);
        const std::vector<uint8_t> blob(3000, 0x5A);
        ASSERT_EQ(big.SetValue(u"Blob", ValueType::Binary, blob.data(), 3000), Status::Success);
        Hello();
        Request connect;
        connect.kind = MessageKind::RegConnect;
        connect.id = 2;
        ASSERT_EQ(Ask(connect).status, Status::Success);
    }
    // Opens a key and asks for its values in the same reply, within maxItems and maxBytes. With
    // both at 0 it yields just the handle.
    Reply Open(const std::u16string& path, uint32_t maxItems, uint32_t maxBytes) {
        Request open;
        open.kind = MessageKind::RegOpenKeyRead;
        open.id = m_id++;
        open.path = path;
        open.maxItems = maxItems;
        open.maxBytes = maxBytes;
        return Ask(open);
    }
    Reply Enum(MessageKind kind, uint64_t key, uint32_t index, uint32_t maxItems,
               uint32_t maxBytes) {
        Request request;
        request.kind = kind;
        request.id = m_id++;
        request.key = key;
        request.index = index;
        // None of the indexes asked here is UINT32_MAX, so no request continues from a cursor and
        // each batch starts at its index.
        request.cursorIndex = UINT32_MAX;
        request.maxItems = maxItems;
        request.maxBytes = maxBytes;
        return Ask(request);
    }
    // A reply fills either subkeys or values, so one list of names serves the cases of both kinds.
    static std::vector<std::u16string> Names(const Reply& reply) {
        std::vector<std::u16string> names;
        for (const auto& k : reply.subkeys) {
            names.push_back(k.name);
        }
        for (const auto& v : reply.values) {
            names.push_back(v.name);
        }
        return names;
    }
    // Starts above the ids 1 and 2 used in SetUp; a test that sets ids by hand takes them from 90
    // up to stay clear of these.
    uint32_t m_id = 10;
};

// The open succeeds whatever the limits are; they decide only what comes along. First the data is
// dropped, then names: at 40 bytes all five values come whole, at 39 only their names, and at 6
// only v0, since a second name would need 8.
TEST_F(BridgeBatchTest, AnOpenReadsAheadOnlyWhatFitsWhatWasAsked) {
    struct Case {
        const char* what;
        std::u16string path;
        uint32_t maxItems;
        uint32_t maxBytes;
        // ReadValuesEnd says that the names reach the last value of the key, ReadValuesWhole that
        // the data came too. A key without values has both flags, while a request for 0 items has
        // neither, as it learned nothing about the values.
        uint32_t flag;
        std::vector<std::u16string> names;
    } cases[] = {
        {"all five",
         u"SOFTWARE\\Batch",
         64,
         16384,
         ReadValuesWhole | ReadValuesEnd,
         {u"v0", u"v1", u"v2", u"v3", u"v4"}},
        {"five exactly",
         u"SOFTWARE\\Batch",
         5,
         40,
         ReadValuesWhole | ReadValuesEnd,
         {u"v0", u"v1", u"v2", u"v3", u"v4"}},
        {"names fit, data does not",
         u"SOFTWARE\\Batch",
         5,
         39,
         ReadValuesEnd,
         {u"v0", u"v1", u"v2", u"v3", u"v4"}},
        {"more than asked", u"SOFTWARE\\Batch", 3, 16384, 0, {u"v0", u"v1", u"v2"}},
        {"names beyond the bytes", u"SOFTWARE\\Batch", 64, 6, 0, {u"v0"}},
        {"a big value",
         u"SOFTWARE\\Batch\\k4",
         64,
         16384,
         ReadValuesWhole | ReadValuesEnd,
         {u"Blob"}},
        {"a value too big", u"SOFTWARE\\Batch\\k4", 64, 1000, ReadValuesEnd, {u"Blob"}},
        {"no values", u"SOFTWARE\\Batch\\k0", 64, 16384, ReadValuesWhole | ReadValuesEnd, {}},
        {"nothing asked", u"SOFTWARE\\Batch", 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        const Reply reply = Open(c.path, c.maxItems, c.maxBytes);
        ASSERT_EQ(reply.status, Status::Success) << c.what;
        EXPECT_NE(reply.key, 0u);
        EXPECT_EQ(reply.flag, c.flag) << c.what;
        EXPECT_EQ(Names(reply), c.names) << c.what;
        for (const auto& value : reply.values) {
            // Data comes only with the whole set, and then all of it.
            EXPECT_EQ(value.data.empty(), (c.flag & ReadValuesWhole) == 0) << c.what;
        }
    }
    const Reply whole = Open(u"SOFTWARE\\Batch", 64, 16384);
    ASSERT_EQ(whole.values.size(), 5u);
    EXPECT_EQ(whole.values[2].type, static_cast<uint32_t>(ValueType::Dword));
    // v2 was set to 2, and a dword travels as four bytes, lowest first.
    EXPECT_EQ(whole.values[2].data, (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_LT(whole.values[0].id, whole.values[4].id); // creation order
    EXPECT_EQ(Open(u"SOFTWARE\\Nowhere", 64, 16384).status, Status::NotFound);
}

// A batch that starts inside the key holds at least one item, even with maxItems or maxBytes at 0,
// so a client that steps on by the count received always advances. Starting at or past the end
// gives NoMoreItems and no names.
TEST_F(BridgeBatchTest, EnumerationBatchesStopAtTheirBoundsAndSayWhereTheKeyEnds) {
    const uint64_t key = Open(u"SOFTWARE\\Batch", 0, 0).key;
    struct Case {
        const char* what;
        MessageKind kind;
        uint32_t index;
        uint32_t maxItems;
        uint32_t maxBytes;
        Status status;
        std::vector<std::u16string> names;
        // 1 when the batch includes the key's last item: from index 3 the batch k3, k4 has it,
        // from index 0 the batch k0 to k2 does not. It stays 0 with NoMoreItems.
        uint32_t flag;
    } cases[] = {
        {"keys from the first",
         MessageKind::RegEnumKeys,
         0,
         3,
         1000,
         Status::Success,
         {u"k0", u"k1", u"k2"},
         0},
        {"keys to the end",
         MessageKind::RegEnumKeys,
         3,
         10,
         1000,
         Status::Success,
         {u"k3", u"k4"},
         1},
        {"one key at least", MessageKind::RegEnumKeys, 1, 10, 0, Status::Success, {u"k1"}, 0},
        {"keys by bytes", MessageKind::RegEnumKeys, 0, 10, 16, Status::Success, {u"k0", u"k1"}, 0},
        {"no item asked is one", MessageKind::RegEnumKeys, 4, 0, 1000, Status::Success, {u"k4"}, 1},
        {"past the keys", MessageKind::RegEnumKeys, 5, 10, 1000, Status::NoMoreItems, {}, 0},
        {"far past the keys", MessageKind::RegEnumKeys, 500, 10, 1000, Status::NoMoreItems, {}, 0},
        {"values",
         MessageKind::RegEnumValues,
         1,
         3,
         1000,
         Status::Success,
         {u"v1", u"v2", u"v3"},
         0},
        {"values to the end",
         MessageKind::RegEnumValues,
         2,
         3,
         1000,
         Status::Success,
         {u"v2", u"v3", u"v4"},
         1},
        {"past the values", MessageKind::RegEnumValues, 5, 3, 1000, Status::NoMoreItems, {}, 0},
    };
    for (const auto& c : cases) {
        const Reply reply = Enum(c.kind, key, c.index, c.maxItems, c.maxBytes);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(Names(reply), c.names) << c.what;
        EXPECT_EQ(reply.flag, c.flag) << c.what;
    }
    const Reply keys = Enum(MessageKind::RegEnumKeys, key, 0, 2, 1000);
    ASSERT_EQ(keys.subkeys.size(), 2u);
    // The cursor's name is the upper-case form of k1, not the spelling the key was created with.
    EXPECT_EQ(keys.subkeys[1].cursorName, u"K1");
    EXPECT_EQ(Enum(MessageKind::RegEnumKeys, key + 100, 0, 2, 1000).status, Status::InvalidHandle);
    EXPECT_EQ(Finish(), Status::Success);
}

TEST_F(BridgeBatchTest, OpensOfSeveralSubkeysAnswerEachAsItsOwnOpenWould) {
    const uint64_t parent = Open(u"SOFTWARE\\Batch", 0, 0).key;
    Request request;
    request.kind = MessageKind::RegOpenKeys;
    request.id = 90;
    request.key = parent;
    // K4 finds k4 because names match without regard to case. The second name does not exist and
    // the last names a level below k1 that does not either; neither failure may disturb its
    // neighbours.
    request.names = {u"K4", u"missing", u"k0", u"k1\\deeper"};
    request.maxItems = 64;
    request.maxBytes = 16384;
    const Reply reply = Ask(request);
    // The request as a whole succeeds although two of its names fail; each entry has its own
    // status, in the order of the names.
    ASSERT_EQ(reply.status, Status::Success);
    ASSERT_EQ(reply.opened.size(), 4u);
    EXPECT_EQ(reply.opened[0].status, Status::Success);
    EXPECT_EQ(reply.opened[0].flag, ReadValuesWhole | ReadValuesEnd);
    ASSERT_EQ(reply.opened[0].values.size(), 1u);
    EXPECT_EQ(reply.opened[0].values[0].name, u"Blob");
    EXPECT_EQ(reply.opened[0].values[0].data.size(), 3000u);
    EXPECT_EQ(reply.opened[1].status, Status::NotFound);
    EXPECT_EQ(reply.opened[1].key, 0u);
    EXPECT_EQ(reply.opened[2].status, Status::Success);
    EXPECT_EQ(reply.opened[3].status, Status::NotFound);
    // Each handle is a key of the session's own.
    Request query;
    query.kind = MessageKind::RegQueryValue;
    query.id = 91;
    query.key = reply.opened[0].key;
    query.name = u"blob";
    EXPECT_EQ(Ask(query).data.size(), 3000u);
    EXPECT_NE(reply.opened[0].key, reply.opened[2].key);
    request.id = 92;
    // A bad parent, unlike a bad name, fails the whole request, and no entries come back.
    request.key = parent + 1000;
    const Reply bad = Ask(request);
    EXPECT_EQ(bad.status, Status::InvalidHandle);
    EXPECT_TRUE(bad.opened.empty());
    EXPECT_EQ(Finish(), Status::Success);
}

struct MalformedCase {
    const char* what;
    std::vector<uint8_t> bytes; // after a good hello, unless `first`
    // Set when the bytes take the place of the hello as the first thing the bridge reads.
    bool first;
    bool thenEnd = false; // the client ends its side after the bytes
};

// The case's name, not its bytes, so that test names stay the same from build to build.
void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << c.what;
}

// A test name of the words of a case: "a frame too long" is AFrameTooLong.
std::string CaseName(const char* words) {
    // The test framework accepts only letters, digits and underscores in these names and wants
    // each one unique, so the words of a case must keep to letters, digits and spaces and differ
    // between cases.
    std::string name;
    bool wordStarts = true;
    for (const char* c = words; *c != '\0'; ++c) {
        if (*c == ' ') {
            wordStarts = true;
        } else {
            name +=
                wordStarts ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            wordStarts = false;
        }
    }
    return name;
}

class BridgeServerMalformed : public BridgeServerTest,
                              public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(BridgeServerMalformed, EndsTheSessionWithAReason) {
    const MalformedCase& c = GetParam();
    if (!c.first) {
        Hello();
    }
    SendRaw(c.bytes);
    // An incomplete frame is an error only once no more can come; with the input open the bridge
    // would wait for the rest and Receive would wait with it. Only the sending side is shut, so
    // m_write stays valid for TearDown.
    if (c.thenEnd) {
        ::shutdown(m_write, SHUT_WR);
    }
    Reply reply;
    EXPECT_FALSE(Receive(reply)); // the bridge ended the session instead of answering
    // Joined directly and not through Finish: m_write is still open, so the bridge must have ended
    // by its own decision. TearDown then closes m_write and finds nothing left to join.
    m_thread.join();
    EXPECT_EQ(m_result, Status::BadFormat) << c.what;
    EXPECT_FALSE(m_why.empty());
}

// The byte is removed before framing, so the frame's length is right and the fault lies in the
// request inside it.
std::vector<uint8_t> Truncated() {
    Request r;
    r.kind = MessageKind::RegSetValue;
    r.id = 2;
    r.name = u"x";
    r.data = {1, 2, 3};
    std::vector<uint8_t> message = EncodeRequest(r);
    message.pop_back();
    return Frame(message);
}

// A well-formed request that is wrong only by its place, ahead of any hello.
std::vector<uint8_t> NotAHello() {
    Request r;
    r.kind = MessageKind::RegConnect;
    r.id = 1;
    return Frame(EncodeRequest(r));
}

// The overlong frame must be refused on its length alone, as just two bytes follow and the input
// stays open. The short one has 2 bytes where kind and id need 6. The last announces 9 bytes and
// delivers 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeServerMalformed,
    ::testing::Values(MalformedCase{"a truncated request", Truncated(), false},
                      MalformedCase{"a frame too long", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, false},
                      MalformedCase{"a frame shorter than its header", Frame({1, 0}), false},
                      MalformedCase{"anything before the hello", NotAHello(), true},
                      MalformedCase{
                          "the input ending inside a frame", {9, 0, 0, 0, 1}, false, true}),
    [](const auto& info) { return CaseName(info.param.what); });

} // namespace

namespace {

// A session whose registry is open, for the bounds of what one client may ask.
class BridgeBoundsTest : public BridgeServerTest {
protected:
    void SetUp() override {
        BridgeServerTest::SetUp();
        Hello();
        Request connect;
        connect.kind = MessageKind::RegConnect;
        connect.id = 2;
        ASSERT_EQ(Ask(connect).status, Status::Success);
    }
    // Only builds the request, so that a test can Ask it, Send many before reading a reply, or
    // change the path first.
    Request OpenSoftware(uint32_t id) {
        Request request;
        request.kind = MessageKind::RegOpenKey;
        request.id = id;
        request.path = u"SOFTWARE";
        return request;
    }
};

TEST_F(BridgeBoundsTest, ACursorIdBeyondItsRangeIsRefused) {
    const Reply opened = Ask(OpenSoftware(3));
    ASSERT_EQ(opened.status, Status::Success);
    uint32_t id = 4;
    for (MessageKind kind : {MessageKind::RegEnumValue, MessageKind::RegEnumValues}) {
        // 2 to the power of 63 is the first value too large for a signed 64-bit integer, and
        // UINT64_MAX is the last of that range. Both the single and the batched enumeration must
        // refuse them.
        for (uint64_t cursorId : {uint64_t{1} << 63, UINT64_MAX}) {
            Request request;
            request.kind = kind;
            request.id = id++;
            request.key = opened.key;
            request.index = 0;
            request.cursorIndex = 0; // the same index again: the row before the cursor
            request.cursorId = cursorId;
            request.maxItems = 8;
            request.maxBytes = 1024;
            EXPECT_EQ(Ask(request).status, Status::InvalidParameter) << cursorId;
        }
    }
    // The session goes on.
    EXPECT_EQ(Ask(OpenSoftware(id)).status, Status::Success);
}

TEST_F(BridgeBoundsTest, ASessionsOpenKeysAreBounded) {
    // Requests go in small rounds: the bridge reads no further while it has
    // many requests in hand.
    constexpr uint32_t kRound = 16;
    uint32_t id = 10;
    size_t opened = 0;
    Status last = Status::Success;
    // The second condition ends the loop should the bridge never refuse. It uses <= because the
    // limit may be reached exactly at the end of a round, and one more round is then needed to see
    // the refusal.
    while (Succeeded(last) && opened <= bridge::BridgeKeys::MaxOpenKeys) {
        for (uint32_t i = 0; i < kRound; ++i) {
            Send(OpenSoftware(id++));
        }
        for (uint32_t i = 0; i < kRound; ++i) {
            Reply reply;
            ASSERT_TRUE(Receive(reply));
            if (Succeeded(reply.status)) {
                ++opened;
            } else {
                // A refusal does not end the round: all 16 replies must be read, or the next Ask
                // would get one left over.
                last = reply.status;
            }
        }
    }
    EXPECT_EQ(opened, bridge::BridgeKeys::MaxOpenKeys);
    EXPECT_EQ(last, Status::OutOfMemory);
    // A key closed makes room for one more.
    Request close;
    close.kind = MessageKind::RegCloseKey;
    close.id = 0;
    close.key = 1 + 3; // handles count from 1; the hello and connect opened none
    Send(close);
    // The one closed key frees exactly one place: this open takes it and the next is refused
    // again.
    EXPECT_EQ(Ask(OpenSoftware(id++)).status, Status::Success);
    EXPECT_EQ(Ask(OpenSoftware(id++)).status, Status::OutOfMemory);
}

// A write names its key by a handle or, through ref, by the earlier write of the same transaction
// that created it. Every case fails after the key was created, so each also shows that the
// creation is undone.
TEST_F(BridgeBoundsTest, ATransactionNamesOnlyKeysItsOwnWritesMade) {
    WireWrite create;
    create.op = static_cast<uint32_t>(WriteOp::CreateKey);
    create.path = u"SOFTWARE\\Made";
    WireWrite set;
    set.op = static_cast<uint32_t>(WriteOp::SetValue);
    set.name = u"V";
    set.type = 4;
    set.data = {1, 0, 0, 0};
    struct Case {
        const char* what;
        std::vector<WireWrite> writes;
        Status status;
        // How many writes went through before the one that failed, which the reply gives in index.
        uint32_t done;
    } cases[] = {
        {"a later write", {create, set}, Status::InvalidHandle, 1},
        {"a write that made no key", {create, set, set}, Status::InvalidHandle, 2},
        {"a handle never given", {create, set}, Status::InvalidHandle, 1},
    };
    // Refs count from 1, so the second write with ref 2 names itself, which is not yet done.
    cases[0].writes[1].ref = 2;
    // Ref 1 is the create, so this write succeeds and done reaches 2. The third write then points
    // at this one, which set a value and made no key.
    cases[1].writes[1].ref = 1;
    cases[1].writes[2].ref = 2;
    cases[2].writes[1].key = 999;
    uint32_t id = 3;
    for (const auto& c : cases) {
        Request request;
        request.kind = MessageKind::RegTransaction;
        request.id = id++;
        request.writes = c.writes;
        const Reply reply = Ask(request);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.index, c.done) << c.what;
        // Made must be absent after each case, which also lets the next one start from the same
        // state.
        Request check = OpenSoftware(id++);
        check.path = u"SOFTWARE\\Made";
        EXPECT_EQ(Ask(check).status, Status::NotFound) << c.what; // rolled back
    }
}

} // namespace
