/*
 * Walks the network depth first in three levels, providers, their domains and the domains'
 * computers, and reports every item it shows to the session as it finds it. The session carries
 * the changes out later on another thread, so the walk numbers the items itself and a child can
 * name its parent before the tree has either. Each visitor returns whether to go on; a false
 * passes up through the nested reads and ends the whole walk. The session's stop flag is the one
 * state shared with the dialog, and it is looked at before each network call.
 */
#include "editor/BrowseNetwork.h"

#include "editor/BrowseSession.h"
#include "editor/NetworkBrowser.h"

#include <system_error>
#include <thread>

namespace {

// Goes with each Read. A level that needs more than one batch is still read whole, because ReadAll
// asks again until a read fails.
constexpr uint32_t BatchBytes = 16384;
const char16_t WindowsNetwork[] = u"Microsoft Windows Network";

// The images and item kinds of the dialog's tree.
constexpr int ImageGlobe = 0;
constexpr int ImageGroup = 1;
constexpr int ImageComputer = 3;
constexpr int ImageWorking = 4;
// The kind travels as the item's data, apart from its image. The placeholder and the "Global
// Network" items are neither domain nor computer and carry KindNone.
constexpr uint32_t KindNone = 0;
constexpr uint32_t KindDomain = 1;
constexpr uint32_t KindComputer = 3;

class NetworkWalk {
public:
    NetworkWalk(NetworkBrowser& network, BrowseSession& session)
        : m_network(network), m_session(session) {}

    int Run() {
        Insert(0, u"Working . . . .", ImageWorking, KindNone);
        std::unique_ptr<NetworkBrowser::Enumeration> providers;
        if (!Open(nullptr, providers)) {
            return 1;
        }
        // Posted after the top level has opened, so the early return above leaves no BeginWalk
        // without its EndWalk.
        m_session.BeginWalk();
        ReadAll(*providers,
                [this](const platform::NetResource& provider) { return VisitProvider(provider); });
        // Ending early (a level that would not open) ends like the normal
        // end; a stopped session takes nothing more anyway.
        m_session.EndWalk();
        return 0;
    }

private:
    // Numbers count up in the order of insertion: the placeholder gets 1, the first "Global
    // Network" 2, its first domain 3 and that domain's first computer 4. The number is used up
    // even when the stopped session refuses the item.
    uint32_t Insert(uint32_t parentId, const std::u16string& text, int image, uint32_t kind) {
        uint32_t id = m_nextId++;
        m_session.InsertItem(id, parentId, text, image, kind);
        return id;
    }

    // A stopped session and a failed open look alike to the callers: both end the walk. A null
    // parent opens the top level.
    bool Open(const platform::NetResource* parent,
              std::unique_ptr<NetworkBrowser::Enumeration>& level) {
        if (m_session.IsStopped()) {
            return false;
        }
        return platform::Succeeded(m_network.Open(NetworkBrowser::ScopeGlobalNet,
                                                  NetworkBrowser::TypeAny,
                                                  NetworkBrowser::UsageContainer, parent, level));
    }

    // Reads every batch of one level, until the enumeration reports no more
    // items or any error. False when the whole walk is to end: stopped, or a
    // level below would not open.
    template <typename Visit> bool ReadAll(NetworkBrowser::Enumeration& level, Visit visit) {
        for (;;) {
            if (m_session.IsStopped()) {
                return false;
            }
            std::vector<platform::NetResource> batch;
            if (!platform::Succeeded(level.Read(NetworkBrowser::AllEntries, BatchBytes, batch))) {
                // A failed read ends this level alone and the walk goes on with the next sibling
                // above, unlike a failed open, which ends everything.
                return true;
            }
            for (const platform::NetResource& resource : batch) {
                if (!visit(resource)) {
                    return false;
                }
            }
        }
    }

    bool VisitProvider(const platform::NetResource& provider) {
        // Other providers are passed over and never shown.
        if (provider.remoteName.find(WindowsNetwork) == std::u16string::npos) {
            // True, so that the providers after this one still get their turn.
            return true;
        }
        // Inserted before its level is opened, so the item stays in the tree even if the open
        // fails.
        uint32_t globalId = Insert(0, u"Global Network", ImageGlobe, KindNone);
        std::unique_ptr<NetworkBrowser::Enumeration> domains;
        if (!Open(&provider, domains)) {
            return false;
        }
        return ReadAll(*domains, [this, globalId](const platform::NetResource& domain) {
            return VisitDomain(domain, globalId);
        });
    }

    bool VisitDomain(const platform::NetResource& domain, uint32_t globalId) {
        uint32_t domainId = Insert(globalId, domain.remoteName, ImageGroup, KindDomain);
        std::unique_ptr<NetworkBrowser::Enumeration> computers;
        if (!Open(&domain, computers)) {
            return false;
        }
        return ReadAll(*computers, [this, domainId](const platform::NetResource& computer) {
            Insert(domainId, computer.remoteName, ImageComputer, KindComputer);
            return true;
        });
    }

    NetworkBrowser& m_network;
    BrowseSession& m_session;
    uint32_t m_nextId = 1; // 0 stands for the top level
};

} // namespace

int BrowseNetwork(NetworkBrowser& network, BrowseSession& session) {
    return NetworkWalk(network, session).Run();
}

bool StartBrowseNetwork(std::shared_ptr<NetworkBrowser> network,
                        std::shared_ptr<BrowseSession> session) {
    try {
        // The thread's own shared pointers keep both objects alive until the walk ends, however
        // long a network call takes.
        std::thread thread([network = std::move(network), session = std::move(session)] {
            BrowseNetwork(*network, *session);
        });
        // A std::thread destroyed while still joinable would end the program.
        thread.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}
