#include "sample_memory.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrine {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

bool on_huge_page_boundary(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % (2 * kMiB) == 0; }

// Whether the page at p is mapped at all.
bool mapped(const void* p) {
    unsigned char in = 0;
    return mincore(const_cast<void*>(p), 4096, &in) == 0 || errno != ENOMEM;
}

// A buffer of a test's own store (declared before it, so that it outlives
// the buffer), given back when it goes.
struct GiveBack {
    SampleStore* store;
    void operator()(void* p) const { EXPECT_TRUE(store->give(p)); }
};
using Held = std::unique_ptr<void, GiveBack>;

Held hold(SampleStore& store, std::size_t bytes) { return Held(store.take(bytes), GiveBack{&store}); }

TEST(SampleMemory, EachBufferIsSizedToWhatIsAsked) {
    SampleStore store;
    const auto take = [&](std::size_t bytes) { return hold(store, bytes); };
    // Whole pages, and whole 2 MiB pages on a 2 MiB boundary from 2 MiB on:
    // a small raster does not take the room of the largest one.
    struct Case {
        std::size_t bytes;
        std::size_t capacity;
    };
    for (const Case c : {Case{kMiB, kMiB}, Case{kMiB + 1, kMiB + 4096}, Case{2 * kMiB - 1, 2 * kMiB},
                         Case{2 * kMiB, 2 * kMiB}, Case{2 * kMiB + 1, 4 * kMiB},
                         Case{1200 * 900 * sizeof(double), 10 * kMiB}, Case{40 * kMiB + 8, 42 * kMiB}}) {
        const Held h = take(c.bytes);
        EXPECT_EQ(store.capacity(h.get()), c.capacity) << c.bytes;
        if (c.bytes >= 2 * kMiB) {
            EXPECT_TRUE(on_huge_page_boundary(h.get())) << c.bytes;
        }
        std::memset(h.get(), 1, c.bytes);
    }
}

TEST(SampleMemory, SmallRequestsStayOutOfTheProcessWideStore) {
    // The store's sizes come from it (whatever it kept before), smaller
    // ones from the ordinary allocator.
    const SampleVector small(kLeastStored / sizeof(double) - 1);
    EXPECT_EQ(stored_capacity(small.data()), 0u);
    EXPECT_FALSE(give_stored(const_cast<double*>(small.data())));
    const SampleVector stored(kLeastStored / sizeof(double));
    EXPECT_GE(stored_capacity(stored.data()), kLeastStored);
}

TEST(SampleMemory, AGivenBackBufferServesTheNextRequestItHolds) {
    // The next photo writes into pages already in place, whatever its
    // raster's size, as long as the buffer holds it.
    SampleStore store;
    const auto take = [&](std::size_t bytes) { return hold(store, bytes); };
    const void* first = nullptr;
    {
        const Held a = take(1200 * 900 * sizeof(double));
        first = a.get();
    }
    const Held b = take(1000 * 800 * sizeof(double));
    EXPECT_EQ(b.get(), first);
    const Held c = take(1000 * 800 * sizeof(double));
    EXPECT_NE(c.get(), b.get());
    // A buffer holds as much as its mapping, and comes back with its pages
    // as they were (so a new mapping at the same address would not pass).
    void* whole = nullptr;
    {
        const Held h = take(4 * kMiB);
        whole = h.get();
        static_cast<unsigned char*>(h.get())[4 * kMiB - 1] = 7;
    }
    const Held again = take(4 * kMiB);
    EXPECT_EQ(again.get(), whole);
    EXPECT_EQ(static_cast<const unsigned char*>(again.get())[4 * kMiB - 1], 7);
}

TEST(SampleMemory, TheSmallestKeptBufferThatHoldsARequestServesIt) {
    // So that the larger ones stay for larger rasters.
    SampleStore store;
    const auto take = [&](std::size_t bytes) { return hold(store, bytes); };
    void* p4 = nullptr;
    void* p8 = nullptr;
    {
        const Held h8 = take(8 * kMiB);
        const Held h4 = take(4 * kMiB);
        const Held h2 = take(2 * kMiB);
        p4 = h4.get();
        p8 = h8.get();
    }
    const Held got = take(3 * kMiB);
    EXPECT_EQ(got.get(), p4);
    const Held next = take(5 * kMiB);
    EXPECT_EQ(next.get(), p8);
}

TEST(SampleMemory, ABufferNoneHoldsReplacesTheLargestKeptOne) {
    // The store keeps as many buffers as were lent at once, not one more for
    // every size asked: the largest kept buffer goes back to the system.
    SampleStore store;
    const auto take = [&](std::size_t bytes) { return hold(store, bytes); };
    void* small = nullptr;
    void* mid = nullptr;
    {
        const Held a = take(2 * kMiB);
        const Held b = take(4 * kMiB);
        small = a.get();
        mid = b.get();
        std::memset(b.get(), 1, 4 * kMiB);
    }
    void* large = nullptr;
    {
        const Held h = take(12 * kMiB);
        large = h.get();
        const auto at = reinterpret_cast<std::uintptr_t>(mid);
        const auto from = reinterpret_cast<std::uintptr_t>(large);
        // (Unless the new mapping took its addresses.)
        if (at < from || at >= from + 12 * kMiB) {
            EXPECT_FALSE(mapped(mid));
        }
        EXPECT_TRUE(mapped(small));
    }
    // Two kept: the 12 MiB one and the 2 MiB one.
    const Held x = take(4 * kMiB);
    EXPECT_EQ(x.get(), large);
    const Held y = take(2 * kMiB);
    EXPECT_EQ(y.get(), small);
}

// The VmFlags of the mapping that holds p, from /proc/self/smaps.
std::string vm_flags(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(':') > line.find('-')) {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

bool huge_advised(const void* p) {
    std::istringstream flags(vm_flags(p));
    std::string flag;
    while (flags >> flag) {
        if (flag == "hg") return true;
    }
    return false;
}

TEST(SampleMemory, OnlyThe2MiBPagesABufferFillsAreAdvisedAsHugePages) {
    // A huge page that a buffer only starts would be backed whole for the
    // few bytes it holds.
    SampleStore store;
    struct Case {
        std::size_t bytes;
        std::size_t advised;  // 2 MiB pages
        std::size_t pages;    // 2 MiB pages mapped
    };
    std::vector<Held> held;
    for (const Case c : {Case{kMiB, 0, 1}, Case{2 * kMiB - 8, 0, 1}, Case{2 * kMiB, 1, 1}, Case{5 * kMiB, 2, 3},
                         Case{6 * kMiB, 3, 3}}) {
        // Each held, so that each is a mapping of its own.
        held.push_back(hold(store, c.bytes));
        const auto* start = static_cast<const char*>(held.back().get());
        ASSERT_FALSE(vm_flags(start).empty()) << c.bytes;
        for (std::size_t k = 0; k < c.pages; ++k) {
            EXPECT_EQ(huge_advised(start + k * 2 * kMiB), k < c.advised) << c.bytes << " page " << k;
        }
    }
}

#ifdef KESTRINE_ADDRESS_SANITIZER
TEST(SampleMemoryDeathTest, AReadOfAGivenBackBufferIsReported) {
    // Its pages stay mapped for the next request, but they are no longer
    // the reader's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SampleStore store;
    void* p = store.take(2 * kMiB);
    std::memset(p, 1, 2 * kMiB);
    ASSERT_TRUE(store.give(p));
    EXPECT_DEATH(std::printf("%d", *static_cast<volatile unsigned char*>(p)), "AddressSanitizer");
}
#else
// The bytes of address space the process has mapped.
std::size_t address_space() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    }
    return 0;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

// Whether every page of the buffer, and its last byte, hold `value`.
bool filled_with(const void* p, std::size_t bytes, unsigned char value) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < bytes; i += 4096) {
        if (b[i] != value) return false;
    }
    return b[bytes - 1] == value;
}

bool overlap(const void* a, std::size_t a_bytes, const void* b, std::size_t b_bytes) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + b_bytes && y < x + a_bytes;
}

void take_beyond_what_is_left_then_go_on() {
    SampleStore store;
    // Three kept buffers; then room for neither the new one nor it and the
    // one it replaces.
    {
        const Held a = hold(store, 16 * kMiB), b = hold(store, 16 * kMiB), c = hold(store, 16 * kMiB);
    }
    const rlimit limit{address_space() + 20 * kMiB, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) fail("no limit");
    void* p = nullptr;
    try {
        p = store.take(40 * kMiB);
    } catch (const std::bad_alloc&) {
        fail("the request failed while kept buffers held the room");
    }
    std::memset(p, 1, 40 * kMiB);

    // With room again, the store goes on from what it holds after the
    // recovery: the new buffer lent, nothing kept.
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &unlimited) != 0) fail("no lifting the limit");
    std::vector<void*> later;
    for (std::size_t i = 0; i < 3; ++i) {
        later.push_back(store.take(16 * kMiB));
        if (overlap(later.back(), 16 * kMiB, p, 40 * kMiB)) fail("a later buffer lies in the one lent before");
        std::memset(later.back(), static_cast<int>(2 + i), 16 * kMiB);
    }
    if (!filled_with(p, 40 * kMiB, 1)) fail("a later buffer wrote over the one lent before");
    for (std::size_t i = 0; i < 3; ++i) {
        if (!filled_with(later[i], 16 * kMiB, static_cast<unsigned char>(2 + i))) fail("later buffers share pages");
    }
    if (store.capacity(p) != 40 * kMiB) fail("the buffer lent in the recovery is not the store's");
    for (void* q : later) {
        if (!store.give(q)) fail("a later buffer did not go back");
    }
    if (!store.give(p)) fail("the buffer lent in the recovery did not go back");
    // All four kept, each for the request it holds.
    if (store.take(40 * kMiB) != p) fail("the buffer lent in the recovery was not kept");
    std::set<void*> again;
    for (int k = 0; k < 3; ++k) again.insert(store.take(16 * kMiB));
    if (again != std::set<void*>(later.begin(), later.end())) fail("the later buffers were not kept");
    std::_Exit(0);
}

TEST(SampleMemoryDeathTest, WithoutRoomTheKeptBuffersGoBackAndTheStoreGoesOn) {
    // The request that found no room is served once the kept buffers went
    // back, and later requests and returns work from what the store holds
    // then. (Not under the address sanitizer, whose own mappings need the
    // room.)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(take_beyond_what_is_left_then_go_on(), testing::ExitedWithCode(0), "");
}
#endif

TEST(SampleMemory, BuffersLentAtOnceAreDistinct) {
    SampleStore store;
    const auto take = [&](std::size_t bytes) { return hold(store, bytes); };
    std::vector<Held> held;
    std::set<void*> seen;
    for (int i = 0; i < 5; ++i) {
        held.push_back(take(kLeastStored + static_cast<std::size_t>(i)));
        EXPECT_TRUE(seen.insert(held.back().get()).second);
        std::memset(held.back().get(), i, kLeastStored);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(static_cast<const unsigned char*>(held[static_cast<std::size_t>(i)].get())[kLeastStored - 1], i);
    }
}

}  // namespace
}  // namespace kestrine
