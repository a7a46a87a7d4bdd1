#include "platform/process/Memory.h"

#include <malloc.h>
#include <sqlite3.h>

namespace platform {

void UseOneHeap() {
    mallopt(M_ARENA_MAX, 1);
}

void UseSmallDatabaseCaches() {
    // No buffer of its own and no pages in it: pages come from the heap as
    // needed. Refused once SQLite runs, which only leaves the default.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
}

void ReturnFreeMemory() {
    malloc_trim(0);
}

} // namespace platform
