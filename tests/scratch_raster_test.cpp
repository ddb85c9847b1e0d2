#include "scratch_raster.hpp"

#include "detect/scoring/rotate_raster.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

namespace kestrine {
namespace {

TEST(ScratchRaster, ALoanHasTheAskedShape) {
    ScratchRaster loan(7, 5);
    ASSERT_TRUE(loan.holds());
    EXPECT_EQ(loan.raster().width, 7u);
    EXPECT_EQ(loan.raster().height, 5u);
    EXPECT_EQ(loan.raster().samples.size(), 35u);
    EXPECT_FALSE(ScratchRaster().holds());
}

TEST(ScratchRaster, ReturnedStorageServesTheNextLoan) {
    // The point of the pool: the next loan of the size the angles of one
    // photo share gets the same pages back, and one a little smaller reuses
    // them too. (Large enough for the sample store, as the pool keeps no
    // smaller ones.)
    ScratchPool pool;
    const double* first = nullptr;
    {
        ScratchRaster loan(pool, 423, 379);
        first = loan.raster().samples.data();
    }
    {
        ScratchRaster again(pool, 423, 379);
        EXPECT_EQ(again.raster().samples.data(), first);
    }
    ScratchRaster smaller(pool, 422, 379);
    EXPECT_EQ(smaller.raster().samples.size(), 422u * 379u);
#ifndef KESTRINE_ADDRESS_SANITIZER
    // (Under the address sanitizer a loan's storage ends with its raster.)
    EXPECT_EQ(smaller.raster().samples.data(), first);
#endif
}

TEST(ScratchRaster, ALoanTakesTheKeptBufferOfItsOwnSizeFirst) {
    // Its samples are the last loan's leftovers, not a zero-filled copy, and
    // a larger kept buffer stays for a larger raster. (Each buffer's first
    // sample tells which it is.)
    ScratchPool pool;
    {
        ScratchRaster same(pool, 441, 317);
        ScratchRaster larger(pool, 442, 317);
        same.raster().samples[0] = 1.0;
        larger.raster().samples[0] = 2.0;
    }
    ScratchRaster loan(pool, 441, 317);
    EXPECT_EQ(loan.raster().samples[0], 1.0);
    ScratchRaster next(pool, 441, 317);
    EXPECT_EQ(next.raster().samples.size(), 441u * 317u);
#ifndef KESTRINE_ADDRESS_SANITIZER
    EXPECT_EQ(next.raster().samples[0], 2.0);
#endif
}

TEST(ScratchRaster, ASmallLoanIsNotKept) {
    // Below the sample store's sizes the ordinary allocator serves the next
    // loan; the pool does not hold the buffer idle, so the next loan of the
    // size is a fresh, zero-filled one rather than the leftovers.
    ScratchPool pool;
    {
        ScratchRaster loan(pool, 37, 23);
        loan.raster().samples.assign(loan.raster().samples.size(), 3.0);
    }
    ScratchRaster next(pool, 37, 23);
    for (const double s : next.raster().samples) ASSERT_EQ(s, 0.0);
}

TEST(ScratchRaster, ALoanTakesRoomForItsOwnRasterOnly) {
    // Not for the largest working raster: a roll of small previews on many
    // workers would hold a large buffer per loan.
    ScratchPool pool;
    {
        ScratchRaster loan(pool, 700, 300);
        EXPECT_EQ(loan.raster().samples.capacity(), 700u * 300u);
    }
    ScratchRaster larger(pool, 700, 301);
    EXPECT_EQ(larger.raster().samples.capacity(), 700u * 301u);
}

TEST(ScratchRaster, ALoanGoesBackToThePoolItCameFrom) {
    // Moves included: a loan assigned over another takes its pool along, and
    // the one it replaces goes back to its own.
    ScratchPool first;
    ScratchPool second;
    const double* from_first = nullptr;
    const double* from_second = nullptr;
    {
        ScratchRaster a(first, 433, 311);
        ScratchRaster b(second, 433, 311);
        from_first = a.raster().samples.data();
        from_second = b.raster().samples.data();
        b = std::move(a);
    }
    const ScratchRaster again_first(first, 433, 311);
    EXPECT_EQ(again_first.raster().samples.data(), from_first);
    const ScratchRaster again_second(second, 433, 311);
    EXPECT_EQ(again_second.raster().samples.data(), from_second);
}

#ifdef KESTRINE_ADDRESS_SANITIZER
// Reads the sample just past the raster's end.
double read_past_end(const LumaRaster& r) {
    const volatile double* past = r.samples.data() + r.samples.size();
    return *past;
}

TEST(ScratchRasterDeathTest, AReadPastARotatedRastersEndIsReported) {
    // Small rasters come from the ordinary allocator, larger ones from the
    // sample store, loans from buffers that served larger rasters before:
    // in each, the sample past the end is not the raster's.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        bool loaned;
    };
    for (const Case c : {Case{90, 60, false}, Case{600, 400, false}, Case{90, 60, true}, Case{600, 400, true}}) {
        LumaRaster source;
        source.width = c.width;
        source.height = c.height;
        source.samples.assign(c.width * c.height, 0.5);
        if (!c.loaned) {
            const LumaRaster rotated = rotate_raster(source, 1.5, 0.0);
            EXPECT_DEATH(read_past_end(rotated), "AddressSanitizer") << c.width;
            continue;
        }
        ScratchPool pool;
        { ScratchRaster larger(pool, c.width + 1, c.height); }
        ScratchRaster loan(pool, c.width, c.height);
        rotate_raster_into(source, 1.5, 0.0, loan.raster());
        EXPECT_DEATH(read_past_end(loan.raster()), "AddressSanitizer") << c.width;
    }
}
#endif

TEST(ScratchRaster, LoansHeldAtOnceNeverShareStorage) {
    ScratchPool pool;
    ScratchRaster a(pool, 430, 320);
    ScratchRaster b(pool, 430, 320);
    EXPECT_NE(a.raster().samples.data(), b.raster().samples.data());
    {
        ScratchRaster c(pool, 430, 320);
        EXPECT_NE(c.raster().samples.data(), a.raster().samples.data());
        EXPECT_NE(c.raster().samples.data(), b.raster().samples.data());
    }
    // Moving a loan keeps the raster where it is (search caches point into
    // it) and leaves the source empty.
    LumaRaster* where = &a.raster();
    ScratchRaster moved = std::move(a);
    EXPECT_FALSE(a.holds());
    EXPECT_EQ(&moved.raster(), where);
    // Assigning over a loan gives the old one back first.
    const double* old_b = b.raster().samples.data();
    b = std::move(moved);
    EXPECT_EQ(&b.raster(), where);
    ScratchRaster next1(pool, 430, 320);
    ScratchRaster next2(pool, 430, 320);
    EXPECT_TRUE(next1.raster().samples.data() == old_b || next2.raster().samples.data() == old_b);
}

}  // namespace
}  // namespace kestrine
