// The bridge's own side, in this process over a socket pair: what it does
// with good and with malformed input.
#include "RemoteFixture.h"

#include "platform/bridge/BridgeServer.h"
#include "platform/remote/BridgeProtocol.h"

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace platform;
using namespace platform::remote;

namespace {

// A bridge serving BETA's root... here the process's own root, ALPHA.
class BridgeServerTest : public RemoteFixture {
protected:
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
        m_thread = std::thread([this] {
            bridge::BridgeServer server(m_bridgeIn, m_bridgeOut);
            m_result = server.Serve(m_why);
            ::close(m_bridgeOut); // the client then sees the end
        });
        char preamble[8];
        ASSERT_EQ(ReadExactly(preamble, sizeof preamble), true);
        EXPECT_EQ(std::string(preamble, 8), "KVBRIDGE");
    }
    void TearDown() override {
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
        const uint32_t size = length[0] | (length[1] << 8) | (length[2] << 16) | (length[3] << 24);
        std::vector<uint8_t> message(size);
        return ReadExactly(message.data(), size) &&
               Succeeded(DecodeReply(message.data(), message.size(), reply));
    }
    Reply Ask(Request request) {
        Send(request);
        Reply reply;
        EXPECT_TRUE(Receive(reply));
        EXPECT_EQ(reply.id, request.id);
        return reply;
    }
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
        m_thread.join();
        return m_result;
    }

    int m_write = -1;
    int m_read = -1;
    int m_bridgeIn = -1;
    int m_bridgeOut = -1;
    std::thread m_thread;
    Status m_result = Status::Failed;
    std::string m_why;
};

TEST_F(BridgeServerTest, KeysAreTheSessionsOwnHandles) {
    Hello();
    Request request;
    request.kind = MessageKind::RegOpenKey;
    request.id = 2;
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
    query.key = opened.key + 1000;
    query.name = u"x";
    EXPECT_EQ(Ask(query).status, Status::InvalidHandle);
    Request close;
    close.kind = MessageKind::RegCloseKey;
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
    SendRaw(Frame({0x99, 0x09, 42, 0, 0, 0}));
    uint8_t length[4];
    ASSERT_TRUE(ReadExactly(length, 4));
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

struct MalformedCase {
    const char* what;
    std::vector<uint8_t> bytes; // after a good hello, unless `first`
    bool first;
    bool thenEnd = false; // the client ends its side after the bytes
};

class BridgeServerMalformed : public BridgeServerTest,
                              public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(BridgeServerMalformed, EndsTheSessionWithAReason) {
    const MalformedCase& c = GetParam();
    if (!c.first) {
        Hello();
    }
    SendRaw(c.bytes);
    if (c.thenEnd) {
        ::shutdown(m_write, SHUT_WR);
    }
    Reply reply;
    EXPECT_FALSE(Receive(reply)); // the bridge ended the session instead of answering
    m_thread.join();
    EXPECT_EQ(m_result, Status::BadFormat) << c.what;
    EXPECT_FALSE(m_why.empty());
}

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

std::vector<uint8_t> NotAHello() {
    Request r;
    r.kind = MessageKind::RegConnect;
    r.id = 1;
    return Frame(EncodeRequest(r));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeServerMalformed,
    ::testing::Values(MalformedCase{"a truncated request", Truncated(), false},
                      MalformedCase{"a frame too long", {0xFF, 0xFF, 0xFF, 0xFF, 1, 2}, false},
                      MalformedCase{"a frame shorter than its header", Frame({1, 0}), false},
                      MalformedCase{"anything before the hello", NotAHello(), true},
                      MalformedCase{
                          "the input ending inside a frame", {9, 0, 0, 0, 1}, false, true}));

} // namespace
