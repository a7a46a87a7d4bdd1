#include "editor/PlatformNetworkBrowser.h"

platform::Status PlatformNetworkBrowser::Open(uint32_t, uint32_t, uint32_t, const NetResource*,
                                              std::unique_ptr<Enumeration>&) {
    // FIXME: the platform's network enumeration does not exist yet; until it
    // does no level can be opened, and the dialog's tree keeps showing
    // "Working . . . .".
    return platform::Status::Unreachable;
}
