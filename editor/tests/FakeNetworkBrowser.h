#pragma once

#include "editor/NetworkBrowser.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

// A network for the select-computer tests: providers with their domains and
// computers, read in batches that honour the buffer size the caller gives
// (each record counts as the platform's enumeration counts it). It can refuse to open one
// level, and it can hold the browsing thread inside a read until the test
// lets it go, which stands for a slow network call. Safe to use from the
// browsing thread and the test at once.
class FakeNetworkBrowser : public NetworkBrowser {
public:
    enum Level : int { TopLevel = 0, ProviderLevel = 1, DomainLevel = 2, NoLevel = -1 };

    struct Domain {
        std::u16string name;
        std::vector<std::u16string> computers; // "\\NAME"
    };
    struct Provider {
        std::u16string name;
        std::vector<Domain> domains;
    };
    struct OpenCall {
        uint32_t scope, type, usage;
        int level;
    };

    explicit FakeNetworkBrowser(std::vector<Provider> providers);
    ~FakeNetworkBrowser() override;

    // Every open of `level` fails from now on.
    void FailOpenAt(int level);
    // Read number `read` (1-based, counting every level) waits until Release.
    void HoldAtRead(int read);
    // Waits (without running the event loop) until a read is held.
    bool WaitUntilHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Release();

    int Opens() const;
    int Closes() const;
    int Reads() const;
    std::vector<OpenCall> OpenCalls() const;
    // Every (count, buffer size) a read asked with.
    std::vector<std::pair<uint32_t, uint32_t>> ReadArguments() const;
    // Batches read per level, by level.
    int BatchesAt(int level) const;

    platform::Status Open(uint32_t scope, uint32_t type, uint32_t usage,
                          const platform::NetResource* parent,
                          std::unique_ptr<Enumeration>& enumeration) override;

private:
    class FakeEnumeration;
    platform::Status ReadFrom(FakeEnumeration& level, uint32_t count, uint32_t bufferBytes,
                              std::vector<platform::NetResource>& batch);
    void Closed();

    std::vector<Provider> m_providers;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    int m_failLevel = NoLevel;
    int m_holdRead = 0;
    bool m_held = false;
    bool m_released = false;
    int m_opens = 0;
    int m_closes = 0;
    int m_reads = 0;
    int m_batches[3] = {0, 0, 0};
    std::vector<OpenCall> m_openCalls;
    std::vector<std::pair<uint32_t, uint32_t>> m_readArguments;
};
