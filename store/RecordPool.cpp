/*
 * Hands out fixed-size slots from 64 KiB blocks mapped directly from the system. Allocate takes
 * from the first block on the open list, reusing freed slots before carving new ones. Free finds
 * the block from the record's address, puts a full block back on the list and unmaps an empty one.
 * The pool's mutex guards its list and block headers, while the count over all pools is atomic
 * because each pool has its own mutex.
 */
#include "store/RecordPool.h"

#include <atomic>
#include <sys/mman.h>

// A block: this header, then slots. Slots never handed out stay untouched,
// so a block costs only the pages its records use.
struct RecordPool::Block {
    Block* prev = nullptr;
    Block* next = nullptr;
    void* freeSlots = nullptr; // slots freed since, each holding the next
    size_t used = 0;
    size_t carved = 0; // slots handed out at least once
    size_t capacity = 0;
};

namespace {

std::atomic<size_t> g_allBlocks{0};

// A block aligned to its size, so a record finds its block by its address.
void* MapAlignedBlock() {
    const size_t size = RecordPool::BlockSize;
    void* mapped =
        mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    // Twice the size is mapped, so an aligned block must lie inside. With a start of 0x7001000 the
    // block begins at 0x7010000; the 0xF000 bytes before it and the 0x1000 bytes from 0x7020000 on
    // are unmapped.
    const uintptr_t aligned = (start + size - 1) & ~(size - 1);
    if (aligned > start) {
        munmap(mapped, aligned - start);
    }
    const uintptr_t end = start + 2 * size;
    if (end > aligned + size) {
        munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    }
    return reinterpret_cast<void*>(aligned);
}

} // namespace

size_t RecordPool::HeaderSize() {
    constexpr size_t align = alignof(std::max_align_t);
    // Rounded up so that the first slot after the header has the strictest standard alignment.
    return (sizeof(Block) + align - 1) & ~(align - 1);
}

void* RecordPool::Allocate() {
    std::lock_guard lock(m_mutex);
    Block* block = m_open;
    if (block == nullptr) {
        void* memory = MapAlignedBlock();
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        block = new (memory) Block;
        block->capacity = (BlockSize - HeaderSize()) / m_slotSize;
        m_open = block;
        ++m_blocks;
        ++g_allBlocks;
    }
    void* slot;
    if (block->freeSlots != nullptr) {
        slot = block->freeSlots;
        block->freeSlots = *static_cast<void**>(slot);
    } else {
        slot = reinterpret_cast<char*>(block) + HeaderSize() + block->carved * m_slotSize;
        ++block->carved;
    }
    // A full block leaves the list, so a block found at m_open has a free slot and Allocate needs
    // no search.
    if (++block->used == block->capacity) {
        Unlink(block);
    }
    return slot;
}

void RecordPool::Free(void* record) {
    if (record == nullptr) {
        return;
    }
    // Works only for pointers from Allocate: blocks are aligned to their size, so clearing the low
    // 16 bits gives the header.
    auto* block = reinterpret_cast<Block*>(reinterpret_cast<uintptr_t>(record) & ~(BlockSize - 1));
    std::lock_guard lock(m_mutex);
    // Taken before the count drops, because a full block is not on the list and must not be
    // unlinked from it.
    const bool wasFull = block->used == block->capacity;
    *static_cast<void**>(record) = block->freeSlots;
    block->freeSlots = record;
    --block->used;
    if (block->used == 0) {
        if (!wasFull) {
            Unlink(block);
        }
        --m_blocks;
        --g_allBlocks;
        munmap(block, BlockSize);
        return;
    }
    if (wasFull) {
        block->prev = nullptr;
        block->next = m_open;
        if (m_open != nullptr) {
            m_open->prev = block;
        }
        m_open = block;
    }
}

size_t RecordPool::Blocks() const {
    std::lock_guard lock(m_mutex);
    return m_blocks;
}

size_t RecordPool::AllBlocks() {
    return g_allBlocks.load();
}

void RecordPool::Unlink(Block* block) {
    if (block->prev != nullptr) {
        block->prev->next = block->next;
    } else {
        m_open = block->next;
    }
    if (block->next != nullptr) {
        block->next->prev = block->prev;
    }
    block->prev = block->next = nullptr;
}
