/*
 * Predicts the opposite edge one frame height from the seed and scores every column within reach
 * of it over 64 rows. Each row first has to show the seed's brightness just outside the edge; only
 * then do its contrast with the columns further out and further in, and the step at the edge,
 * count. A column needs enough such rows to qualify, and the best score wins.
 */
#include "detect/squares/gap_refine.hpp"

#include "detect/squares/edge_points_line.hpp"
#include "detect/squares/gap_sampling.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrine {

std::optional<GapLine> refine_gap_column(double h, double shear, const LumaRaster& raster,
                                         const GapLine& seed, int direction) {
    if (!(seed.score > 0.45)) return std::nullopt;
    const ColumnReader v(raster);
    const auto width = static_cast<std::int64_t>(v.width());
    const std::uint64_t height = v.height();
    const std::int64_t dir = direction < 0 ? -1 : 1;

    const std::int64_t predicted =
        static_cast<std::int64_t>(seed.x) - dir * round_to<std::int64_t>(h);
    const auto reach = saturate_cast<std::int64_t>(0.022 * h);
    const std::int64_t margin = width / 20;
    // If the prediction falls too near a border, lo exceeds hi, the loop does not run and no line
    // is returned.
    const std::int64_t lo = std::max(predicted - reach, margin);
    const std::int64_t hi = std::min(predicted + reach, width - margin);

    // The seed's own edge gives the tilt to follow; its fit is averaged with
    // the borders' shear, which alone stands in when the seed has no fit.
    const EdgePointsLine fit = fit_edge_points_line(raster, seed.x, -static_cast<double>(dir));
    const double fitted = fit.status != EdgeFitStatus::kNone ? fit.slope : shear;
    const double slope = (fitted + shear) / 2.0;
    constexpr std::size_t kRows = 64;
    std::array<std::uint64_t, kRows> rows{};
    std::array<std::int64_t, kRows> shifts{};
    const double half_height = static_cast<double>(height) / 2.0;
    for (std::size_t k = 0; k < kRows; ++k) {
        // The rows run from a tenth of the height to 71 eightieths of it: 80, 90 and so on to 710
        // for 800 rows.
        rows[k] = (8 + k) * height / 80;
        shifts[k] = round_to<std::int64_t>((static_cast<double>(rows[k]) - half_height) * slope);
    }

    std::optional<GapLine> best;
    for (std::int64_t x = lo; x <= hi; ++x) {
        std::uint64_t on_band = 0;
        std::uint64_t bright = 0;
        std::uint64_t deep = 0;
        double step_sum = 0.0;
        double band_sum = 0.0;
        double all_sum = 0.0;
        for (std::size_t k = 0; k < kRows; ++k) {
            const std::int64_t col = x + shifts[k];
            // Multiplying by dir makes negative offsets point outside and positive ones inside,
            // whichever side is sought.
            const auto at = [&](std::int64_t offset) { return v(col + offset * dir, rows[k]); };
            // The band just outside the edge, one or two columns out.
            const double m = std::max(at(-1), at(-2));
            // Summed before the brightness test, so all_sum covers all 64 rows while band_sum
            // covers only those on the band.
            all_sum += m;
            if (!(std::fabs(m - seed.level) <= 0.085)) continue;
            ++on_band;
            band_sum += m;
            // A narrow band: darker again 7 columns out, and darker 2 columns in.
            if (m - at(-7) > 0.035) ++bright;
            if (m - at(2) > 0.021) ++deep;
            step_sum += std::clamp((at(-1) - at(0)) / 0.04, -1.0, 1.0);
        }
        // Either the mean over all rows is near the seed's level, or at least 48 rows are on the
        // band and their own mean is nearer still. Testing on_band first also prevents a division
        // by zero.
        const bool level_matches =
            std::fabs(all_sum / static_cast<double>(kRows) - seed.level) <= 0.055 ||
            (on_band >= 48 &&
             std::fabs(band_sum / static_cast<double>(on_band) - seed.level) <= 0.025);
        if (on_band < 42 || bright < 16 || deep < 16 || !level_matches) continue;
        // Each of the four terms is at most 64, so 256 scales the score to at most 1. Sums of 40,
        // 60, 50 and 42 give 192 / 256 = 0.75.
        const double score = (step_sum + static_cast<double>(on_band) +
                              static_cast<double>(bright) + static_cast<double>(deep)) /
                             256.0;
        // On equal scores the smaller x stays.
        if (!best || score > best->score) {
            best = GapLine{static_cast<std::uint64_t>(x), seed.level, score};
        }
    }
    return best;
}

}  // namespace kestrine
