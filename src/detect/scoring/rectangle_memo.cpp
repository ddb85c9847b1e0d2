/*
 * Keeps packed rectangles in a linearly probed hash table whose marks lead by index to entries in
 * a separate vector. mark_of finds or inserts a key and may grow the table first; find only looks.
 * Doubling moves the slots but not the entries, so an entry index outlives a mark pointer.
 */
#include "detect/scoring/rectangle_memo.hpp"

#include "fault.hpp"

#include <limits>
#include <string>
#include <utility>

namespace kestrine {

namespace {

// Room for the rectangles of a few formats' first passes before the first
// doubling.
constexpr unsigned kInitialBits = 11;

}  // namespace

std::size_t RectangleMemo::home_of(std::uint64_t key) const {
    // Packed rectangles differ mostly in their low bits within each 16-bit
    // field; the multiplication spreads them all into the top bits.
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15u) >> shift_);
}

void RectangleMemo::grow() {
    // Once the table exists, 64 - shift_ is its current exponent: a shift of 53 means 2048 slots,
    // so the next size has 12 bits, 4096 slots.
    const unsigned bits = slots_.empty() ? kInitialBits : 64 - shift_ + 1;
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::size_t{1} << bits));
    shift_ = 64 - bits;
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
        if (!s.used) continue;
        // Needs the new shift_. Keys are distinct, so the first free slot is taken without
        // comparing.
        std::size_t i = home_of(s.key);
        while (slots_[i].used) i = (i + 1) & mask;
        slots_[i] = s;
    }
}

RectangleMemo::Lookup RectangleMemo::mark_of(std::uint64_t packed) {
    // Growing before the probe keeps the returned pointer in the final table and guarantees a free
    // slot to end the loop. At 1024 of 2048 used, 2 x 1025 exceeds 2048, so even a known key
    // doubles it.
    if (2 * (used_ + 1) > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = home_of(packed);
    while (slots_[i].used) {
        if (slots_[i].key == packed) return {&slots_[i].mark, false};
        i = (i + 1) & mask;
    }
    slots_[i].used = true;
    slots_[i].key = packed;
    slots_[i].mark = RectangleMark{};
    ++used_;
    return {&slots_[i].mark, true};
}

const RectangleMark* RectangleMemo::find(std::uint64_t packed) const {
    // Until the first insert shift_ is 64, which is no valid shift of a 64-bit key.
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home_of(packed); slots_[i].used; i = (i + 1) & mask) {
        if (slots_[i].key == packed) return &slots_[i].mark;
    }
    return nullptr;
}

std::uint32_t RectangleMemo::add_entry(const RectangleMemoEntry& entry) {
    if (entries_.size() > std::numeric_limits<std::uint32_t>::max()) [[unlikely]] {
        fault("rectangle memo holds more entries than a 32-bit index reaches");
    }
    // May reallocate: references obtained from entry() end here, indices do not.
    entries_.push_back(entry);
    return static_cast<std::uint32_t>(entries_.size() - 1);
}

RectangleMemoEntry& RectangleMemo::entry(std::uint32_t index) {
    if (index >= entries_.size()) [[unlikely]] {
        fault("index out of bounds: the len is " + std::to_string(entries_.size()) +
              " but the index is " + std::to_string(index));
    }
    return entries_[index];
}

}  // namespace kestrine
