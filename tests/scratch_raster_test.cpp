#include "scratch_raster.hpp"

#include <gtest/gtest.h>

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
    // them too. (Sizes no other test uses, as other tests may leave their
    // buffers in the pool of the same process.)
    const double* first = nullptr;
    {
        ScratchRaster loan(123, 79);
        first = loan.raster().samples.data();
    }
    {
        ScratchRaster again(123, 79);
        EXPECT_EQ(again.raster().samples.data(), first);
    }
    ScratchRaster smaller(122, 79);
    EXPECT_EQ(smaller.raster().samples.data(), first);
    EXPECT_EQ(smaller.raster().samples.size(), 122u * 79u);
}

TEST(ScratchRaster, LoansHeldAtOnceNeverShareStorage) {
    ScratchRaster a(30, 20);
    ScratchRaster b(30, 20);
    EXPECT_NE(a.raster().samples.data(), b.raster().samples.data());
    {
        ScratchRaster c(30, 20);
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
    ScratchRaster next1(30, 20);
    ScratchRaster next2(30, 20);
    EXPECT_TRUE(next1.raster().samples.data() == old_b || next2.raster().samples.data() == old_b);
}

}  // namespace
}  // namespace kestrine
