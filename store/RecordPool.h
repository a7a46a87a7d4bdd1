#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

// Records of one size in blocks mapped apart from the heap. A schedule's
// records live as long as the schedule, while a build allocates and frees
// far more (database pages, texts) between them: on the heap the freed
// pieces between records could not go back to the system. Here a block goes
// back as soon as its last record is freed, so a destroyed schedule leaves
// nothing behind. Thread-safe; never destroyed (records may outlive any
// static object).
class RecordPool {
public:
    static constexpr size_t BlockSize = 64 * 1024;

    // The bytes and alignment of one record, at most a quarter of a block.
    constexpr RecordPool(size_t size, size_t alignment)
        : m_slotSize((size + alignment - 1) & ~(alignment - 1)) {}
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;

    // Throws std::bad_alloc when no block can be mapped.
    void* Allocate();
    void Free(void* record);

    size_t SlotSize() const { return m_slotSize; }
    // Blocks mapped now, for tests and benchmarks: this pool's, every pool's.
    size_t Blocks() const;
    static size_t AllBlocks();

private:
    struct Block;

    static size_t HeaderSize();
    void Unlink(Block* block);

    const size_t m_slotSize;
    mutable std::mutex m_mutex;
    Block* m_open = nullptr; // blocks with a free slot, most recent first
    size_t m_blocks = 0;
};

// Under AddressSanitizer records come from the heap, where it sees their
// use after free.
#if defined(__SANITIZE_ADDRESS__)
#define KV_RECORD_POOL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_RECORD_POOL 0
#endif
#endif
#ifndef KV_RECORD_POOL
#define KV_RECORD_POOL 1
#endif

// The pool of records of type T (one per type and size).
template <typename T> RecordPool& PoolFor() {
    static RecordPool pool(sizeof(T), alignof(T));
    return pool;
}

// A class's own operator new and delete: objects of exactly T's size from
// the pool, any other (a derived class) from the heap.
template <typename T> void* NewFromPool(size_t size) {
    return KV_RECORD_POOL && size == sizeof(T) ? PoolFor<T>().Allocate() : ::operator new(size);
}

template <typename T> void DeleteFromPool(void* object, size_t size) {
    if (KV_RECORD_POOL && size == sizeof(T)) {
        PoolFor<T>().Free(object);
    } else {
        ::operator delete(object);
    }
}

// A standard allocator whose single objects come from PoolFor<T>(): what a
// std::list of records uses for its nodes. Arrays go to the heap.
template <typename T> struct PoolAllocator {
    using value_type = T;

    PoolAllocator() = default;
    template <typename U> PoolAllocator(const PoolAllocator<U>&) {}

    T* allocate(size_t n) {
        if (KV_RECORD_POOL && n == 1 && sizeof(T) <= RecordPool::BlockSize / 4) {
            return static_cast<T*>(PoolFor<T>().Allocate());
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) {
        if (KV_RECORD_POOL && n == 1 && sizeof(T) <= RecordPool::BlockSize / 4) {
            PoolFor<T>().Free(p);
        } else {
            ::operator delete(p);
        }
    }

    template <typename U> bool operator==(const PoolAllocator<U>&) const { return true; }
};
