#include "sample_memory.hpp"

#include <malloc.h>
#include <sys/mman.h>

#ifdef KESTRINE_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#else
// The sanitizer's own header is not on every compiler's path; without the
// sanitizer its marks are nothing anyway.
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kestrine {

namespace {

constexpr std::size_t kPage = std::size_t{4} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

struct Buffer {
    void* start = nullptr;
    std::size_t mapped = 0;  // bytes of the mapping
};

struct Store {
    std::mutex lock;
    std::vector<Buffer> idle;
    std::vector<Buffer> lent;
};

Store& store() {
    // Never destroyed: buffers may still be handed back while statics are
    // torn down.
    static Store* s = new Store;
    return *s;
}

std::size_t round_up(std::size_t bytes, std::size_t unit) { return (bytes + unit - 1) & ~(unit - 1); }

// The mapping that holds `bytes`: whole pages, whole 2 MiB pages from 2 MiB
// on (a buffer that size would otherwise start its huge pages mid-way).
std::size_t mapping_size(std::size_t bytes) { return round_up(bytes, bytes >= kHugePage ? kHugePage : kPage); }

// What a lent buffer holds is addressable, the rest of its mapping is not;
// a kept buffer is not addressable at all. Nothing without the sanitizer.
void lend_to_sanitizer(void* start, std::size_t asked, std::size_t mapped) {
    ASAN_UNPOISON_MEMORY_REGION(start, asked);
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(start) + asked, mapped - asked);
}

void keep_from_sanitizer(const Buffer& b) { ASAN_POISON_MEMORY_REGION(b.start, b.mapped); }

void unmap(const Buffer& b) noexcept {
    // The address range may be mapped again by anyone.
    ASAN_UNPOISON_MEMORY_REGION(b.start, b.mapped);
    munmap(b.start, b.mapped);
}

// Maps `mapped` bytes (mapping_size of `bytes`), on a 2 MiB boundary when
// they are whole 2 MiB pages, by mapping one huge page more and unmapping
// what lies outside; null when the system has no room. Only the 2 MiB pages
// that `bytes` fills are advised as huge pages: a page the buffer only
// starts would be backed whole for a few bytes.
void* map_buffer(std::size_t bytes, std::size_t mapped) noexcept {
    if (mapped % kHugePage != 0) {
        void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
    void* raw = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (begin + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
    const std::size_t head = aligned - begin;
    if (head > 0) munmap(raw, head);
    if (head < kHugePage) munmap(reinterpret_cast<void*>(aligned + mapped), kHugePage - head);
    void* start = reinterpret_cast<void*>(aligned);
    const std::size_t filled = bytes / kHugePage * kHugePage;
    // Only advice: without huge pages the memory works the same.
    if (filled > 0) madvise(start, filled, MADV_HUGEPAGE);
    return start;
}

// A photo with buffers this large also frees heap buffers of a size to
// match (decoded rows, fit caches, feature buffers); the ordinary allocator
// keeps freed heap tops up to eight times the largest buffer the store has
// mapped, so that the next photo reuses their pages instead of faulting
// them in again. Photos too small for the store leave the allocator's
// threshold as the process set it, and give their pages back.
void keep_heap_for(std::size_t mapped) noexcept {
    constexpr std::size_t kMostKept = std::size_t{1} << 30;
    static std::mutex lock;
    static std::size_t kept = 0;
    const std::size_t wanted = mapped >= kMostKept / 8 ? kMostKept : 8 * mapped;
    std::lock_guard<std::mutex> guard(lock);
    if (wanted <= kept) return;
    kept = wanted;
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(wanted));
}

// Room for one more buffer to be lent and come back, so that give_stored
// never allocates.
void reserve_one_more(Store& s) {
    s.lent.reserve(s.lent.size() + 1);
    s.idle.reserve(s.idle.size() + s.lent.size() + 1);
}

// Takes out the kept buffer at `at`.
Buffer take_out(std::vector<Buffer>& from, std::vector<Buffer>::iterator at) {
    const Buffer b = *at;
    *at = from.back();
    from.pop_back();
    return b;
}

}  // namespace

void* take_stored(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
    Store& s = store();
    Buffer replaced;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        reserve_one_more(s);
        auto best = s.idle.end();
        auto largest = s.idle.end();
        for (auto it = s.idle.begin(); it != s.idle.end(); ++it) {
            if (it->mapped >= bytes && (best == s.idle.end() || it->mapped < best->mapped)) best = it;
            if (largest == s.idle.end() || it->mapped > largest->mapped) largest = it;
        }
        if (best != s.idle.end()) {
            const Buffer b = take_out(s.idle, best);
            s.lent.push_back(b);
            lend_to_sanitizer(b.start, bytes, b.mapped);
            return b.start;
        }
        // None holds it: the new buffer takes the place of the largest kept
        // one, so that the two are not held at once.
        if (largest != s.idle.end()) replaced = take_out(s.idle, largest);
    }
    if (replaced.start != nullptr) unmap(replaced);
    const Buffer b{nullptr, mapping_size(bytes)};
    keep_heap_for(b.mapped);
    void* start = map_buffer(bytes, b.mapped);
    if (start == nullptr) {
        // Out of address space or memory: what the store keeps goes back to
        // the system before the request fails.
        {
            std::lock_guard<std::mutex> guard(s.lock);
            for (const Buffer& k : s.idle) unmap(k);
            s.idle.clear();
        }
        start = map_buffer(bytes, b.mapped);
        if (start == nullptr) throw std::bad_alloc();
    }
    const Buffer made{start, b.mapped};
    std::lock_guard<std::mutex> guard(s.lock);
    try {
        reserve_one_more(s);
    } catch (...) {
        unmap(made);
        throw;
    }
    s.lent.push_back(made);
    lend_to_sanitizer(made.start, bytes, made.mapped);
    return made.start;
}

bool give_stored(void* p) noexcept {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto it = s.lent.begin(); it != s.lent.end(); ++it) {
        if (it->start != p) continue;
        const Buffer b = take_out(s.lent, it);
        keep_from_sanitizer(b);
        s.idle.push_back(b);  // room reserved when it was lent
        return true;
    }
    return false;
}

std::size_t stored_capacity(const void* p) noexcept {
    Store& s = store();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const Buffer& b : s.lent) {
        if (b.start == p) return b.mapped;
    }
    return 0;
}

void* allocate_bytes(std::size_t bytes) noexcept {
    if (!stored_size(bytes)) return std::malloc(bytes);
    try {
        return take_stored(bytes);
    } catch (...) {
        return nullptr;
    }
}

void* reallocate_bytes(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return allocate_bytes(bytes);
    const std::size_t held = stored_capacity(p);
    if (held == 0) return std::realloc(p, bytes);
    if (bytes <= held) {
        lend_to_sanitizer(p, bytes, held);
        return p;
    }
    void* moved = allocate_bytes(bytes);
    if (moved == nullptr) return nullptr;
    // Under the sanitizer only what was asked last is addressable; the
    // mapping is whole pages past it, so copying all of it is safe without.
    ASAN_UNPOISON_MEMORY_REGION(p, held);
    std::memcpy(moved, p, held);
    release_bytes(p);
    return moved;
}

void release_bytes(void* p) noexcept {
    if (p != nullptr && !give_stored(p)) std::free(p);
}

}  // namespace kestrine
