#include "sample_memory.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

namespace kestrine {
namespace {

bool on_huge_page_boundary(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % (std::uintptr_t{2} << 20) == 0; }

TEST(SampleMemory, RastersSizesComeFromTheStoreAndComeBackToIt) {
    // A freed block is the next one handed out, so the next photo writes
    // into pages already in place, whatever its raster's size.
    const double* first = nullptr;
    {
        SampleVector a(1200 * 900);
        first = a.data();
        EXPECT_TRUE(on_huge_page_boundary(first));
    }
    SampleVector b(1200 * 1200);
    EXPECT_EQ(b.data(), first);
    SampleVector c(1000 * 200);
    EXPECT_NE(c.data(), b.data());
    EXPECT_TRUE(on_huge_page_boundary(c.data()));
}

TEST(SampleMemory, SmallAndOversizedRequestsStayOutOfTheStore) {
    // Small rasters are not worth a block; oversized requests are not
    // stored at all (a store block would not hold them).
    const SampleVector small(100);
    EXPECT_FALSE(give_block(const_cast<double*>(small.data())));
    void* large = allocate_bytes(kStoreBlock + 1);
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(give_block(large));
    std::memset(large, 7, kStoreBlock + 1);
    release_bytes(large);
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
    // follow whether the buffer is malloc's, a block, or a one-use mapping.
    void* small = allocate_bytes(64);
    ASSERT_NE(small, nullptr);
    std::memset(small, 0, 64);
    for (std::size_t i = 0; i < 64; ++i) static_cast<unsigned char*>(small)[i] = static_cast<unsigned char>(i % 251);
    grow_through(small, 64, {4096, kLeastStored - 1});

    void* block = allocate_bytes(kLeastStored);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(on_huge_page_boundary(block));
    for (std::size_t i = 0; i < kLeastStored; ++i) static_cast<unsigned char*>(block)[i] = static_cast<unsigned char>(i % 251);
    // Within the block, then into a one-use mapping, then a larger one.
    grow_through(block, kLeastStored, {kStoreBlock, kStoreBlock + 4096, 3 * kStoreBlock});
    release_bytes(nullptr);
}

// Whether the page at p is in memory.
bool resident(void* p) {
    unsigned char in = 0;
    if (mincore(p, 4096, &in) != 0) return false;
    return (in & 1) != 0;
}

TEST(SampleMemory, AnOversizedBufferFirstReleasesThePagesOfIdleBlocks) {
    // Held at once, an idle block's pages and a large preview's buffer
    // would add up where the ordinary allocator reused the one for the
    // other.
    void* block = allocate_bytes(kLeastStored);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kStoreBlock);
    release_bytes(block);
    ASSERT_TRUE(resident(block));
    void* large = allocate_bytes(2 * kStoreBlock);
    ASSERT_NE(large, nullptr);
    EXPECT_FALSE(resident(block));
    release_bytes(large);
}

TEST(SampleMemory, BlocksLentAtOnceAreDistinct) {
    std::vector<std::unique_ptr<void, ReleaseBytes>> held;
    std::set<void*> seen;
    for (int i = 0; i < 5; ++i) {
        held.emplace_back(allocate_bytes(kLeastStored + static_cast<std::size_t>(i)));
        ASSERT_NE(held.back().get(), nullptr);
        EXPECT_TRUE(seen.insert(held.back().get()).second);
        std::memset(held.back().get(), i, kLeastStored);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(static_cast<const unsigned char*>(held[static_cast<std::size_t>(i)].get())[kLeastStored - 1], i);
    }
}

}  // namespace
}  // namespace kestrine
