// Where the engine's large per-photo buffers live: the working raster, its
// rotated copies and derived rasters, from one to a few dozen megabytes,
// written once a photo and read at scattered places afterwards. (A BMP
// preview is read 64 KiB at a time and holds no such buffer.)
//
// Every buffer of kLeastStored bytes or more is a mapping of its own, sized
// to what was asked (rounded up to whole pages; from 2 MiB on to whole 2 MiB
// pages, on a 2 MiB boundary, and the 2 MiB pages that the asked size fills
// are advised as transparent huge pages). A freed buffer is kept, pages and
// all, and serves the next request it holds (the smallest such), so the next
// photo, on whichever worker, writes into pages that are already in place.
// Left to the ordinary allocator, each worker's arena faults in its own copy
// of every such buffer one 4 KiB page at a time (about 10 us a page in a
// virtual machine), and scattered reads over 4 KiB pages miss the address
// cache far more often.
//
// The store holds as many buffers as were ever lent at once: a request that
// no kept buffer holds takes the place of the largest kept one, whose pages
// go back to the system first. Smaller requests go to the ordinary
// allocator, which keeps freed heap up to eight times the largest buffer
// the store has mapped.
//
// Under the address sanitizer the store works the same, but what a mapping
// holds beyond the buffer lent from it, and a kept buffer whole, are
// poisoned, so that a read past a raster's end is reported.
#pragma once

#include <cstddef>
#include <mutex>
#include <new>
#include <vector>

namespace kestrine {

inline constexpr std::size_t kLeastStored = std::size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__)
#define KESTRINE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRINE_ADDRESS_SANITIZER 1
#endif
#endif

inline bool stored_size(std::size_t bytes) { return bytes >= kLeastStored; }

// A store of buffers of stored_size. The engine's large buffers all go
// through one process-wide store (the functions below); one of its own
// starts empty, as a test of the store's policies needs.
class SampleStore {
public:
    SampleStore() = default;
    // Gives back the pages of every buffer it holds; every buffer it lent
    // must have come back first.
    ~SampleStore();
    SampleStore(const SampleStore&) = delete;
    SampleStore& operator=(const SampleStore&) = delete;

    // A buffer of `bytes` (stored_size); throws std::bad_alloc when none can
    // be mapped.
    void* take(std::size_t bytes);
    // Takes a buffer back; false when the address is not one that this
    // store lent.
    bool give(void* p) noexcept;
    // How many bytes the mapping of a buffer this store lent holds, 0 when
    // the address is not one that it lent.
    std::size_t capacity(const void* p) const noexcept;

private:
    struct Buffer {
        void* start = nullptr;
        std::size_t mapped = 0;  // bytes of the mapping
    };

    void reserve_one_more();

    mutable std::mutex lock_;
    std::vector<Buffer> idle_;
    std::vector<Buffer> lent_;
};

// The process-wide store, and its buffers.
void* take_stored(std::size_t bytes);
bool give_stored(void* p) noexcept;
std::size_t stored_capacity(const void* p) noexcept;

template <class T>
struct SampleAllocator {
    using value_type = T;

    SampleAllocator() noexcept = default;
    template <class U>
    SampleAllocator(const SampleAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        if (stored_size(n * sizeof(T))) return static_cast<T*>(take_stored(n * sizeof(T)));
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (stored_size(n * sizeof(T))) {
            give_stored(p);
        } else {
            ::operator delete(p);
        }
    }

    template <class U>
    bool operator==(const SampleAllocator<U>&) const noexcept {
        return true;
    }
};

// The samples of a raster.
using SampleVector = std::vector<double, SampleAllocator<double>>;

}  // namespace kestrine
