#pragma once

#include "platform/common/Status.h"

#include <cstdint>
#include <string>

namespace platform {

// CallNamedPipe on another computer: its bridge makes the call on its own
// pipe \\.\pipe\NAME, as the account it runs as, and sends back the reply.
// `path` is "\\COMPUTER\pipe\NAME", already parsed. The results are those of
// CallNamedPipe, and Unreachable when the computer cannot be reached.
Status CallRemoteNamedPipe(const std::u16string& computer, const std::u16string& path,
                           const void* in, uint32_t inSize, void* out, uint32_t outSize,
                           uint32_t& bytesRead, uint32_t timeoutMs);

} // namespace platform
