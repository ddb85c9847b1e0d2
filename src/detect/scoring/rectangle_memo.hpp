// What the scoring of one search raster remembers per rectangle: everything
// about a rectangle that does not depend on the film format, so that the
// formats searched at one angle, and later searches at the same angle, never
// measure a rectangle twice. A rectangle is either marked as rejected by the
// cheap checks, or has an entry that only ever grows: a costly term once
// known stays known, and the mask-ring verdict is taken at most once.
//
// The map is open-addressed over one flat table, so remembering a new
// rectangle allocates only when the table doubles.
#pragma once

#include "detect/scoring/edge_support.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrine {

// Mask-ring verdicts of an entry.
enum : std::uint8_t {
    kRingAbsent = 0,
    kRingFound = 1,
    kRingUntested = 2,
};

struct RectangleMark {
    std::uint8_t scored = 0;  // 0: rejected by the cheap checks; 1: has an entry
    std::uint32_t entry = 0;  // index into the entries, when scored
};

struct RectangleMemoEntry {
    bool contrast_known = false;
    double inside_outside_contrast = 0.0;
    bool texture_known = false;
    double texture = 0.0;
    EdgeSupports supports{};  // left, right, top, bottom
    double edge_support = 0.0;
    double edge_continuity = 0.0;
    std::uint8_t ring = kRingUntested;
};

class RectangleMemo {
public:
    struct Lookup {
        RectangleMark* mark;  // valid until the next call of mark_of
        bool inserted;        // the rectangle was new and is now marked rejected
    };

    // The mark of the packed rectangle, inserted as rejected when absent.
    Lookup mark_of(std::uint64_t packed);
    // The mark of the packed rectangle, or null.
    const RectangleMark* find(std::uint64_t packed) const;
    // The number of rectangles marked.
    std::size_t size() const { return used_; }

    // Appends an entry and returns its index.
    std::uint32_t add_entry(const RectangleMemoEntry& entry);
    // Entries are only ever added, so an index from add_entry stays valid;
    // any other index is a broken caller (internal fault).
    RectangleMemoEntry& entry(std::uint32_t index);
    const std::vector<RectangleMemoEntry>& entries() const { return entries_; }

private:
    struct Slot {
        std::uint64_t key = 0;
        RectangleMark mark;
        bool used = false;
    };

    std::size_t home_of(std::uint64_t key) const;
    void grow();

    std::vector<Slot> slots_;  // a power of two in size, at most half used
    std::size_t used_ = 0;
    unsigned shift_ = 64;  // 64 - log2(slot count)
    std::vector<RectangleMemoEntry> entries_;
};

}  // namespace kestrine
