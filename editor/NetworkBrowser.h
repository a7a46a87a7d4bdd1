#pragma once

#include "platform/common/Status.h"
#include "platform/network/Network.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The network enumeration the select-computer dialog walks, one level at a
// time: open the containers below a resource, read them in batches, close.
// The resources are the platform's records: a provider, a domain or
// workgroup, or a computer ("\\NAME" as its remote name).
// The browsing thread calls it while the dialog may already be gone, so an
// implementation must not depend on the dialog, and may be slow.
class NetworkBrowser {
public:
    // The values of the enumeration's scope, type and usage arguments.
    static constexpr uint32_t ScopeGlobalNet = platform::ResourceScopeGlobalNet;
    static constexpr uint32_t TypeAny = platform::ResourceTypeAny;
    static constexpr uint32_t UsageContainer = platform::ResourceUsageContainer;
    // A count asking for as many entries as fit the buffer.
    static constexpr uint32_t AllEntries = 0xFFFFFFFF;

    // One open enumeration; the destructor closes it.
    class Enumeration {
    public:
        virtual ~Enumeration() = default;
        // Reads the next batch: at most `count` entries that fit, with their
        // texts, a buffer of `bufferBytes`. NoMoreItems after the last one;
        // `batch` is filled only on success.
        virtual platform::Status Read(uint32_t count, uint32_t bufferBytes,
                                      std::vector<platform::NetResource>& batch) = 0;
    };

    virtual ~NetworkBrowser() = default;
    // Opens the enumeration of the resources below `parent`, or of the top
    // level (the providers) when `parent` is null.
    virtual platform::Status Open(uint32_t scope, uint32_t type, uint32_t usage,
                                  const platform::NetResource* parent,
                                  std::unique_ptr<Enumeration>& enumeration) = 0;
};
