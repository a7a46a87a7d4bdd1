// The one protocol of the manager: what is encoded decodes to the same, and
// a malformed request is answered with an error and leaves the manager
// serving.
#include "ManagerFixture.h"

#include "platform/scm/ScmProtocol.h"
#include "platform/scm/ScmSocket.h"

using namespace platform;
using namespace platform::scm;

namespace {

// Builds the eight header bytes by hand, with version and kind low byte first, so kind 300
// (0x012C) becomes 2C 01. Taking the kind as a plain number lets the tests send kinds that no
// request has.
std::vector<uint8_t> Header(uint16_t kind, uint16_t version = ProtocolVersion) {
    return {0x4B,
            0x53,
            0x43,
            0x4D,
            static_cast<uint8_t>(version),
            static_cast<uint8_t>(version >> 8),
            static_cast<uint8_t>(kind),
            static_cast<uint8_t>(kind >> 8)};
}

// Writes the value low byte first, as in the header: 300 becomes 2C 01 00 00.
void Append(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// A valid request from the real encoder. The malformed variants are made by damaging it, and it
// also serves as the probe that the manager still answers.
std::vector<uint8_t> QueryStatusOf(const std::u16string& name) {
    Request request;
    request.kind = MessageKind::QueryStatus;
    request.name = name;
    return EncodeRequest(request);
}

} // namespace

TEST(ScmProtocol, RequestsRepliesAndChannelMessagesSurviveTheWire) {
    Request create;
    create.kind = MessageKind::CreateService;
    create.access = ServiceAllAccess;
    // The three numbers differ from one another, so an encoder and a decoder that disagree on
    // their order would be noticed.
    create.config = {u"svc", u"A service", 0x110, 2, 1, u"C:\\x\\y.exe", u".\\someone"};
    Request decoded;
    ASSERT_EQ(DecodeRequest(EncodeRequest(create), decoded), Status::Success);
    EXPECT_EQ(decoded.kind, create.kind);
    EXPECT_EQ(decoded.access, create.access);
    EXPECT_EQ(decoded.config.name, create.config.name);
    EXPECT_EQ(decoded.config.displayName, create.config.displayName);
    EXPECT_EQ(decoded.config.serviceType, 0x110u);
    EXPECT_EQ(decoded.config.startType, 2u);
    EXPECT_EQ(decoded.config.errorControl, 1u);
    EXPECT_EQ(decoded.config.binaryPath, create.config.binaryPath);
    EXPECT_EQ(decoded.config.accountName, create.config.accountName);

    Request start;
    start.kind = MessageKind::StartService;
    start.name = u"svc";
    // The empty first argument must keep its place, and the last one is a single character made of
    // two UTF-16 units, so a length counted in characters would cut it.
    start.args = {u"", u"-trace", u"\U0001F600"};
    ASSERT_EQ(DecodeRequest(EncodeRequest(start), decoded), Status::Success);
    EXPECT_EQ(decoded.args, start.args);

    Reply reply;
    reply.kind = MessageKind::ReplyServiceStatus;
    reply.status = Status::ServiceCannotAcceptControl;
    // The values are given in field order: the third, 7, is controlsAccepted and the seventh,
    // 4000, is waitHint. Those are the two compared below.
    reply.record = {0x10, 4, 7, 1, 2, 3, 4000};
    Reply back;
    ASSERT_EQ(DecodeReply(EncodeReply(reply), back), Status::Success);
    EXPECT_EQ(back.status, reply.status);
    EXPECT_EQ(back.record.controlsAccepted, 7u);
    EXPECT_EQ(back.record.waitHint, 4000u);

    ChannelMessage control;
    control.kind = MessageKind::Control;
    control.sequence = 99;
    control.control = 2;
    ChannelMessage message;
    ASSERT_EQ(DecodeChannelMessage(EncodeChannelMessage(control), message), Status::Success);
    EXPECT_EQ(message.sequence, 99u);
    EXPECT_EQ(message.control, 2u);
    // A message of one link is not one of the other.
    EXPECT_EQ(DecodeRequest(EncodeChannelMessage(control), decoded), Status::BadFormat);
    EXPECT_EQ(DecodeChannelMessage(EncodeRequest(start), message), Status::BadFormat);
}

class ScmProtocolOnTheManager : public ManagerFixture {};

// Sends each damaged message over one connection and follows it with a valid query, so a manager
// that drops the connection or loses step with the requests fails at the case that caused it.
TEST_F(ScmProtocolOnTheManager, MalformedRequestsAreAnsweredAndChangeNothing) {
    ASSERT_EQ(Register("steady"), Status::Success);
    std::vector<uint8_t> trailing = QueryStatusOf(u"steady");
    trailing.push_back(0);
    std::vector<uint8_t> cutShort = QueryStatusOf(u"steady");
    // Only the last byte goes, which leaves the final UTF-16 unit of the name half present.
    cutShort.resize(cutShort.size() - 1);
    std::vector<uint8_t> overlong = Header(6);
    Append(overlong, 1000000); // a name longer than the message
    std::vector<uint8_t> zeroInName = Header(6);
    // The length of two units matches the four bytes that follow, the letter a and a zero unit, so
    // the zero inside the name is the only thing wrong with the text.
    Append(zeroInName, 2);
    zeroInName.insert(zeroInName.end(), {'a', 0, 0, 0});
    std::vector<uint8_t> longName = Header(6);
    // 300 units take the 600 bytes added next, so the length is truthful and the text is rejected
    // for exceeding 256 units, not for being cut short.
    Append(longName, 300);
    longName.insert(longName.end(), 600, 'a');
    std::vector<uint8_t> manyArgs = Header(4);
    Append(manyArgs, 0);
    // Claims 100000 arguments and supplies none, so the count has to be refused without relying on
    // the data to follow.
    Append(manyArgs, 100000);
    std::vector<uint8_t> wrongMagic = QueryStatusOf(u"steady");
    // Inverts the first byte, 4B to B4, and leaves the rest of a valid request as it was.
    wrongMagic[0] ^= 0xFF;

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        Status expected;
    };
    // The other-version case is a bare header without a body, yet it expects NotSupported: the
    // version has to be judged before the contents, or the answer would be BadFormat.
    const Case cases[] = {
        {"empty", {}, Status::BadFormat},
        {"three bytes", {1, 2, 3}, Status::BadFormat},
        {"wrong magic", wrongMagic, Status::BadFormat},
        {"another version", Header(6, 2), Status::NotSupported},
        {"unknown kind", Header(77), Status::BadFormat},
        {"a reply as request", Header(100), Status::BadFormat},
        {"a channel message as request", Header(201), Status::BadFormat},
        {"trailing byte", trailing, Status::BadFormat},
        {"cut short", cutShort, Status::BadFormat},
        {"overlong text", overlong, Status::BadFormat},
        {"zero in a name", zeroInName, Status::BadFormat},
        {"name over 256", longName, Status::BadFormat},
        {"too many arguments", manyArgs, Status::BadFormat},
        {"larger than any message", std::vector<uint8_t>(MaxMessageBytes + 100, 0x4B),
         Status::BadFormat},
    };
    // Opened once, outside the loop, because staying usable after every bad message is part of
    // what is tested.
    ScmSocket socket;
    ASSERT_EQ(ScmSocket::Connect(ManagerSocketPath(), socket), Status::Success);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(socket.Send(c.bytes), Status::Success);
        std::vector<uint8_t> answer;
        // A reply is expected even to the empty and the oversized message; closing the connection
        // instead would fail here.
        ASSERT_EQ(socket.Receive(answer, MaxMessageBytes), Status::Success);
        Reply reply;
        ASSERT_EQ(DecodeReply(answer, reply), Status::Success);
        EXPECT_EQ(reply.kind, MessageKind::ReplyStatus);
        EXPECT_EQ(reply.status, c.expected);

        // The same connection still serves a proper request.
        ASSERT_EQ(socket.Send(QueryStatusOf(u"steady")), Status::Success);
        ASSERT_EQ(socket.Receive(answer, MaxMessageBytes), Status::Success);
        ASSERT_EQ(DecodeReply(answer, reply), Status::Success);
        EXPECT_EQ(reply.status, Status::Success);
        // The service was registered but never started, so any other state would mean that a
        // malformed request had acted on it.
        EXPECT_EQ(reply.record.currentState, ServiceStopped);
    }
    // A client that connects and goes, or never reads, changes nothing either.
    for (int i = 0; i < 20; ++i) {
        ScmSocket passing;
        ASSERT_EQ(ScmSocket::Connect(ManagerSocketPath(), passing), Status::Success);
        // The result is not checked and no reply is read; the socket goes out of scope at the end
        // of each round, with the manager's answer possibly still on its way.
        passing.Send(QueryStatusOf(u"steady"));
    }
    EXPECT_TRUE(DaemonAlive());
    // Asks through the ordinary client calls, not the raw socket, to show that normal use still
    // works after the abandoned connections.
    EXPECT_EQ(Query("steady").currentState, ServiceStopped);
}
