#include "sample_memory.hpp"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kestrine {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
static_assert(kStoreBlock % kHugePage == 0);

struct Mapping {
    void* start = nullptr;
    std::size_t bytes = 0;
};

struct Store {
    std::mutex lock;
    std::vector<void*> idle;
    std::vector<void*> lent;
    // Buffers larger than a block, mapped for one use: only an unusually
    // large preview needs them, and kept they would hold their pages for the
    // rest of the run.
    std::vector<Mapping> single;
};

Store& store() {
    // Never destroyed: blocks may still be handed back while statics are
    // torn down.
    static Store* s = new Store;
    return *s;
}

// Maps `bytes` (a multiple of kHugePage) on a kHugePage boundary by mapping
// one huge page more and unmapping what lies outside; null when the system
// has no room.
void* map_aligned(std::size_t bytes) noexcept {
    void* raw = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    const std::size_t head = aligned - begin;
    if (head > 0) munmap(raw, head);
    if (head < kHugePage) munmap(reinterpret_cast<void*>(aligned + bytes), kHugePage - head);
    void* block = reinterpret_cast<void*>(aligned);
    // Only advice: without huge pages the memory works the same.
    madvise(block, bytes, MADV_HUGEPAGE);
    return block;
}

void* map_block() {
    void* block = map_aligned(kStoreBlock);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

// A one-use mapping for a buffer larger than a block; null when there is no
// memory.
void* map_single(std::size_t bytes) noexcept {
    if (bytes > static_cast<std::size_t>(-1) / 2) return nullptr;
    const std::size_t size = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    Store& s = store();
    {
        // The pages of idle blocks go back to the system first, so that the
        // process does not hold them and the new mapping at once (in the
        // ordinary allocator's heap the buffer would have reused them).
        // They come back zeroed when the blocks are next written.
        std::lock_guard<std::mutex> guard(s.lock);
        for (void* b : s.idle) madvise(b, kStoreBlock, MADV_DONTNEED);
    }
    void* p = map_aligned(size);
    if (p == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(s.lock);
    try {
        s.single.push_back({p, size});
    } catch (...) {
        munmap(p, size);
        return nullptr;
    }
    return p;
}

// How many bytes the store holds at p (a lent block or a one-use mapping),
// or 0 when p is not the store's.
std::size_t held_bytes(void* p) noexcept {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    for (void* b : s.lent) {
        if (b == p) return kStoreBlock;
    }
    for (const Mapping& m : s.single) {
        if (m.start == p) return m.bytes;
    }
    return 0;
}

bool unmap_single(void* p) noexcept {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto it = s.single.begin(); it != s.single.end(); ++it) {
        if (it->start != p) continue;
        munmap(it->start, it->bytes);
        *it = s.single.back();
        s.single.pop_back();
        return true;
    }
    return false;
}

}  // namespace

void* take_block() {
    Store& s = store();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        // Room for the block to come back, taken before it is lent.
        s.lent.reserve(s.lent.size() + 1);
        s.idle.reserve(s.idle.size() + s.lent.size() + 1);
        if (!s.idle.empty()) {
            // The most recently freed block: its pages are the most likely
            // to be in place and in the caches.
            void* block = s.idle.back();
            s.idle.pop_back();
            s.lent.push_back(block);
            return block;
        }
    }
    void* block = map_block();
    std::lock_guard<std::mutex> guard(s.lock);
    try {
        s.lent.reserve(s.lent.size() + 1);
        s.idle.reserve(s.idle.size() + s.lent.size() + 1);
    } catch (...) {
        munmap(block, kStoreBlock);
        throw;
    }
    s.lent.push_back(block);
    return block;
}

bool give_block(void* block) noexcept {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto it = s.lent.begin(); it != s.lent.end(); ++it) {
        if (*it != block) continue;
        *it = s.lent.back();
        s.lent.pop_back();
        s.idle.push_back(block);  // room reserved when it was lent
        return true;
    }
    return false;
}

void* allocate_bytes(std::size_t bytes) noexcept {
    if (stored_size(bytes)) {
        try {
            return take_block();
        } catch (...) {
            return nullptr;
        }
    }
#ifndef KESTRINE_ADDRESS_SANITIZER
    if (bytes > kStoreBlock) return map_single(bytes);
#endif
    return std::malloc(bytes);
}

void* reallocate_bytes(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return allocate_bytes(bytes);
    const std::size_t held = held_bytes(p);
    if (held == 0) return std::realloc(p, bytes);
    if (bytes <= held) return p;
    void* moved = allocate_bytes(bytes);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, p, held);
    release_bytes(p);
    return moved;
}

void release_bytes(void* p) noexcept {
    if (p != nullptr && !give_block(p) && !unmap_single(p)) std::free(p);
}

}  // namespace kestrine
