/*
 * Checks the memo that maps packed rectangles to marks, and through a mark's index to separately
 * stored entries. A packed key is first marked, then optionally scored by adding an entry and
 * saving its index in the mark, and later lookups must lead back to that same mark.
 */
#include "detect/scoring/rectangle_memo.hpp"

#include "detect/ranking/ranked_list.hpp"
#include "fault.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace kestrine {
namespace {

TEST(RectangleMemo, RemembersEveryMarkThroughGrowth) {
    RectangleMemo memo;
    std::map<std::uint64_t, std::uint32_t> expected;
    // Rectangles of a dense grid of lines, the all-zero one and ones that
    // differ only in their top field: neighbours in every field.
    std::uint32_t next = 0;
    // Every third key, starting with key 0, stays unscored and is recorded as UINT32_MAX. The mark
    // pointer is still written through after add_entry, so adding an entry must not move the
    // marks.
    auto add = [&](std::uint64_t packed) {
        const RectangleMemo::Lookup l = memo.mark_of(packed);
        ASSERT_TRUE(l.inserted) << packed;
        EXPECT_EQ(l.mark->scored, 0);
        if (next % 3 != 0) {
            l.mark->scored = 1;
            l.mark->entry = memo.add_entry(RectangleMemoEntry{});
            expected[packed] = l.mark->entry;
        } else {
            expected[packed] = UINT32_MAX;
        }
        ++next;
    };
    add(0);
    for (std::uint16_t b = 1; b < 200; ++b) add(pack_rect({0, 0, 0, b}));
    for (std::uint16_t l = 0; l < 40; ++l) {
        for (std::uint16_t r = 900; r < 940; ++r) add(pack_rect({l, 3, r, 700}));
    }
    EXPECT_EQ(memo.size(), expected.size());

    // Checked only after all 1800 keys are in, so marks made before any growth must have kept
    // their contents.
    for (const auto& [packed, entry] : expected) {
        const RectangleMark* mark = memo.find(packed);
        ASSERT_NE(mark, nullptr) << packed;
        EXPECT_EQ(mark->scored, entry == UINT32_MAX ? 0 : 1) << packed;
        if (entry != UINT32_MAX) {
            EXPECT_EQ(mark->entry, entry) << packed;
        }
        const RectangleMemo::Lookup again = memo.mark_of(packed);
        EXPECT_FALSE(again.inserted) << packed;
        EXPECT_EQ(again.mark, mark) << packed;
    }
    EXPECT_EQ(memo.size(), expected.size());
    EXPECT_EQ(memo.find(pack_rect({1, 2, 3, 4})), nullptr);
    // 0 is a real key, so an empty memo must not report it as present.
    EXPECT_EQ(RectangleMemo{}.find(0), nullptr);
}

TEST(RectangleMemo, EntryIndexOutsideTheEntriesIsAnInternalFault) {
    RectangleMemo memo;
    const std::uint32_t i = memo.add_entry(RectangleMemoEntry{});
    EXPECT_EQ(memo.entry(i).ring, kRingUntested);
    EXPECT_THROW(memo.entry(i + 1), InternalFault);
}

}  // namespace
}  // namespace kestrine
