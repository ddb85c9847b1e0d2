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
#include <mutex>

namespace kestrine {

namespace {

constexpr std::size_t kPage = std::size_t{4} << 10;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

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

void keep_from_sanitizer(void* start, std::size_t mapped) { ASAN_POISON_MEMORY_REGION(start, mapped); }

void unmap(void* start, std::size_t mapped) noexcept {
    // The address range may be mapped again by anyone.
    ASAN_UNPOISON_MEMORY_REGION(start, mapped);
    munmap(start, mapped);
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

// Takes out the element at `at`.
template <class T>
T take_out(std::vector<T>& from, typename std::vector<T>::iterator at) {
    const T b = *at;
    *at = from.back();
    from.pop_back();
    return b;
}

}  // namespace

SampleStore::~SampleStore() {
    for (const Buffer& b : idle_) unmap(b.start, b.mapped);
    for (const Buffer& b : lent_) unmap(b.start, b.mapped);
}

// Room for one more buffer to be lent and come back, so that give never
// allocates.
void SampleStore::reserve_one_more() {
    lent_.reserve(lent_.size() + 1);
    idle_.reserve(idle_.size() + lent_.size() + 1);
}

void* SampleStore::take(std::size_t bytes) {
    if (bytes > static_cast<std::size_t>(-1) / 2) throw std::bad_alloc();
    Buffer replaced;
    {
        std::lock_guard<std::mutex> guard(lock_);
        reserve_one_more();
        auto best = idle_.end();
        auto largest = idle_.end();
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (it->mapped >= bytes && (best == idle_.end() || it->mapped < best->mapped)) best = it;
            if (largest == idle_.end() || it->mapped > largest->mapped) largest = it;
        }
        if (best != idle_.end()) {
            const Buffer b = take_out(idle_, best);
            lent_.push_back(b);
            lend_to_sanitizer(b.start, bytes, b.mapped);
            return b.start;
        }
        // None holds it: the new buffer takes the place of the largest kept
        // one, so that the two are not held at once.
        if (largest != idle_.end()) replaced = take_out(idle_, largest);
    }
    if (replaced.start != nullptr) unmap(replaced.start, replaced.mapped);
    const std::size_t mapped = mapping_size(bytes);
    keep_heap_for(mapped);
    void* start = map_buffer(bytes, mapped);
    if (start == nullptr) {
        // Out of address space or memory: what the store keeps goes back to
        // the system before the request fails.
        {
            std::lock_guard<std::mutex> guard(lock_);
            for (const Buffer& k : idle_) unmap(k.start, k.mapped);
            idle_.clear();
        }
        start = map_buffer(bytes, mapped);
        if (start == nullptr) throw std::bad_alloc();
    }
    std::lock_guard<std::mutex> guard(lock_);
    try {
        reserve_one_more();
    } catch (...) {
        unmap(start, mapped);
        throw;
    }
    lent_.push_back(Buffer{start, mapped});
    lend_to_sanitizer(start, bytes, mapped);
    return start;
}

bool SampleStore::give(void* p) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = lent_.begin(); it != lent_.end(); ++it) {
        if (it->start != p) continue;
        const Buffer b = take_out(lent_, it);
        keep_from_sanitizer(b.start, b.mapped);
        idle_.push_back(b);  // room reserved when it was lent
        return true;
    }
    return false;
}

std::size_t SampleStore::capacity(const void* p) const noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    for (const Buffer& b : lent_) {
        if (b.start == p) return b.mapped;
    }
    return 0;
}

namespace {

SampleStore& process_store() {
    // Never destroyed: buffers may still be handed back while statics are
    // torn down.
    static SampleStore* s = new SampleStore;
    return *s;
}

}  // namespace

void* take_stored(std::size_t bytes) { return process_store().take(bytes); }

bool give_stored(void* p) noexcept { return process_store().give(p); }

std::size_t stored_capacity(const void* p) noexcept { return process_store().capacity(p); }

}  // namespace kestrine
