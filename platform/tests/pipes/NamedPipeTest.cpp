#include "PipeFixture.h"

#include "platform/common/Text.h"
#include "platform/pipes/NamedPipeClient.h"
#include "platform/pipes/PipeName.h"
#include "platform/pipes/PipeSocket.h"
#include "platform/root/RootFiles.h"
#include "platform/remote/Computer.h"
#include "platform/security/Security.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

constexpr const char16_t* kPipe = u"\\\\.\\pipe\\kelvand2";

uint64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - since)
                                     .count());
}

std::unique_ptr<NamedPipeServer> CreateOpenPipe(const std::u16string& name = kPipe,
                                                uint32_t defaultTimeoutMs = 5000) {
    std::unique_ptr<NamedPipeServer> server;
    EXPECT_EQ(NamedPipeServer::Create(name, 1, 0, 0, defaultTimeoutMs, nullptr, server),
              Status::Success);
    return server;
}

// The editor's notification: 80 zero bytes out, at most 80 bytes back.
Status Notify(const std::u16string& path, uint32_t timeoutMs, uint32_t* bytesRead = nullptr) {
    unsigned char request[80] = {};
    unsigned char reply[80] = {};
    uint32_t n = 0;
    const Status s =
        CallNamedPipe(path, request, sizeof request, reply, sizeof reply, n, timeoutMs);
    if (bytesRead != nullptr) {
        *bytesRead = n;
    }
    return s;
}

class NamedPipeTest : public PipeFixture {};

TEST_F(NamedPipeTest, OneTransactionKeepsMessageBoundaries) {
    auto server = CreateOpenPipe();
    ASSERT_TRUE(server);
    EchoServer echo(*server, kPipe, 2);

    unsigned char request[80] = {};
    unsigned char reply[EchoServer::ReplySize] = {};
    uint32_t n = 0;
    ASSERT_EQ(CallNamedPipe(kPipe, request, sizeof request, reply, sizeof reply, n, 0),
              Status::Success);
    EXPECT_EQ(n, EchoServer::ReplySize);
    EXPECT_EQ(std::memcmp(reply, "A\0C\0K\0\0\0", 8), 0);
    EXPECT_EQ(reply[159], 159);

    // The editor reads into 80 bytes: the start of the reply and MoreData.
    unsigned char shortReply[80] = {};
    n = 0;
    EXPECT_EQ(CallNamedPipe(kPipe, request, sizeof request, shortReply, sizeof shortReply, n, 0),
              Status::MoreData);
    EXPECT_EQ(n, 80u);
    EXPECT_EQ(std::memcmp(shortReply, reply, sizeof shortReply), 0);
    echo.Join();
    EXPECT_EQ(echo.LastRead(), Status::Success);
    EXPECT_EQ(echo.LastRequestSize(), 80u);
}

TEST_F(NamedPipeTest, ServerReadOfALongerMessageIsMoreData) {
    auto server = CreateOpenPipe();
    ASSERT_TRUE(server);
    std::thread client([] {
        unsigned char request[200];
        for (int i = 0; i < 200; ++i) {
            request[i] = static_cast<unsigned char>(i);
        }
        unsigned char reply[8];
        uint32_t n = 0;
        CallNamedPipe(kPipe, request, sizeof request, reply, sizeof reply, n, 2000);
    });
    ASSERT_EQ(server->Connect(), Status::Success);
    unsigned char buffer[160] = {};
    uint32_t n = 0;
    EXPECT_EQ(server->Read(buffer, sizeof buffer, n), Status::MoreData);
    EXPECT_EQ(n, 160u);
    EXPECT_EQ(buffer[159], 159);
    uint32_t written = 0;
    EXPECT_EQ(server->Write("", 0, written), Status::Success); // an empty message is one too
    EXPECT_EQ(server->Disconnect(), Status::Success);
    client.join();
}

TEST_F(NamedPipeTest, EmptyMessagesAndAGoneClient) {
    auto server = CreateOpenPipe();
    ASSERT_TRUE(server);
    std::thread client([] {
        std::unique_ptr<NamedPipeClient> pipe;
        ASSERT_EQ(NamedPipeClient::Open(kPipe, 2000, pipe), Status::Success);
        uint32_t n = 99;
        ASSERT_EQ(pipe->Write("", 0, n), Status::Success);
        EXPECT_EQ(n, 0u);
        char reply[4];
        ASSERT_EQ(pipe->Read(reply, sizeof reply, n), Status::Success);
        EXPECT_EQ(n, 0u);
    }); // the client leaves here
    ASSERT_EQ(server->Connect(), Status::Success);
    char buffer[16];
    uint32_t n = 99;
    ASSERT_EQ(server->Read(buffer, sizeof buffer, n), Status::Success);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(server->Write("", 0, n), Status::Success);
    client.join();
    EXPECT_EQ(server->Read(buffer, sizeof buffer, n), Status::PipeNotConnected);
    EXPECT_EQ(server->Write("x", 1, n), Status::NoData);
    EXPECT_EQ(server->Disconnect(), Status::Success);
    EXPECT_EQ(server->Disconnect(), Status::PipeNotConnected);
    EXPECT_EQ(server->Read(buffer, sizeof buffer, n), Status::PipeNotConnected);
}

TEST_F(NamedPipeTest, ClientThatLeavesAtOnceDoesNotWedgeTheServer) {
    auto server = CreateOpenPipe();
    ASSERT_TRUE(server);
    // One that connects to the socket and closes before the server takes
    // it; one that is taken and leaves without a word.
    {
        const std::string socketFile = Root::RuntimeDir() + "/pipe/kelvand2";
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketFile.c_str());
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EchoServer echo(*server, kPipe, 2);
    {
        std::unique_ptr<NamedPipeClient> silent;
        ASSERT_EQ(NamedPipeClient::Open(kPipe, 2000, silent), Status::Success);
    }
    uint32_t n = 0;
    EXPECT_EQ(Notify(kPipe, 2000, &n), Status::MoreData);
    EXPECT_EQ(n, 80u);
    echo.Join();
    EXPECT_EQ(echo.Connections(), 2); // the one that never waited for its turn is not counted
}

TEST_F(NamedPipeTest, WaitingClientIsServedWhenTheInstanceIsFree) {
    auto server = CreateOpenPipe();
    ASSERT_TRUE(server);
    EchoServer echo(*server, kPipe, 2, 300);
    std::unique_ptr<NamedPipeClient> first;
    ASSERT_EQ(NamedPipeClient::Open(kPipe, 2000, first), Status::Success);
    uint32_t n = 0;
    ASSERT_EQ(first->Write("first", 5, n), Status::Success);

    // The server holds the first client 300 ms; 0 waits the pipe's 5000 ms.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Notify(kPipe, 0), Status::MoreData);
    EXPECT_GE(ElapsedMs(start), 250u);
    char reply[EchoServer::ReplySize];
    EXPECT_EQ(first->Read(reply, sizeof reply, n), Status::Success);
    EXPECT_EQ(n, EchoServer::ReplySize);
    echo.Join();
}

TEST_F(NamedPipeTest, WaitingClientTimesOutWhileTheInstanceIsBusy) {
    auto server = CreateOpenPipe(kPipe, 250);
    ASSERT_TRUE(server);
    std::unique_ptr<NamedPipeClient> first;
    std::thread serve([&] { EXPECT_EQ(server->Connect(), Status::Success); });
    ASSERT_EQ(NamedPipeClient::Open(kPipe, 2000, first), Status::Success);
    serve.join();

    struct Case {
        uint32_t timeoutMs;
        uint64_t atLeastMs;
    };
    const Case cases[] = {{100, 100}, {0, 250}}; // 0: the server's default time-out
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Notify(kPipe, c.timeoutMs), Status::Timeout);
        const uint64_t elapsed = ElapsedMs(start);
        EXPECT_GE(elapsed, c.atLeastMs);
        EXPECT_LT(elapsed, c.atLeastMs + 1500);
    }
    // The clients that gave up do not count as connections later.
    ASSERT_EQ(server->Disconnect(), Status::Success);
    EchoServer echo(*server, kPipe, 1);
    EXPECT_EQ(Notify(kPipe, 2000), Status::MoreData);
    echo.Join();
    EXPECT_EQ(echo.Connections(), 1);
}

TEST_F(NamedPipeTest, NothingServesThePipe) {
    EXPECT_EQ(Notify(kPipe, 100), Status::NotFound);
    EXPECT_EQ(Notify(kPipe, 0), Status::NotFound);
    {
        auto server = CreateOpenPipe();
        ASSERT_TRUE(server);
    }
    EXPECT_EQ(Notify(kPipe, 100), Status::NotFound); // a closed server leaves nothing behind
}

TEST_F(NamedPipeTest, OneServerPerNameAndADeadServersSocketIsReplaced) {
    auto server = CreateOpenPipe(u"\\\\.\\pipe\\Demo");
    ASSERT_TRUE(server);
    std::unique_ptr<NamedPipeServer> second;
    EXPECT_EQ(NamedPipeServer::Create(u"\\\\.\\PIPE\\dEMO", 1, 0, 0, 0, nullptr, second),
              Status::AlreadyExists);
    EXPECT_FALSE(second);
    server.reset();

    // A server that died leaves its socket file; no lock is held on it.
    {
        const std::string socketFile = Root::RuntimeDir() + "/pipe/demo";
        const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketFile.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    EXPECT_EQ(Notify(u"\\\\.\\pipe\\demo", 100), Status::NotFound);
    server = CreateOpenPipe(u"\\\\.\\pipe\\DEMO");
    ASSERT_TRUE(server);
    EchoServer echo(*server, u"\\\\.\\pipe\\demo", 1);
    EXPECT_EQ(Notify(u"\\\\.\\Pipe\\Demo", 2000), Status::MoreData);
}

TEST_F(NamedPipeTest, BadNamesAndParameters) {
    const char16_t* badNames[] = {
        u"kelvand2",
        u"\\\\.\\pipe\\",
        u"\\\\.\\pipe",
        u"\\\\.\\pipes\\x",
        u"\\\\.\\pipe\\a/b",
        u"\\\\.\\pipe\\..",
        u"\\\\\\pipe\\x",
        u"\\\\PIPEHOST\\pipe\\x", // a server serves "." only
    };
    for (const char16_t* name : badNames) {
        std::unique_ptr<NamedPipeServer> server;
        EXPECT_EQ(NamedPipeServer::Create(name, 1, 0, 0, 0, nullptr, server),
                  Status::InvalidParameter)
            << ToUtf8(name);
    }
    std::unique_ptr<NamedPipeServer> server;
    EXPECT_EQ(NamedPipeServer::Create(kPipe, 0, 0, 0, 0, nullptr, server),
              Status::InvalidParameter);
    EXPECT_EQ(NamedPipeServer::Create(kPipe, 2, 0, 0, 0, nullptr, server), Status::NotSupported);
    EXPECT_EQ(Notify(u"\\\\.\\pipe\\a/b", 100), Status::InvalidParameter);
    EXPECT_EQ(Notify(u"\\\\.\\pipe\\" + std::u16string(257, u'x'), 100), Status::InvalidParameter);
}

TEST_F(NamedPipeTest, LongNamesAndLongRootsFitASocketAddress) {
    // A root deeper than a socket address can name.
    const std::string deep = m_root + "/" + std::string(120, 'r');
    ASSERT_TRUE(std::filesystem::create_directory(deep));
    Root::Use(deep);
    ASSERT_EQ(Root::Initialise(deep, u"DEEP"), Status::Success);
    // Names that differ only after the part a socket file keeps.
    const std::u16string common = u"\\\\.\\pipe\\" + std::u16string(200, u'x');
    std::unique_ptr<NamedPipeServer> first;
    std::unique_ptr<NamedPipeServer> second;
    ASSERT_EQ(NamedPipeServer::Create(common + u"1", 1, 0, 0, 1000, nullptr, first),
              Status::Success);
    ASSERT_EQ(NamedPipeServer::Create(common + u"2", 1, 0, 0, 1000, nullptr, second),
              Status::Success);
    EchoServer echo(*second, common + u"2", 1);
    EXPECT_EQ(Notify(common + u"2", 2000), Status::MoreData);
    echo.Join();
    EXPECT_EQ(Notify(common + u"1", 100), Status::Timeout); // served by nobody's thread
}

TEST_F(NamedPipeTest, LocalComputerByItsNetworkName) {
    auto server = CreateOpenPipe();
    ASSERT_TRUE(server);
    EchoServer echo(*server, kPipe, 2);
    std::u16string name = LocalComputerName();
    ASSERT_EQ(name, u"PIPEHOST");
    for (auto& c : name) {
        c = static_cast<char16_t>(c >= u'A' && c <= u'Z' ? c + 32 : c);
    }
    EXPECT_EQ(Notify(u"\\\\" + name + u"\\pipe\\kelvand2", 0), Status::MoreData);
    EXPECT_EQ(Notify(u"\\\\PIPEHOST\\PIPE\\KELVAND2", 0), Status::MoreData);
    // FIXME: another computer's pipes arrive with the remote transport.
    EXPECT_EQ(Notify(u"\\\\ELSEWHERE\\pipe\\kelvand2", 0), Status::Unreachable);
    echo.Join();
}

// A pipe whose access list grants `rights` to one identifier only (by
// default: everything to the administrators).
class RestrictedPipe {
public:
    explicit RestrictedPipe(uint32_t rights = GenericAll, const Sid& sid = AdministratorsSid()) {
        InitializeAcl(reinterpret_cast<Acl*>(m_acl), sizeof m_acl, AclRevision);
        AddAccessAllowedAce(reinterpret_cast<Acl*>(m_acl), AclRevision, rights, sid);
        InitializeSecurityDescriptor(m_descriptor, SecurityDescriptorRevision);
        SetSecurityDescriptorDacl(m_descriptor, true, reinterpret_cast<Acl*>(m_acl), false);
        m_attributes = {12, &m_descriptor, 0};
    }
    const SecurityAttributes* Attributes() const { return &m_attributes; }

private:
    alignas(8) unsigned char m_acl[64] = {};
    SecurityDescriptor m_descriptor{};
    SecurityAttributes m_attributes{};
};

// Runs a notification as the nobody account: a program of its own, since a
// forked copy of this one would inherit locks that its other threads hold.
Status NotifyAsNobody(const std::u16string& path, uint32_t timeoutMs = 2000) {
    const std::string command = "'" + std::string(KV_BIN_DIR) + "/pipe_call' 65534 '" +
                                ToUtf8(path) + "' " + std::to_string(timeoutMs);
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        return Status::Failed;
    }
    unsigned code = 0;
    unsigned bytesRead = 0;
    const int fields = std::fscanf(out, "%u %u", &code, &bytesRead);
    const int status = pclose(out);
    if (fields != 2 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return Status::Failed;
    }
    return static_cast<Status>(code);
}

// A client that connects and leaves before it is taken, as one whose
// time-out ran out in the queue: reported to a server that asks, and only
// when the access list admits it.
TEST_F(NamedPipeTest, AClientThatLeftIsReportedOnlyWhenPermitted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a child as another account";
    }
    std::unique_ptr<NamedPipeServer> server;
    RestrictedPipe restricted;
    ASSERT_EQ(NamedPipeServer::Create(kPipe, 1, 0, 0, 2000, restricted.Attributes(), server),
              Status::Success);
    server->ReportClientsThatLeft(true);
    std::unique_ptr<NamedPipeClient> busy;
    std::thread serve([&] { EXPECT_EQ(server->Connect(), Status::Success); });
    ASSERT_EQ(NamedPipeClient::Open(kPipe, 2000, busy), Status::Success);
    serve.join();
    // Both wait behind the busy client and give up: nobody, then root.
    EXPECT_EQ(NotifyAsNobody(kPipe, 50), Status::Timeout);
    EXPECT_EQ(Notify(kPipe, 50), Status::Timeout);
    ASSERT_EQ(server->Disconnect(), Status::Success);
    EXPECT_EQ(server->Connect(), Status::NoData);
    // Nobody is connected after the report.
    uint8_t buffer[4];
    uint32_t n = 0;
    EXPECT_EQ(server->Read(buffer, sizeof buffer, n, 10), Status::PipeNotConnected);
    // The one reported was root's: the next connection is a live client's.
    Status next = Status::Failed;
    std::thread again([&] { next = server->Connect(); });
    ASSERT_EQ(NamedPipeClient::Open(kPipe, 2000, busy), Status::Success);
    again.join();
    EXPECT_EQ(next, Status::Success);
}

TEST_F(NamedPipeTest, AccessListDecidesWhoMayConnect) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a child as another account";
    }
    {
        std::unique_ptr<NamedPipeServer> server;
        {
            RestrictedPipe restricted;
            ASSERT_EQ(
                NamedPipeServer::Create(kPipe, 1, 0, 0, 2000, restricted.Attributes(), server),
                Status::Success);
        } // the pipe keeps its own copy of the caller's descriptor
        EchoServer echo(*server, kPipe, 1);
        // Refused: the server goes on waiting for a permitted client.
        EXPECT_EQ(NotifyAsNobody(kPipe), Status::AccessDenied);
        EXPECT_EQ(echo.Connections(), 0);
        EXPECT_EQ(Notify(kPipe, 2000), Status::MoreData); // root counts as an administrator
        echo.Join();
        EXPECT_EQ(echo.Connections(), 1);
    }
    // The same account may use a pipe with a null access list.
    std::unique_ptr<NamedPipeServer> open;
    SecurityDescriptor nullDacl{};
    ASSERT_EQ(InitializeSecurityDescriptor(nullDacl, SecurityDescriptorRevision), Status::Success);
    ASSERT_EQ(SetSecurityDescriptorDacl(nullDacl, true, nullptr, false), Status::Success);
    const SecurityAttributes attributes = {12, &nullDacl, 1};
    ASSERT_EQ(NamedPipeServer::Create(kPipe, 1, 0, 0, 2000, &attributes, open), Status::Success);
    EchoServer echo(*open, kPipe, 1);
    EXPECT_EQ(NotifyAsNobody(kPipe), Status::MoreData);
}

// A client opens the pipe for reading and writing: a list that grants only
// one of the two turns it away; both, or everything, admit it.
TEST_F(NamedPipeTest, AccessListMustGrantReadAndWrite) {
    struct Case {
        const char* name;
        uint32_t rights;
        Status expected;
    };
    const Case cases[] = {
        {"read only", GenericRead, Status::AccessDenied},
        {"write only", GenericWrite, Status::AccessDenied},
        {"read and write", GenericRead | GenericWrite, Status::MoreData},
        {"everything", GenericAll, Status::MoreData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<NamedPipeServer> server;
        RestrictedPipe restricted(c.rights, SidForUid(::geteuid()));
        ASSERT_EQ(NamedPipeServer::Create(kPipe, 1, 0, 0, 2000, restricted.Attributes(), server),
                  Status::Success);
        EchoServer echo(*server, kPipe, 1);
        EXPECT_EQ(Notify(kPipe, 2000), c.expected);
        if (c.expected == Status::AccessDenied) {
            EXPECT_EQ(echo.Connections(), 0);
            echo.End();
        }
    }
}

} // namespace

namespace {

// A client that connects and writes nothing: the server's timed read gives
// up, the client is still connected, and a message that comes later is read.
TEST_F(NamedPipeTest, TimedReadGivesUpOnASilentClient) {
    auto server = CreateOpenPipe();
    ASSERT_TRUE(server);
    std::unique_ptr<NamedPipeClient> client;
    std::thread serve([&] { EXPECT_EQ(server->Connect(), Status::Success); });
    ASSERT_EQ(NamedPipeClient::Open(kPipe, 2000, client), Status::Success);
    serve.join();
    uint8_t buffer[16] = {};
    uint32_t n = 0;
    EXPECT_EQ(server->Read(buffer, sizeof buffer, n, 50), Status::Timeout);
    const uint8_t later[3] = {1, 2, 3};
    uint32_t written = 0;
    ASSERT_EQ(client->Write(later, sizeof later, written), Status::Success);
    EXPECT_EQ(server->Read(buffer, sizeof buffer, n, 5000), Status::Success);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(server->Disconnect(), Status::Success);
}

} // namespace

namespace {

TEST_F(NamedPipeTest, AServerUnderATightUmaskLeavesItsFoldersAndSocketOpenToClients) {
    const mode_t previous = ::umask(077);
    const std::unique_ptr<NamedPipeServer> server = CreateOpenPipe();
    ::umask(previous);
    ASSERT_NE(server, nullptr);
    for (const char* folder : {"/pipe", "/pipe-info"}) {
        struct stat info {};
        ASSERT_EQ(::stat((Root::RuntimeDir() + folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
    }
    // Another account reaches it: the pipe's own check decides who may
    // call, not the umask (the echo's reply is longer than the call reads).
    EchoServer echo(*server, kPipe, 1);
    EXPECT_EQ(NotifyAsNobody(kPipe), Status::MoreData);
}

// Connections that others queue at a pipe only the administrators may open
// used to stand before an administrator's, each refused in turn, and a
// full queue turned the administrator away as busy. The administrators
// have a door of their own now, which the kernel shuts for everybody else,
// and the server takes it first.
TEST_F(NamedPipeTest, AdministratorsHaveADoorOfTheirOwnTakenFirst) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a child as another account";
    }
    std::unique_ptr<NamedPipeServer> server;
    RestrictedPipe restricted;
    ASSERT_EQ(NamedPipeServer::Create(kPipe, 1, 0, 0, 2000, restricted.Attributes(), server),
              Status::Success);
    PipeName name;
    ASSERT_EQ(PipeName::Parse(kPipe, name), Status::Success);
    const std::string folder = Root::RuntimeDir() + "/pipe-admin";
    struct stat door {};
    ASSERT_EQ(::lstat(folder.c_str(), &door), 0);
    gid_t admins = 0;
    ASSERT_TRUE(FindAdministratorsGroup(Root::Path(), admins));
    EXPECT_TRUE(S_ISDIR(door.st_mode));
    EXPECT_EQ(door.st_mode & 07777, 0750u);
    EXPECT_EQ(door.st_uid, 0u);
    EXPECT_EQ(door.st_gid, admins);

    // Nobody: shut out of the door, then 20 connections queued at the
    // common one; once told, how many of them have been answered.
    constexpr int kQueued = 20;
    int report[2];
    int go[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(go), 0);
    const std::string adminPath = name.AdminSocketFile();
    const std::string commonPath = name.SocketFile();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        ::close(go[1]);
        if (::setgroups(0, nullptr) < 0 || ::setgid(65534) < 0 || ::setuid(65534) < 0) {
            ::_exit(2);
        }
        auto connectTo = [](const std::string& path) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
            const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            return result == 0 ? fd : -errno;
        };
        const int shut = connectTo(adminPath);
        const char first = shut == -EACCES ? 'A' : 'X';
        int queued[kQueued];
        for (int& fd : queued) {
            fd = connectTo(commonPath);
        }
        char answer[2] = {first, 'Q'};
        if (::write(report[1], answer, 2) != 2) {
            ::_exit(3);
        }
        char byte = 0;
        while (::read(go[0], &byte, 1) > 0) {
        }
        char answered = 0;
        for (int fd : queued) {
            char hello[8];
            answered += fd >= 0 && ::recv(fd, hello, sizeof hello, MSG_DONTWAIT | MSG_PEEK) > 0;
        }
        ::_exit(::write(report[1], &answered, 1) == 1 ? 0 : 4);
    }
    ::close(report[1]);
    ::close(go[0]);
    char answer[2] = {};
    ASSERT_EQ(::read(report[0], answer, 2), 2);
    EXPECT_EQ(answer[0], 'A') << "nobody reached the administrators' door";

    // Root's connection, queued after nobody's twenty, is taken first.
    PipeSocket mine;
    ASSERT_EQ(PipeSocket::Connect(adminPath, mine), Status::Success);
    ASSERT_EQ(server->Connect(), Status::Success);
    std::u16string client;
    ASSERT_EQ(server->ClientUserName(client), Status::Success);
    EXPECT_EQ(client, u"root");
    ::close(go[1]);
    char answered = -1;
    ASSERT_EQ(::read(report[0], &answered, 1), 1);
    EXPECT_EQ(answered, 0) << "refusals made before the administrator was taken";
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    server->Disconnect();
}

} // namespace
