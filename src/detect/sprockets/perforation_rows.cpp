#include "detect/sprockets/perforation_rows.hpp"

#include "detect/io/view_samplers.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace kestrine {

namespace {


std::uint64_t add_capped(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Side row r as an image row. The callers keep r below H, so the bottom
// side's subtraction never wraps.
std::uint64_t image_row(const RotatedView& view, PerforationSide side, std::uint64_t r) {
    return side == PerforationSide::kTop ? r : view.height() - 1 - r;
}

std::uint64_t run_centre(const BrightRun& run) { return run.start + run.length / 2; }

bool within(std::uint64_t a, std::uint64_t b, double tolerance) {
    return std::fabs(static_cast<double>(a) - static_cast<double>(b)) < tolerance;
}

// The fixed quantities of one search: the box's columns in the view, its
// width w, the hole pitch P = w / 12 expected of a square frame's row, and
// the clearance c4 added past the last hole row.
class RowSearch {
public:
    RowSearch(const RotatedView& view, std::uint64_t left, std::uint64_t right)
        : view_(view),
          left_(left),
          w_(right - left),
          pitch_(static_cast<double>(w_) / 12.0),
          clearance_(std::max<std::uint64_t>(4, (w_ + 134) / 135)),
          runs_(bright_mask_row(view, left, right)) {}

    // The inset of the side's hole row, when the strip around the box edge
    // at `dist` rows from the border holds one.
    std::optional<std::uint64_t> scan_side(PerforationSide side, std::uint64_t dist) const {
        const std::uint64_t height = view_.height();
        const std::uint64_t first = sub_sat(dist, w_ / 30);
        const std::uint64_t end = std::min(add_capped(dist, w_ / 13), height);
        if (first >= end) return std::nullopt;

        // A hole row starts tracking; the rounded ends of the holes, which
        // show as narrower runs over the same columns, carry it on so that
        // the clearance is measured from the holes' true end.
        const std::uint64_t min_tail = std::max<std::uint64_t>(2, w_ / 160);
        const std::uint64_t max_tail = w_ / 16;
        std::vector<BrightRun> tracked;
        std::uint64_t hole_rows = 0;
        std::uint64_t last = 0;
        for (std::uint64_t r = first; r < end; ++r) {
            std::vector<BrightRun> runs = row_runs(side, r);
            if (runs.size() >= 2 && evenly_spaced_holes(runs) > 7) {
                ++hole_rows;
                tracked = std::move(runs);
                last = r;
            } else if (!tracked.empty()) {
                std::vector<BrightRun> kept;
                for (const BrightRun& run : runs) {
                    if (run.length < min_tail || run.length > max_tail) continue;
                    const bool overlaps =
                        std::any_of(tracked.begin(), tracked.end(), [&](const BrightRun& t) {
                            return t.start < run.start + run.length &&
                                   run.start < t.start + t.length;
                        });
                    if (overlaps) kept.push_back(run);
                }
                if (!kept.empty()) last = r;
                tracked = std::move(kept);
            }
        }
        if (hole_rows < 3 || !(last + 8 < height)) return std::nullopt;
        return last + clearance_ + step_extra(side, last);
    }

    // Completes a search that found the row on side `found` only (inset t)
    // when the box reaches almost to the other border: holes cut by that
    // border, lined up with the found row's holes, are the other row.
    std::optional<std::uint64_t> cut_row_inset(PerforationSide found, std::uint64_t t,
                                               PerforationSide other,
                                               std::uint64_t other_dist) const {
        if (!(other_dist <= w_ / 40 && t >= w_ / 30)) return std::nullopt;
        const std::uint64_t inside_row = sub_sat(t, w_ / 48 + clearance_);
        const std::vector<std::uint64_t> holes = centres(found, inside_row, 0.2, 0.7);
        if (holes.empty()) return std::nullopt;
        const std::vector<std::uint64_t> cut = centres(other, 0, 0.12, 0.65);
        const double tolerance = 0.13 * pitch_;
        const auto near_any = [&](std::uint64_t c, const std::vector<std::uint64_t>& list) {
            return std::any_of(list.begin(), list.end(),
                               [&](std::uint64_t d) { return within(c, d, tolerance); });
        };
        const auto lined_up = std::count_if(holes.begin(), holes.end(),
                                            [&](std::uint64_t c) { return near_any(c, cut); });
        if (lined_up <= 7) return std::nullopt;

        // The cut holes must end before the strip does; otherwise they are
        // more than a border artefact.
        const std::uint64_t depth_limit = w_ / 36;
        std::uint64_t reach = 0;
        for (std::uint64_t i = 1; i <= std::max<std::uint64_t>(1, depth_limit); ++i) {
            const std::vector<BrightRun> runs = row_runs(other, i);
            const bool cut_here = std::any_of(runs.begin(), runs.end(), [&](const BrightRun& run) {
                return run.length >= 2 && near_any(run_centre(run), holes);
            });
            if (cut_here) reach = i;
        }
        if (reach >= depth_limit) return std::nullopt;
        return clearance_ + std::max(other_dist, reach) + 2;
    }

private:
    std::vector<BrightRun> row_runs(PerforationSide side, std::uint64_t r) const {
        return runs_(side == PerforationSide::kBottom, r);
    }

    // The pairs of neighbouring runs that look like consecutive holes: one
    // pitch apart (within 13 %) with the earlier run a hole's length.
    std::uint64_t evenly_spaced_holes(const std::vector<BrightRun>& runs) const {
        std::uint64_t good = 0;
        for (std::size_t i = 1; i < runs.size(); ++i) {
            const double spacing =
                static_cast<double>(runs[i].start - runs[i - 1].start) / pitch_ - 1.0;
            const double size = static_cast<double>(runs[i - 1].length) / pitch_;
            if (std::fabs(spacing) < 0.13 && size >= 0.2 && size < 0.7) ++good;
        }
        return good;
    }

    // 4 more rows of clearance when, under some hole of the row two rows
    // before the last, the film shows the bright edge and moderate step that
    // the holes leave just past their row.
    std::uint64_t step_extra(PerforationSide side, std::uint64_t last) const {
        const std::uint64_t k = w_ / 40;
        for (const BrightRun& run : row_runs(side, sub_sat(last, 2))) {
            if (run.length < w_ / 80 || run.length > w_ / 16) continue;
            const std::uint64_t c = run_centre(run);
            if (c < k || c + k >= w_) continue;
            std::uint64_t count = 0;
            for (std::uint64_t x = c - k; x <= c + k; ++x) {
                if (count_perforation_step(view_, left_, side, last, x)) ++count;
            }
            if (4 * count >= 6 * k + 3) return 4;
        }
        return 0;
    }

    // Centres of the runs of a side row whose length lies in
    // [lo, hi) pitches.
    std::vector<std::uint64_t> centres(PerforationSide side, std::uint64_t r, double lo,
                                       double hi) const {
        std::vector<std::uint64_t> out;
        for (const BrightRun& run : row_runs(side, r)) {
            const double size = static_cast<double>(run.length) / pitch_;
            if (size >= lo && size < hi) out.push_back(run_centre(run));
        }
        return out;
    }

    const RotatedView& view_;
    std::uint64_t left_;
    std::uint64_t w_;
    double pitch_;
    std::uint64_t clearance_;
    BrightMaskRow runs_;
};

void set_side(PerforationRows& rows, PerforationSide side, std::optional<std::uint64_t> inset) {
    if (!inset) return;
    if (side == PerforationSide::kTop) {
        rows.top_found = true;
        rows.top_inset = *inset;
    } else {
        rows.bottom_found = true;
        rows.bottom_inset = *inset;
    }
}

}  // namespace

bool count_perforation_step(const RotatedView& view, std::uint64_t left, PerforationSide side,
                            std::uint64_t a, std::uint64_t x) {
    const std::uint64_t column = left + x;
    const double edge = view.sample(column, image_row(view, side, a + 2));
    const double level = view.sample(column, image_row(view, side, a + 7));
    const double next = view.sample(column, image_row(view, side, a + 8));
    const double step = edge - level;
    return edge > 0.5 && step > 0.085 && step < 0.27 && std::fabs(next - level) < 0.045;
}

PerforationRows find_perforation_rows(const LumaRaster& raster, const FrameCandidate& box) {
    // An inverted box has no width or height and fails the gate.
    const std::uint64_t w = sub_sat(box.right, box.left);
    const std::uint64_t h = sub_sat(box.bottom, box.top);
    const std::uint64_t diff = h > w ? h - w : w - h;
    // 100 |h - w| <= 4 h, written without the products that could overflow.
    if (w < 180 || diff > h / 25) return {};

    const RotatedView view(raster, box.angle);
    const RowSearch search(view, box.left, box.right);
    const std::uint64_t top_dist = box.top;
    const std::uint64_t bottom_dist = sub_sat(raster.height, box.bottom);
    const std::optional<std::uint64_t> top = search.scan_side(PerforationSide::kTop, top_dist);
    const std::optional<std::uint64_t> bottom =
        search.scan_side(PerforationSide::kBottom, bottom_dist);

    PerforationRows rows;
    set_side(rows, PerforationSide::kTop, top);
    set_side(rows, PerforationSide::kBottom, bottom);
    if (top.has_value() == bottom.has_value()) return rows;
    if (top) {
        set_side(rows, PerforationSide::kBottom,
                 search.cut_row_inset(PerforationSide::kTop, *top, PerforationSide::kBottom,
                                      bottom_dist));
    } else {
        set_side(rows, PerforationSide::kTop,
                 search.cut_row_inset(PerforationSide::kBottom, *bottom, PerforationSide::kTop,
                                      top_dist));
    }
    return rows;
}

}  // namespace kestrine
