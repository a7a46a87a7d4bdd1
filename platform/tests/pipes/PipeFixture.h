#pragma once

#include "platform/pipes/NamedPipe.h"
#include "platform/root/Root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>

// A computer of its own for each test, its folders open for other users to
// pass through, so a child that gives up root reaches the pipe's socket and
// the server's own check decides.
class PipeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/kv-pipes-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_root = folder;
        platform::Root::Use(m_root);
        ASSERT_EQ(platform::Root::Initialise(m_root, u"PIPEHOST"), platform::Status::Success);
        ::chmod(m_root.c_str(), 0755);
        ::chmod(platform::Root::RuntimeDir().c_str(), 0755);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

    std::string m_root;
};

// The service's side of the notification pipe on a thread of its own:
// connect, read at most 160 bytes, answer 160 bytes, disconnect; as often
// as asked. holdMs keeps each client connected that long before reading, so
// the single instance stays busy.
class EchoServer {
public:
    static constexpr uint32_t ReplySize = 160;

    EchoServer(platform::NamedPipeServer& pipe, std::u16string path, int transactions,
               int holdMs = 0)
        : m_path(std::move(path)), m_thread([this, &pipe, transactions, holdMs] {
              for (int i = 0; i < transactions; ++i) {
                  if (!platform::Succeeded(pipe.Connect())) {
                      break;
                  }
                  ++m_connections;
                  if (holdMs > 0) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                  }
                  unsigned char request[160] = {};
                  uint32_t n = 0;
                  m_lastRead = pipe.Read(request, sizeof request, n);
                  m_lastRequestSize = n;
                  unsigned char reply[ReplySize] = {'A', 0, 'C', 0, 'K', 0, 0, 0};
                  for (uint32_t k = 8; k < ReplySize; ++k) {
                      reply[k] = static_cast<unsigned char>(k);
                  }
                  uint32_t written = 0;
                  pipe.Write(reply, sizeof reply, written);
                  pipe.Disconnect();
              }
              m_done = true;
          }) {}
    ~EchoServer() { Join(); }

    // Waits for the server's last transaction; a test that failed before
    // its clients came supplies them, so the thread never blocks the test.
    void Join() {
        while (!m_done) {
            unsigned char in[1] = {};
            unsigned char out[1];
            uint32_t n = 0;
            platform::CallNamedPipe(m_path, in, 0, out, sizeof out, n, 200);
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    int Connections() const { return m_connections; }
    platform::Status LastRead() const { return m_lastRead; }
    uint32_t LastRequestSize() const { return m_lastRequestSize; }

private:
    std::u16string m_path;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_connections{0};
    std::atomic<platform::Status> m_lastRead{platform::Status::Failed};
    std::atomic<uint32_t> m_lastRequestSize{0};
    std::thread m_thread; // last: starts when the rest is ready
};
