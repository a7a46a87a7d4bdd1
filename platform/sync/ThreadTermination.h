#pragma once

#include <cstdint>

namespace platform {

// How Thread::Terminate ends a thread: the layer's blocking calls throw this
// at the ended thread's current or next block, its stack unwinds (destructors
// release what the thread holds), and WaitEngine::RunThread catches it and
// ends the thread with exitCode. No other code throws or catches it, and it
// deliberately derives from nothing, so handlers for std::exception let it
// pass. It is the layer's private mechanism, never a result a caller sees.
struct ThreadTermination {
    uint32_t exitCode;
};

} // namespace platform
