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
#include <initializer_list>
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

using Held = std::unique_ptr<void, ReleaseBytes>;

Held take(std::size_t bytes) {
    Held h(allocate_bytes(bytes));
    EXPECT_NE(h.get(), nullptr) << bytes;
    return h;
}

TEST(SampleMemory, EachBufferIsSizedToWhatIsAsked) {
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
        EXPECT_EQ(stored_capacity(h.get()), c.capacity) << c.bytes;
        if (c.bytes >= 2 * kMiB) {
            EXPECT_TRUE(on_huge_page_boundary(h.get())) << c.bytes;
        }
        std::memset(h.get(), 1, c.bytes);
    }
}

TEST(SampleMemory, SmallRequestsStayOutOfTheStore) {
    const SampleVector small(kLeastStored / sizeof(double) - 1);
    EXPECT_EQ(stored_capacity(small.data()), 0u);
    EXPECT_FALSE(give_stored(const_cast<double*>(small.data())));
    const SampleVector stored(kLeastStored / sizeof(double));
    EXPECT_EQ(stored_capacity(stored.data()), kLeastStored);
}

TEST(SampleMemory, AGivenBackBufferServesTheNextRequestItHolds) {
    // The next photo writes into pages already in place, whatever its
    // raster's size, as long as the buffer holds it.
    const double* first = nullptr;
    {
        SampleVector a(1200 * 900);
        first = a.data();
    }
    SampleVector b(1000 * 800);
    EXPECT_EQ(b.data(), first);
    SampleVector c(1000 * 800);
    EXPECT_NE(c.data(), b.data());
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
    struct Case {
        std::size_t bytes;
        std::size_t advised;  // 2 MiB pages
        std::size_t pages;    // 2 MiB pages mapped
    };
    std::vector<Held> held;
    for (const Case c : {Case{kMiB, 0, 1}, Case{2 * kMiB - 8, 0, 1}, Case{2 * kMiB, 1, 1}, Case{5 * kMiB, 2, 3},
                         Case{6 * kMiB, 3, 3}}) {
        // Each held, so that each is a mapping of its own.
        held.push_back(take(c.bytes));
        const auto* start = static_cast<const char*>(held.back().get());
        ASSERT_FALSE(vm_flags(start).empty()) << c.bytes;
        for (std::size_t k = 0; k < c.pages; ++k) {
            EXPECT_EQ(huge_advised(start + k * 2 * kMiB), k < c.advised) << c.bytes << " page " << k;
        }
    }
}

// Grows a buffer through `sizes`, writing each new byte and checking that
// every byte written before followed it.
void grow_through(void* p, std::size_t written, std::initializer_list<std::size_t> sizes) {
    for (const std::size_t size : sizes) {
        void* grown = reallocate_bytes(p, size);
        ASSERT_NE(grown, nullptr) << size;
        auto* bytes = static_cast<unsigned char*>(grown);
        for (std::size_t i = 0; i < written; i += 4093) {
            ASSERT_EQ(bytes[i], static_cast<unsigned char>(i % 251)) << size;
        }
        ASSERT_EQ(bytes[written - 1], static_cast<unsigned char>((written - 1) % 251)) << size;
        for (std::size_t i = written; i < size; ++i) bytes[i] = static_cast<unsigned char>(i % 251);
        written = size;
        p = grown;
    }
    release_bytes(p);
}

TEST(SampleMemory, ReallocationKeepsTheBytesAcrossEveryKind) {
    // The BMP decoder's C code may grow its buffers; the bytes written so far
    // follow whether the buffer is malloc's or the store's, within its
    // mapping or into a larger one.
    void* small = allocate_bytes(64);
    ASSERT_NE(small, nullptr);
    for (std::size_t i = 0; i < 64; ++i) static_cast<unsigned char*>(small)[i] = static_cast<unsigned char>(i % 251);
    grow_through(small, 64, {4096, kLeastStored - 1});

    void* stored = allocate_bytes(kLeastStored);
    ASSERT_NE(stored, nullptr);
    for (std::size_t i = 0; i < kLeastStored; ++i) {
        static_cast<unsigned char*>(stored)[i] = static_cast<unsigned char>(i % 251);
    }
    grow_through(stored, kLeastStored, {kLeastStored + 100, 3 * kMiB, 3 * kMiB + 4096, 12 * kMiB});
    release_bytes(nullptr);
}

TEST(SampleMemory, ReallocationWithinTheMappingKeepsTheBuffer) {
    void* p = allocate_bytes(3 * kMiB);
    ASSERT_NE(p, nullptr);
    void* same = reallocate_bytes(p, 4 * kMiB);
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same, p);
    std::memset(same, 1, 4 * kMiB);
    void* moved = reallocate_bytes(same, 4 * kMiB + 1);
    EXPECT_NE(moved, same);
    release_bytes(moved);
}

#ifdef KESTRINE_ADDRESS_SANITIZER
TEST(SampleMemoryDeathTest, AReadOfAGivenBackBufferIsReported) {
    // Its pages stay mapped for the next request, but they are no longer
    // the reader's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    void* p = allocate_bytes(2 * kMiB);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 2 * kMiB);
    release_bytes(p);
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

void take_beyond_what_is_left() {
    // Three kept buffers; then room for neither the new one nor it and the
    // one it replaces.
    { const Held a = take(16 * kMiB), b = take(16 * kMiB), c = take(16 * kMiB); }
    const rlimit limit{address_space() + 20 * kMiB, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(2);
    void* p = allocate_bytes(40 * kMiB);
    if (p == nullptr) std::_Exit(1);
    std::memset(p, 1, 40 * kMiB);
    std::_Exit(0);
}

TEST(SampleMemoryDeathTest, WithoutRoomTheKeptBuffersGoBackBeforeARequestFails) {
    // (Not under the address sanitizer, whose own mappings need the room.)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(take_beyond_what_is_left(), testing::ExitedWithCode(0), "");
}
#endif

TEST(SampleMemory, BuffersLentAtOnceAreDistinct) {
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
