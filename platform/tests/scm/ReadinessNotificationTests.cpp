// platformd under a Type=notify unit: systemd learns that the manager is
// ready from one READY=1 datagram on NOTIFY_SOCKET, which must come only
// once clients can reach the manager's socket.
#include "platform/common/Status.h"
#include "platform/root/Root.h"
#include "platform/tests/support/TestFolder.h"
#include "platform/tests/support/TestProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

struct NotifyCase {
    const char* name;
    bool abstract; // an address of the abstract namespace, written "@..."
};

// GoogleTest finds this by the type of its argument and uses it to show the parameter by name;
// without it, the raw bytes of the struct would be printed.
void PrintTo(const NotifyCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadinessNotification : public ::testing::TestWithParam<NotifyCase> {
protected:
    void SetUp() override {
        m_root = testsupport::MakeTestFolder("kv-scmnotify");
        ASSERT_FALSE(m_root.empty());
        ASSERT_EQ(platform::Root::Initialise(m_root, u"NOTIFYTEST"), platform::Status::Success);
    }
    void TearDown() override {
        if (m_daemon > 0) {
            testsupport::Stop(m_daemon);
        }
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        testsupport::RemoveTestFolder(m_root);
    }

    // Binds the supervisor's datagram socket; the NOTIFY_SOCKET text for it.
    std::string BindSupervisor(bool abstract) {
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(m_socket, 0);
        const std::string name =
            abstract ? "@" + std::filesystem::path(m_root).filename().string() : m_root + "/notify";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name.data(), name.size());
        if (abstract) {
            address.sun_path[0] = '\0';
        }
        const socklen_t length = offsetof(sockaddr_un, sun_path) + name.size();
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length), 0)
            << std::strerror(errno);
        return name;
    }

    std::string m_root;
    int m_socket = -1;
    pid_t m_daemon = -1;
};

TEST_P(ReadinessNotification, ReadyComesOnceTheSocketIsPublished) {
    const std::string notifySocket = BindSupervisor(GetParam().abstract);
    ::setenv("NOTIFY_SOCKET", notifySocket.c_str(), 1);
    // Spawned directly, without a wait for publication, so that the notification is the first sign
    // of readiness the test acts on. The daemon inherits the variable, which is set only around
    // this call.
    m_daemon = testsupport::Spawn(
        {testsupport::Program("platformd"), "--root", m_root, "--shutdown-timeout-ms", "5000"},
        "/dev/null", m_root + "/platformd.log");
    ::unsetenv("NOTIFY_SOCKET");
    ASSERT_GT(m_daemon, 0);

    // A bound for a manager that never says it, not a measure of its speed.
    pollfd ready{m_socket, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60000), 1)
        << "no notification; " << testsupport::ReadFile(m_root + "/platformd.log");
    char message[64] = {};
    // A datagram arrives whole in one call, so the comparison below also catches any text added to
    // the message.
    const ssize_t length = ::recv(m_socket, message, sizeof message - 1, 0);
    // A failed receive returns -1; mapping it to 0 gives an empty string and a plain mismatch
    // instead of a huge length.
    EXPECT_EQ(std::string(message, length > 0 ? length : 0), "READY=1");
    struct stat info {};
    // Checked straight after the message, without polling, because the socket must already be
    // there when readiness is announced.
    EXPECT_EQ(::stat((m_root + "/run/scm.sock").c_str(), &info), 0)
        << "READY=1 came before the manager's socket";
    EXPECT_EQ(testsupport::Stop(m_daemon), 0);
    m_daemon = -1;
}

// The parameter's name becomes the end of the test name, as in
// ReadyComesOnceTheSocketIsPublished/FilePath, so it may hold only characters that GoogleTest
// accepts there.
INSTANTIATE_TEST_SUITE_P(Addresses, ReadinessNotification,
                         ::testing::Values(NotifyCase{"FilePath", false},
                                           NotifyCase{"AbstractName", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a supervisor the manager serves as before, and the text of a
// malformed NOTIFY_SOCKET costs it nothing either.
TEST(ReadinessWithoutSupervisor, ManagerServesWithAnUnusableNotifySocket) {
    const std::string root = testsupport::MakeTestFolder("kv-scmnotify");
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(platform::Root::Initialise(root, u"NOTIFYTEST"), platform::Status::Success);
    for (const char* value : {"", "relative/path", "/nonexistent/notify"}) {
        ::setenv("NOTIFY_SOCKET", value, 1);
        bool published = false;
        const pid_t daemon =
            testsupport::StartPlatformd(root, {"--shutdown-timeout-ms", "5000"}, "/dev/null",
                                        root + "/platformd.log", published);
        ::unsetenv("NOTIFY_SOCKET");
        ASSERT_GT(daemon, 0);
        EXPECT_TRUE(published) << "NOTIFY_SOCKET=" << value;
        EXPECT_EQ(testsupport::Stop(daemon), 0) << "NOTIFY_SOCKET=" << value;
    }
    testsupport::RemoveTestFolder(root);
}

} // namespace
