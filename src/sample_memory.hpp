// Where the engine's large per-photo buffers live: the working raster, its
// rotated copies and derived rasters, and the file and decoded pixels of a
// BMP preview, each one to twelve megabytes, written once a photo and read
// at scattered places afterwards.
//
// Such buffers come from a process-wide store of 12 MiB blocks, mapped on
// 2 MiB boundaries and asked for as transparent huge pages. A freed block
// goes back to the store, not to the system, so the next photo, on whichever
// worker, writes into pages that are already in place. Left to the ordinary
// allocator, each worker's arena faults in its own copy of every such buffer
// one 4 KiB page at a time (about 10 us a page in a virtual machine), and
// scattered reads over 4 KiB pages miss the address cache far more often.
// Smaller requests go to the ordinary allocator, and so do larger samples;
// larger byte buffers (only an unusually large preview needs them) get a
// mapping of their own, returned to the system when freed.
//
// The store holds as many blocks as such buffers were ever alive at once and
// keeps their pages while the engine runs, as the ordinary allocator is told
// to keep freed memory too (main.cpp), except that a buffer larger than a
// block first takes the pages of the idle blocks back from them; only the
// pages written are ever backed by memory.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace kestrine {

inline constexpr std::size_t kStoreBlock = std::size_t{12} << 20;  // a 1200 x 1200 raster
inline constexpr std::size_t kLeastStored = std::size_t{1} << 20;

#if defined(__SANITIZE_ADDRESS__)
#define KESTRINE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRINE_ADDRESS_SANITIZER 1
#endif
#endif

inline bool stored_size(std::size_t bytes) {
#ifdef KESTRINE_ADDRESS_SANITIZER
    // Under the address sanitizer every buffer is its own allocation, so
    // that a read past a raster's end is caught, not hidden in a block.
    (void)bytes;
    return false;
#else
    return bytes >= kLeastStored && bytes <= kStoreBlock;
#endif
}

// A block of kStoreBlock bytes, aligned to 2 MiB; throws std::bad_alloc
// when none can be mapped.
void* take_block();
// Hands a block back to the store; false when the address is not one of
// its blocks.
bool give_block(void* block) noexcept;

// For buffers that are freed by address alone, as C libraries free theirs:
// sizes the store serves from it, others from malloc; null when there is no
// memory. release_bytes takes either kind.
void* allocate_bytes(std::size_t bytes) noexcept;
void* reallocate_bytes(void* p, std::size_t bytes) noexcept;
void release_bytes(void* p) noexcept;

struct ReleaseBytes {
    void operator()(void* p) const noexcept { release_bytes(p); }
};

template <class T>
struct SampleAllocator {
    using value_type = T;

    SampleAllocator() noexcept = default;
    template <class U>
    SampleAllocator(const SampleAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        if (stored_size(n * sizeof(T))) return static_cast<T*>(take_block());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (stored_size(n * sizeof(T))) {
            give_block(p);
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
