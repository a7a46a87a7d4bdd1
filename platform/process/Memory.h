#pragma once

namespace platform {

// Makes every thread of the process allocate from one heap. By default each
// thread that allocates gets a heap of its own, so memory one thread freed
// stays with it, and a list rebuilt by another thread is held twice. Call it
// before any thread but the first exists.
void UseOneHeap();

// Lets SQLite take its cache pages one at a time, as they are read. By
// default each connection takes twenty pages at its first read and keeps
// them: about 87 KiB of heap a database, even one of a few pages. Call it
// before any database is opened.
void UseSmallDatabaseCaches();

// Gives the memory the heap holds free back to the system, after a large
// structure has been freed.
void ReturnFreeMemory();

} // namespace platform
