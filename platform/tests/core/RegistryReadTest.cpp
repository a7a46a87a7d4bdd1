// Reads share one read transaction while keys are open. These tests hold it
// against what must still be true: every commit that ended before a read
// began is seen by it, whichever process or thread made it; a write inside a
// held read works on the newest data; an idle handle holds back nothing.
#include "platform/tests/core/TempRoot.h"

#include "platform/common/Text.h"
#include "platform/registry/Registry.h"
#include "platform/registry/SqliteRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <sqlite3.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

constexpr uint32_t kMissing = UINT32_MAX;

uint32_t ReadDword(const RegistryKey& key, const std::u16string& name) {
    uint32_t value = 0;
    uint32_t size = sizeof value;
    ValueType type = ValueType::None;
    return Succeeded(key.QueryValue(name, &type, &value, size)) && size == sizeof value ? value
                                                                                        : kMissing;
}

// A fresh operation, as the store makes one: connect, open, read, release.
uint32_t ReadDwordAfresh(const std::u16string& path, const std::u16string& name) {
    RegistryKey hive;
    RegistryKey key;
    if (!Succeeded(RegistryKey::Connect(u"", hive)) || !Succeeded(hive.Open(path, key))) {
        return kMissing;
    }
    return ReadDword(key, name);
}

// Waits for a child for at most ten seconds, so that a child that hangs
// fails the test instead of stopping the suite; its exit code, or -1.
int WaitForChild(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// Another process with its own connection that takes one step each time the
// parent asks and says when the step is done (committed), as the editor
// writes and then tells the service.
class LockstepChild {
public:
    explicit LockstepChild(std::function<bool(int)> step) {
        if (pipe(m_go) != 0 || pipe(m_done) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(m_go[1]);
            close(m_done[0]);
            int index = 0;
            while (read(m_go[0], &index, sizeof index) == sizeof index) {
                const char result = step(index) ? 1 : 0;
                if (write(m_done[1], &result, 1) != 1) {
                    _exit(2);
                }
            }
            _exit(0);
        }
        close(m_go[0]);
        close(m_done[1]);
    }
    ~LockstepChild() { Finish(); }

    // Runs step `index` in the child and waits for it; false when it failed.
    bool Step(int index) {
        char result = 0;
        return m_pid > 0 && write(m_go[1], &index, sizeof index) == sizeof index &&
               read(m_done[0], &result, 1) == 1 && result == 1;
    }

    // Lets the child end; its exit code.
    int Finish() {
        if (m_pid <= 0) {
            return -1;
        }
        close(m_go[1]);
        close(m_done[0]);
        const int code = WaitForChild(m_pid);
        m_pid = 0;
        return code;
    }

private:
    pid_t m_pid = -1;
    int m_go[2] = {-1, -1};
    int m_done[2] = {-1, -1};
};

// A connection of its own to the registry file, beside the layer's.
class RawConnection {
public:
    explicit RawConnection(const std::string& file) {
        if (sqlite3_open_v2(file.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            m_db = nullptr;
        }
    }
    ~RawConnection() { sqlite3_close(m_db); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool IsOpen() const { return m_db != nullptr; }
    bool Exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == 0; }

    // A checkpoint that empties the log; it fails at once while any reader
    // of this process or another still reads from the log.
    bool TruncateLog() {
        int busy = 1;
        const int rc = sqlite3_exec(
            m_db, "PRAGMA wal_checkpoint(TRUNCATE)",
            [](void* out, int, char** values, char**) {
                *static_cast<int*>(out) = values[0] != nullptr ? std::atoi(values[0]) : 1;
                return 0;
            },
            &busy, nullptr);
        return rc == SQLITE_OK && busy == 0;
    }

private:
    sqlite3* m_db = nullptr;
};

class RegistryReadTest : public ::testing::Test {
protected:
    static constexpr const char16_t* kPath = u"SOFTWARE\\Test";

    void SetUp() override {
        ASSERT_EQ(m_root.InitStatus(), Status::Success);
        ASSERT_EQ(RegistryKey::Connect(u"", m_hive), Status::Success);
        ASSERT_EQ(m_hive.Create(kPath, u"REG_SZ", m_key), Status::Success);
        ASSERT_EQ(m_key.SetDword(u"Counter", 0), Status::Success);
    }

    // A child step that writes Counter = index through a connection of its own.
    static bool WriteCounter(int index) {
        RegistryKey hive;
        RegistryKey key;
        return Succeeded(RegistryKey::Connect(u"", hive)) && Succeeded(hive.Open(kPath, key)) &&
               Succeeded(key.SetDword(u"Counter", static_cast<uint32_t>(index)));
    }

    TempRoot m_root;
    RegistryKey m_hive;
    RegistryKey m_key;
};

TEST_F(RegistryReadTest, AnotherProcessesCommitIsSeenByTheNextRead) {
    LockstepChild child(WriteCounter);
    // The read keeps its transaction for the next one: the key stays open.
    ASSERT_EQ(ReadDword(m_key, u"Counter"), 0u);
    for (int i = 1; i <= 50; ++i) {
        ASSERT_TRUE(child.Step(i));
        // Well within the time a read may be kept: only the log tells.
        EXPECT_EQ(ReadDword(m_key, u"Counter"), static_cast<uint32_t>(i));
        EXPECT_EQ(ReadDwordAfresh(kPath, u"Counter"), static_cast<uint32_t>(i));
    }
    // And once the time is up, with the handle still open.
    ASSERT_TRUE(child.Step(51));
    std::this_thread::sleep_for(3 * SqliteRegistry::kHeldReadLimit);
    EXPECT_EQ(ReadDwordAfresh(kPath, u"Counter"), 51u);
    EXPECT_EQ(ReadDword(m_key, u"Counter"), 51u);
    EXPECT_EQ(child.Finish(), 0);
}

TEST_F(RegistryReadTest, SubkeysAndValuesOfAnotherProcessAppearInEnumerations) {
    LockstepChild child([](int index) {
        RegistryKey hive;
        RegistryKey key;
        RegistryKey made;
        const std::u16string name = FromUtf8("n" + std::to_string(index));
        return Succeeded(RegistryKey::Connect(u"", hive)) && Succeeded(hive.Open(kPath, key)) &&
               Succeeded(key.Create(name, u"", made)) && Succeeded(key.SetDword(name, 1));
    });
    std::u16string name;
    ASSERT_EQ(m_key.EnumKey(0, name), Status::NoMoreItems);
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(child.Step(i));
        const std::u16string expected = FromUtf8("n" + std::to_string(i));
        // The cursor continues from the last name handed out.
        if (i > 0) {
            EXPECT_EQ(m_key.EnumKey(static_cast<uint32_t>(i - 1), name), Status::Success);
        }
        EXPECT_EQ(m_key.EnumKey(static_cast<uint32_t>(i), name), Status::Success);
        EXPECT_EQ(name, expected);
        // Counter comes first in creation order.
        EXPECT_EQ(m_key.EnumValue(static_cast<uint32_t>(i + 1), name), Status::Success);
        EXPECT_EQ(name, expected);
        RegistryKey opened;
        EXPECT_EQ(m_key.Open(expected, opened), Status::Success);
    }
    EXPECT_EQ(child.Finish(), 0);
}

// Each write comes right after a read of this process and a commit of
// another, so the held read is older than the database.
TEST_F(RegistryReadTest, WritesInsideAHeldReadWorkOnTheNewestData) {
    struct Case {
        const char* what;
        std::function<Status(RegistryKey&)> write;
        std::function<bool(const RegistryKey&)> written;
    };
    ASSERT_EQ(m_key.SetDword(u"Old", 1), Status::Success);
    RegistryKey made;
    ASSERT_EQ(m_key.Create(u"Leaf", u"", made), Status::Success);
    ASSERT_EQ(m_key.Create(u"Tree\\Branch\\Leaf", u"", made), Status::Success);
    made.Close();
    const Case cases[] = {
        {"new value", [](RegistryKey& k) { return k.SetDword(u"New", 5); },
         [](const RegistryKey& k) { return ReadDword(k, u"New") == 5; }},
        {"replaced value", [](RegistryKey& k) { return k.SetDword(u"Old", 6); },
         [](const RegistryKey& k) { return ReadDword(k, u"Old") == 6; }},
        {"deleted value", [](RegistryKey& k) { return k.DeleteValue(u"Old"); },
         [](const RegistryKey& k) { return ReadDword(k, u"Old") == kMissing; }},
        {"new key",
         [](RegistryKey& k) {
             RegistryKey created;
             return k.Create(u"Made\\Here", u"", created);
         },
         [](const RegistryKey& k) {
             RegistryKey opened;
             return Succeeded(k.Open(u"made\\here", opened));
         }},
        {"deleted key", [](RegistryKey& k) { return k.DeleteKey(u"Leaf"); },
         [](const RegistryKey& k) {
             RegistryKey opened;
             return k.Open(u"Leaf", opened) == Status::NotFound;
         }},
        {"deleted tree", [](RegistryKey& k) { return k.DeleteTree(u"Tree"); },
         [](const RegistryKey& k) {
             RegistryKey opened;
             return k.Open(u"Tree\\Branch", opened) == Status::NotFound;
         }},
    };
    LockstepChild child(WriteCounter);
    int step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NE(ReadDword(m_key, u"Counter"), kMissing);
        ASSERT_TRUE(child.Step(++step));
        RegistryKey key = std::move(m_key);
        EXPECT_EQ(c.write(key), Status::Success);
        EXPECT_TRUE(c.written(key));
        EXPECT_EQ(ReadDword(key, u"Counter"), static_cast<uint32_t>(step));
        m_key = std::move(key);
    }
    EXPECT_EQ(child.Finish(), 0);
}

TEST_F(RegistryReadTest, AHandleHeldOpenDoesNotHoldBackCheckpoints) {
    RawConnection other(Root::RegistryFile());
    ASSERT_TRUE(other.IsOpen());
    // Right after a read the log is in use: the transaction is kept for the
    // next read while the key is open. (Tried a few times: a test thread may
    // be put aside for longer than the transaction is kept.)
    bool inUse = false;
    for (int i = 0; i < 20 && !inUse; ++i) {
        ASSERT_EQ(m_key.SetDword(u"Counter", static_cast<uint32_t>(i)), Status::Success);
        ASSERT_EQ(ReadDword(m_key, u"Counter"), static_cast<uint32_t>(i));
        inUse = !other.TruncateLog();
    }
    EXPECT_TRUE(inUse);

    // Soon after, with the key still open and no call made, it is not.
    ASSERT_EQ(m_key.SetDword(u"Counter", 99), Status::Success);
    ASSERT_EQ(ReadDword(m_key, u"Counter"), 99u);
    const auto start = std::chrono::steady_clock::now();
    bool truncated = false;
    while (!truncated && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        truncated = other.TruncateLog();
    }
    EXPECT_TRUE(truncated);
    EXPECT_TRUE(m_key.IsOpen());
    EXPECT_EQ(ReadDword(m_key, u"Counter"), 99u);
}

TEST_F(RegistryReadTest, ClosingTheLastKeyEndsTheRead) {
    RawConnection other(Root::RegistryFile());
    ASSERT_TRUE(other.IsOpen());
    ASSERT_EQ(m_key.SetDword(u"Counter", 1), Status::Success);
    ASSERT_EQ(ReadDword(m_key, u"Counter"), 1u);
    m_key.Close();
    // The hive alone keeps nothing.
    EXPECT_TRUE(other.TruncateLog());
    EXPECT_EQ(ReadDwordAfresh(kPath, u"Counter"), 1u);
}

TEST_F(RegistryReadTest, AWriteWaitsForAnotherWriter) {
    RawConnection other(Root::RegistryFile());
    ASSERT_TRUE(other.IsOpen());
    ASSERT_EQ(ReadDword(m_key, u"Counter"), 0u);
    ASSERT_TRUE(other.Exec("BEGIN IMMEDIATE"));
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        other.Exec("ROLLBACK");
    });
    EXPECT_EQ(m_key.SetDword(u"Counter", 8), Status::Success);
    release.join();
    EXPECT_EQ(ReadDword(m_key, u"Counter"), 8u);
}

// Writers publish how far they are after each commit; a reader that sees the
// number must see the value, and the writer its own value at once.
TEST_F(RegistryReadTest, ThreadsReadWhatOthersCommitted) {
    constexpr int kWriters = 2;
    constexpr int kReaders = 4;
    constexpr uint32_t kWrites = 300;
    std::atomic<uint32_t> written[kWriters] = {};
    std::atomic<bool> failed{false};
    std::atomic<int> writersLeft{kWriters};
    auto valueName = [](int w) { return FromUtf8("w" + std::to_string(w)); };
    for (int w = 0; w < kWriters; ++w) {
        ASSERT_EQ(m_key.SetDword(valueName(w), 0), Status::Success);
    }
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            RegistryKey hive;
            RegistryKey key;
            if (!Succeeded(RegistryKey::Connect(u"", hive)) || !Succeeded(hive.Open(kPath, key))) {
                failed = true;
            }
            for (uint32_t i = 1; i <= kWrites && !failed; ++i) {
                if (!Succeeded(key.SetDword(valueName(w), i)) ||
                    ReadDword(key, valueName(w)) != i) {
                    failed = true;
                }
                written[w].store(i);
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            // Half the readers keep one handle throughout, half connect per read.
            RegistryKey hive;
            RegistryKey held;
            if (!Succeeded(RegistryKey::Connect(u"", hive)) || !Succeeded(hive.Open(kPath, held))) {
                failed = true;
            }
            uint32_t last[kWriters] = {};
            while (writersLeft > 0 && !failed) {
                for (int w = 0; w < kWriters; ++w) {
                    const uint32_t committed = written[w].load();
                    const uint32_t seen = r % 2 == 0 ? ReadDword(held, valueName(w))
                                                     : ReadDwordAfresh(kPath, valueName(w));
                    if (seen == kMissing || seen < committed || seen < last[w]) {
                        failed = true;
                    }
                    last[w] = seen;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(failed);
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(ReadDword(m_key, valueName(w)), kWrites);
    }
}

// A child of fork() inherits the parent's connection with a read held on it
// and the parent's expiry, whose thread it does not have. It must be able to
// let go of both and connect afresh, without waiting on anything of them.
TEST_F(RegistryReadTest, AChildOfForkConnectsAfreshWhileTheParentHoldsARead) {
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(m_key.SetDword(u"Counter", static_cast<uint32_t>(round)), Status::Success);
        ASSERT_EQ(ReadDword(m_key, u"Counter"), static_cast<uint32_t>(round));
        // Forks at different points of the expiry's wait.
        std::this_thread::sleep_for(SqliteRegistry::kHeldReadLimit * round / 5);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (round % 2 == 0) {
                m_key.Close();
                m_hive.Close();
            }
            RegistryKey hive;
            RegistryKey key;
            if (!Succeeded(RegistryKey::Connect(u"", hive)) || !Succeeded(hive.Open(kPath, key)) ||
                ReadDword(key, u"Counter") != static_cast<uint32_t>(round) ||
                !Succeeded(key.SetDword(u"Child", static_cast<uint32_t>(round))) ||
                ReadDword(key, u"Child") != static_cast<uint32_t>(round)) {
                _exit(1);
            }
            // A held read of its own, ended by an expiry of its own.
            std::this_thread::sleep_for(3 * SqliteRegistry::kHeldReadLimit);
            RawConnection other(Root::RegistryFile());
            _exit(other.TruncateLog() ? 0 : 3);
        }
        EXPECT_EQ(WaitForChild(pid), 0);
        EXPECT_EQ(ReadDword(m_key, u"Child"), static_cast<uint32_t>(round));
    }
}

// Replaces Test\A\B by a new key whose Mark is `mark`, made after other
// keys took the old ones' ids, so that a key path remembered from before
// would lead to a filler key without Mark (or none at all).
bool ReplaceMarkedKey(RegistryKey& top, uint32_t mark) {
    RegistryKey made;
    const Status deleted = top.DeleteTree(u"A");
    if (!Succeeded(deleted) && deleted != Status::NotFound) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!Succeeded(top.Create(
                FromUtf8("Filler" + std::to_string(mark) + "_" + std::to_string(i)), u"", made))) {
            return false;
        }
    }
    return Succeeded(top.Create(u"A\\B", u"", made)) && Succeeded(made.SetDword(u"Mark", mark));
}

bool ReplaceMarkedKeyAfresh(int mark) {
    RegistryKey hive;
    RegistryKey top;
    return Succeeded(RegistryKey::Connect(u"", hive)) &&
           Succeeded(hive.Open(u"SOFTWARE\\Test", top)) &&
           ReplaceMarkedKey(top, static_cast<uint32_t>(mark));
}

// The reads of one moment remember the keys their paths led to. Every kind
// of write in between, by this connection or another process, shows in the
// next open by path: the same path finds the new key, a deleted one is gone.
TEST_F(RegistryReadTest, APathOpensTheKeyItNamesNowAfterEveryKindOfWrite) {
    const std::u16string path = std::u16string(kPath) + u"\\A\\B";
    const auto markAt = [&](const std::u16string& where) {
        RegistryKey key;
        return Succeeded(m_hive.Open(where, key)) ? ReadDword(key, u"Mark") : kMissing;
    };
    LockstepChild child(ReplaceMarkedKeyAfresh);
    ASSERT_TRUE(ReplaceMarkedKey(m_key, 1));
    using Write = std::function<bool(uint32_t)>;
    const std::vector<std::pair<const char*, Write>> writes = {
        {"this connection", [&](uint32_t mark) { return ReplaceMarkedKey(m_key, mark); }},
        {"a transaction scope",
         [&](uint32_t mark) {
             RegistryTransaction scope;
             return Succeeded(RegistryTransaction::Begin(m_key, scope)) &&
                    ReplaceMarkedKey(m_key, mark) && Succeeded(scope.Commit());
         }},
        {"one set of changes",
         [&](uint32_t mark) {
             const uint8_t bytes[4] = {static_cast<uint8_t>(mark), 0, 0, 0};
             return Succeeded(m_key.Apply(
                 {{u"A", true, {}},
                  {u"Filler\\" + FromUtf8(std::to_string(mark)), false, {}},
                  {u"A\\B",
                   false,
                   {{u"Mark", false, ValueType::Dword, std::vector<uint8_t>(bytes, bytes + 4)}}}}));
         }},
        {"another process", [&](uint32_t mark) { return child.Step(static_cast<int>(mark)); }},
    };
    uint32_t mark = 1;
    for (const auto& [how, write] : writes) {
        SCOPED_TRACE(how);
        // Twice, so that the second open is answered from what the first found.
        ASSERT_EQ(markAt(path), mark);
        ASSERT_EQ(markAt(path), mark);
        ASSERT_TRUE(write(++mark));
        EXPECT_EQ(markAt(path), mark);
        EXPECT_EQ(markAt(path), mark);
    }
    ASSERT_TRUE(Succeeded(m_key.DeleteTree(u"A")));
    EXPECT_EQ(markAt(path), kMissing);
    RegistryKey gone;
    EXPECT_EQ(m_hive.Open(path, gone), Status::NotFound);
    EXPECT_EQ(child.Finish(), 0);
}

// Inside a scope the keys it deletes or makes are what opens find.
TEST_F(RegistryReadTest, OpensInsideAScopeSeeItsOwnWrites) {
    const std::u16string path = std::u16string(kPath) + u"\\A\\B";
    ASSERT_TRUE(ReplaceMarkedKey(m_key, 1));
    RegistryKey key;
    ASSERT_EQ(m_hive.Open(path, key), Status::Success);
    RegistryTransaction scope;
    ASSERT_EQ(RegistryTransaction::Begin(m_key, scope), Status::Success);
    ASSERT_TRUE(ReplaceMarkedKey(m_key, 2));
    ASSERT_EQ(m_hive.Open(path, key), Status::Success);
    EXPECT_EQ(ReadDword(key, u"Mark"), 2u);
    ASSERT_TRUE(Succeeded(m_key.DeleteTree(u"A")));
    EXPECT_EQ(m_hive.Open(path, key), Status::NotFound);
    scope.Rollback();
    ASSERT_EQ(m_hive.Open(path, key), Status::Success);
    EXPECT_EQ(ReadDword(key, u"Mark"), 1u);
}

} // namespace
