#include "platform/process/Memory.h"

#include <malloc.h>

namespace platform {

void UseOneHeap() {
    mallopt(M_ARENA_MAX, 1);
}

void ReturnFreeMemory() {
    malloc_trim(0);
}

} // namespace platform
