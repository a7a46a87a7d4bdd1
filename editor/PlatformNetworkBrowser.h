#pragma once

#include "editor/NetworkBrowser.h"

// The network as the platform's enumeration of the Windows network reports
// it: the network map's provider, its workgroups and their computers.
class PlatformNetworkBrowser : public NetworkBrowser {
public:
    platform::Status Open(uint32_t scope, uint32_t type, uint32_t usage,
                          const platform::NetResource* parent,
                          std::unique_ptr<Enumeration>& enumeration) override;
};
