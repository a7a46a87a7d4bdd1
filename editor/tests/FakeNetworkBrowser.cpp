/*
 * Plays a network from a fixed tree of providers, domains and computers. Open() finds the children
 * of the given parent and hands them to a FakeEnumeration, whose Read() goes back to ReadFrom()
 * and whose destructor goes to Closed(), so all counts are kept in the browser. One mutex guards
 * the counts and the hold and release flags; the tree is read without it, as it does not change
 * after construction. An enumeration refers to its browser and must be destroyed before it.
 */
#include "FakeNetworkBrowser.h"

namespace {

constexpr uint32_t DisplayDomain = platform::ResourceDisplayTypeDomain;
constexpr uint32_t DisplayServer = platform::ResourceDisplayTypeServer;
constexpr uint32_t DisplayNetwork = platform::ResourceDisplayTypeNetwork;

platform::NetResource Resource(const std::u16string& remoteName, uint32_t displayType) {
    platform::NetResource resource;
    resource.scope = NetworkBrowser::ScopeGlobalNet;
    resource.displayType = displayType;
    // Servers are the leaves of the tree: without the container usage there is nothing to open
    // below them.
    resource.usage = displayType == DisplayServer ? 0 : NetworkBrowser::UsageContainer;
    resource.remoteName = remoteName;
    resource.provider = u"Microsoft Windows Network";
    return resource;
}

} // namespace

// One open level: its resources, copied out of the tree at the time of the open, and how far they
// have been read.
class FakeNetworkBrowser::FakeEnumeration : public NetworkBrowser::Enumeration {
public:
    FakeEnumeration(FakeNetworkBrowser& network, int level,
                    std::vector<platform::NetResource> resources)
        : m_network(network), m_level(level), m_resources(std::move(resources)) {}
    // Each successful open is matched by one close here, so a test can compare Opens() with
    // Closes() to find an enumeration that was not let go.
    ~FakeEnumeration() override { m_network.Closed(); }

    platform::Status Read(uint32_t count, uint32_t bufferBytes,
                          std::vector<platform::NetResource>& batch) override {
        return m_network.ReadFrom(*this, count, bufferBytes, batch);
    }

    FakeNetworkBrowser& m_network;
    int m_level;
    std::vector<platform::NetResource> m_resources;
    // Index of the first resource not yet handed out; it moves only when a record goes into a
    // batch.
    size_t m_next = 0;
};

FakeNetworkBrowser::FakeNetworkBrowser(std::vector<Provider> providers)
    : m_providers(std::move(providers)) {}

FakeNetworkBrowser::~FakeNetworkBrowser() {
    // A read still held is woken, so that it need not sit out its time limit.
    Release();
}

void FakeNetworkBrowser::FailOpenAt(int level) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_failLevel = level;
}

void FakeNetworkBrowser::HoldAtRead(int read) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Reads are counted from 1 before the comparison, so the initial 0 holds none.
    m_holdRead = read;
}

bool FakeNetworkBrowser::WaitUntilHeld(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_lock);
    // m_held is not reset, so this returns true at once if the read was reached before the call,
    // and false only after the whole timeout.
    return m_changed.wait_for(lock, timeout, [this] { return m_held; });
}

void FakeNetworkBrowser::Release() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The flag stays set: a read that reaches its hold after this passes straight through.
    m_released = true;
    m_changed.notify_all();
}

int FakeNetworkBrowser::Opens() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_opens;
}

int FakeNetworkBrowser::Closes() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_closes;
}

int FakeNetworkBrowser::Reads() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_reads;
}

std::vector<FakeNetworkBrowser::OpenCall> FakeNetworkBrowser::OpenCalls() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_openCalls;
}

std::vector<std::pair<uint32_t, uint32_t>> FakeNetworkBrowser::ReadArguments() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_readArguments;
}

int FakeNetworkBrowser::BatchesAt(int level) const {
    std::lock_guard<std::mutex> lock(m_lock);
    // NoLevel is -1 and would index before the array; it gives 0 like any other level out of
    // range.
    return level >= 0 && level < 3 ? m_batches[level] : 0;
}

platform::Status FakeNetworkBrowser::Open(uint32_t scope, uint32_t type, uint32_t usage,
                                          const platform::NetResource* parent,
                                          std::unique_ptr<Enumeration>& enumeration) {
    int level = NoLevel;
    std::vector<platform::NetResource> resources;
    if (parent == nullptr) {
        level = TopLevel;
        for (const Provider& provider : m_providers) {
            resources.push_back(Resource(provider.name, DisplayNetwork));
        }
    } else {
        for (const Provider& provider : m_providers) {
            // Display type and name must both match, so a provider and a domain of the same name
            // are not confused.
            if (parent->displayType == DisplayNetwork && parent->remoteName == provider.name) {
                level = ProviderLevel;
                for (const Domain& domain : provider.domains) {
                    resources.push_back(Resource(domain.name, DisplayDomain));
                }
            }
            for (const Domain& domain : provider.domains) {
                if (parent->displayType == DisplayDomain && parent->remoteName == domain.name) {
                    level = DomainLevel;
                    for (const std::u16string& computer : domain.computers) {
                        resources.push_back(Resource(computer, DisplayServer));
                    }
                }
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // Recorded before the checks, so OpenCalls() also lists refused opens, which Opens() leaves
    // out.
    m_openCalls.push_back({scope, type, usage, level});
    // The parent matched nothing in the tree, for example because it is a server. Leaving here
    // also means that the initial m_failLevel, NoLevel, makes no open fail.
    if (level == NoLevel) {
        return platform::Status::InvalidParameter;
    }
    if (level == m_failLevel) {
        return platform::Status::Unreachable;
    }
    ++m_opens;
    enumeration = std::make_unique<FakeEnumeration>(*this, level, std::move(resources));
    return platform::Status::Success;
}

platform::Status FakeNetworkBrowser::ReadFrom(FakeEnumeration& level, uint32_t count,
                                              uint32_t bufferBytes,
                                              std::vector<platform::NetResource>& batch) {
    {
        // The block ends the lock before m_lock is taken again below; a std::mutex locked twice by
        // one thread would deadlock. The wait gives the mutex up, so Release() can get in.
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_reads;
        m_readArguments.emplace_back(count, bufferBytes);
        if (m_reads == m_holdRead) {
            m_held = true;
            m_changed.notify_all();
            // Never for ever: a test that forgot to let go must not leave
            // the thread hanging into later tests.
            m_changed.wait_for(lock, std::chrono::seconds(15), [this] { return m_released; });
        }
    }
    // An empty level ends on its first read. Such a read counts in Reads() but not in BatchesAt().
    if (level.m_next >= level.m_resources.size()) {
        return platform::Status::NoMoreItems;
    }
    std::vector<platform::NetResource> read;
    uint32_t used = 0;
    while (level.m_next < level.m_resources.size() && read.size() < count) {
        const platform::NetResource& resource = level.m_resources[level.m_next];
        // The record that does not fit stays for the next read. With records of 100 bytes and a
        // buffer of 250, two go out, since a third would make 300.
        if (used + platform::NetResourceSize(resource) > bufferBytes) {
            break;
        }
        used += platform::NetResourceSize(resource);
        read.push_back(resource);
        ++level.m_next;
    }
    // Not even the first record fitted, or count was 0. m_next has not moved, so the caller can
    // ask again with a larger buffer and lose nothing.
    if (read.empty()) {
        return platform::Status::MoreData;
    }
    batch = std::move(read);
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_batches[level.m_level];
    return platform::Status::Success;
}

void FakeNetworkBrowser::Closed() {
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_closes;
}
