#pragma once

#include "platform/pipes/NamedPipe.h"
#include "platform/root/Root.h"
#include "platform/sync/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

// A computer of its own for each test, its folders open for other users to
// pass through, so a child that gives up root reaches the pipe's socket and
// the server's own check decides.
class PipeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = (std::filesystem::temp_directory_path() / "kv-pipes-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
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
// the single instance stays busy. The thread is one of the layer's, so a
// server that waits for clients who never come can be ended at its accept.
class EchoServer {
public:
    static constexpr uint32_t ReplySize = 160;

    EchoServer(platform::NamedPipeServer& pipe, std::u16string path, int transactions,
               int holdMs = 0)
        : m_path(std::move(path)) {
        m_thread = platform::Thread::Start([this, &pipe, transactions, holdMs]() -> uint32_t {
            for (int i = 0; i < transactions; ++i) {
                if (!platform::Succeeded(pipe.Connect())) {
                    break;
                }
                ++m_connections;
                if (holdMs > 0) {
                    platform::Sleep(static_cast<uint32_t>(holdMs));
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
            return 0;
        });
    }
    ~EchoServer() { Join(); }

    // Waits for the server's last transaction. A test that failed before
    // its clients came supplies them; when the server turns them away, or
    // has not finished within the limit, the test fails here at once and the
    // server is ended, so the thread never holds up the test.
    void Join(int limitMs = 10000) {
        if (!m_thread) {
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        bool refused = false;
        while (!m_done && !refused && std::chrono::steady_clock::now() < end) {
            unsigned char in[1] = {};
            unsigned char out[1];
            uint32_t n = 0;
            refused = platform::CallNamedPipe(m_path, in, 0, out, sizeof out, n, 200) ==
                      platform::Status::AccessDenied;
        }
        if (!m_done) {
            ADD_FAILURE() << "the pipe server did not finish its transactions"
                          << (refused ? ": it refuses its clients" : " in time");
        }
        End();
    }
    // Ends the server at its next accept or read if it has not finished,
    // for a test whose clients it must turn away.
    void End() {
        if (!m_thread) {
            return;
        }
        if (!m_done) {
            m_thread->Terminate(1);
        }
        platform::WaitForObject(*m_thread, platform::Infinite);
        m_thread.reset();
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
    std::shared_ptr<platform::Thread> m_thread;
};
