// The rotation angles the multi-format detector searches. A coarse sweep
// covers whole degrees out to the largest rotation allowed (at most 12),
// and the rotation limit itself; a fine sweep then looks a degree either
// side of each format's best coarse angle in quarter-degree steps. Formats
// whose fine angles are bit-identical share one evaluation, so the raster is
// rotated and profiled once for all of them.
#pragma once

#include "detect/detection/format_sweep.hpp"

#include <cstddef>
#include <vector>

namespace kestrine {

// min(|max_angle|, 12); 0 for a max_angle that is not a number.
double sweep_limit(double max_angle);

// [0] when limit < 0.125; else 0, then -i and +i for i = 1 .. floor(limit),
// then -limit and +limit when limit is not whole.
std::vector<double> coarse_angles(double limit);

// Whether the fine sweep runs at all: limits below 0.25 leave no room for a
// quarter-degree step.
bool fine_sweep_runs(double limit);

// lo, lo + 0.25, ..., lo + 0.25 x steps around the best angle `centre`,
// with lo = max(-limit, centre - 1), hi = min(limit, centre + 1) and steps
// = (hi - lo) x 4 rounded. The last angle may overshoot hi by up to 0.125.
std::vector<double> fine_angles(double centre, double limit);

// One evaluation of the fine sweep: an angle and the formats (indices)
// searched there together.
struct FineAngleItem {
    double angle = 0.0;
    std::vector<std::size_t> formats;
};

// The items for every format's fine list, in format order and list order;
// angles whose rounded value the format's sweep already holds are left out.
std::vector<FineAngleItem> fine_angle_items(const std::vector<FormatSweep>& sweeps,
                                            const std::vector<std::vector<double>>& fine_lists);

// Records the fine results (results[i] belongs to items[i], one per listed
// format in its order) into the sweeps, per format in order and per fine
// angle in list order, skipping angles the format already holds.
void merge_fine_results(std::vector<FormatSweep>& sweeps,
                        const std::vector<std::vector<double>>& fine_lists,
                        const std::vector<FineAngleItem>& items,
                        const std::vector<std::vector<FormatResult>>& results);

}  // namespace kestrine
