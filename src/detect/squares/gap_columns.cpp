/*
 * Looks for steps too faint for single rows to show, by averaging windows of w columns over about
 * four fifths of the rows. The shear-shifted samples are read once into a table; a mean profile of
 * its columns rejects most candidates cheaply, and the rest get row-by-row statistics. Edges that
 * pass are sorted by their t and thinned from the strongest down. All thresholds on brightness
 * work at 255 times the raster's scale, and only the reported level is divided back.
 */
#include "detect/squares/gap_columns.hpp"

#include "detect/squares/gap_sampling.hpp"
#include "numeric.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrine {

namespace {

// The rows' samples (at 255 times their value) of the columns the windows
// can reach, side columns first to first + count - 1.
class SampleTable {
public:
    SampleTable(const SideReader& v, const ShearShift& shift, std::uint64_t y0, std::uint64_t n,
                std::int64_t first, std::int64_t count)
        : first_(first), count_(count), values_(n * static_cast<std::uint64_t>(count)) {
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t y = y0 + i;
            const std::int64_t s = shift(y);
            for (std::int64_t j = 0; j < count; ++j) {
                values_[i * static_cast<std::uint64_t>(count) + static_cast<std::uint64_t>(j)] =
                    v(first + j, s, y) * 255.0;
            }
        }
    }

    // The row counts from y0, not from the raster's top. The column is a side column and may be
    // negative near the border; subtracting first_ turns it into an index, so callers must stay
    // within the range the table was built for.
    double at(std::uint64_t row, std::int64_t column) const {
        return values_[row * static_cast<std::uint64_t>(count_) +
                       static_cast<std::uint64_t>(column - first_)];
    }

private:
    std::int64_t first_;
    std::int64_t count_;
    std::vector<double> values_;
};

}  // namespace

std::vector<GapLine> find_gap_columns(double shear, const LumaRaster& raster, GapSide side) {
    const SideReader v(raster, side);
    const std::uint64_t width = v.width();
    const std::uint64_t height = v.height();
    const auto w = round_to<std::int64_t>(static_cast<double>(height) / 136.0);
    const auto c_begin = static_cast<std::int64_t>(width / 20);
    const auto c_end = static_cast<std::int64_t>(36 * width / 100);
    // Below 68 rows the windows are empty and no step can be measured.
    if (w <= 0 || c_begin >= c_end) return {};

    const std::uint64_t y0 = height / 10;
    const std::uint64_t n = height - 2 * (height / 10);
    const double nn = static_cast<double>(n);
    // The windows of the edges c_begin .. c_end - 1 reach the columns
    // c_begin - 2w .. c_end + 2w - 2.
    const std::int64_t first = c_begin - 2 * w;
    // With a width of 1000 and w = 5 the edges run from 50 to 359, so first is 40 and the 329
    // columns end at 368, the last one the window I2 of edge 359 needs.
    const std::int64_t columns = c_end - c_begin + 4 * w - 1;
    const SampleTable table(v, ShearShift(shear, height), y0, n, first, columns);

    // The mean of a window over this profile equals the mean of its row means, so a column can be
    // judged below without going through its rows.
    std::vector<double> profile(static_cast<std::size_t>(columns));
    for (std::size_t j = 0; j < profile.size(); ++j) {
        double sum = 0.0;
        const auto column = first + static_cast<std::int64_t>(j);
        for (std::uint64_t i = 0; i < n; ++i) sum += table.at(i, column);
        profile[j] = sum / nn;
    }
    const double wd = static_cast<double>(w);
    const auto profile_mean = [&](std::int64_t from) {
        double sum = 0.0;
        for (std::int64_t k = 0; k < w; ++k) {
            sum += profile[static_cast<std::size_t>(from + k - first)];
        }
        return sum / wd;
    };
    const auto row_mean = [&](std::uint64_t i, std::int64_t from) {
        double sum = 0.0;
        for (std::int64_t k = 0; k < w; ++k) sum += table.at(i, from + k);
        return sum / wd;
    };

    std::vector<GapLine> found;
    std::vector<double> near(n);
    std::vector<double> levels(n);
    for (std::int64_t c = c_begin; c < c_end; ++c) {
        // Windows outside (O2 farther, O1 next to the edge) and inside (I1
        // next to the edge, I2 farther).
        const std::int64_t o2 = c - 2 * w;
        const std::int64_t o1 = c - w;
        const std::int64_t i1 = c;
        const std::int64_t i2 = c + w;
        const double step = profile_mean(o1) - profile_mean(i1);
        // Steps of 1.8 or more are left out as well, so only faint ones go on. The negated test
        // also drops a column whose means are NaN.
        if (!(step >= 0.14 && step < 1.8 && profile_mean(o2) >= 120.0)) continue;

        double near_sum = 0.0;
        double far_sum = 0.0;
        double combined_sum = 0.0;
        double level_sum = 0.0;
        std::array<double, 4> quarter_sum{};
        std::array<std::uint64_t, 4> quarter_count{};
        for (std::uint64_t i = 0; i < n; ++i) {
            const double inner = row_mean(i, o1) - row_mean(i, i1);
            const double outer = row_mean(i, o2) - row_mean(i, i2);
            // The clamp bounds what one row can add, so a few rows with extreme differences cannot
            // carry the mean alone.
            near[i] = std::clamp(inner, -3.0, 3.0);
            levels[i] = row_mean(i, o2);
            near_sum += near[i];
            far_sum += std::clamp(outer, -3.0, 3.0);
            // A steady ramp cancels here. If brightness falls by 0.1 per column and w is 5, inner
            // is 0.5 and outer, whose windows lie three times as far apart, is 1.5: 0.75 - 0.75 =
            // 0. A clean step of 0.5 gives 0.5 for both and stays 0.5.
            combined_sum += std::clamp(1.5 * inner - 0.5 * outer, -2.0, 2.0);
            level_sum += levels[i];
            // With w above 0 there are at least 56 rows, so every quarter receives some and the
            // division by its count below is never by zero.
            const std::uint64_t q = i * 4 / n;
            quarter_sum[q] += near[i];
            ++quarter_count[q];
        }
        const double near_mean = near_sum / nn;
        const double level_mean = level_sum / nn;
        double near_var = 0.0;
        double level_var = 0.0;
        for (std::uint64_t i = 0; i < n; ++i) {
            near_var += (near[i] - near_mean) * (near[i] - near_mean);
            level_var += (levels[i] - level_mean) * (levels[i] - level_mean);
        }
        near_var /= nn;
        level_var /= nn;
        // The variance floor is 0.65 squared; without it a nearly noiseless column would get an
        // enormous t. With 544 rows, a mean step of 0.2 and a variance under the floor, t is 0.2 *
        // 23.3 / 0.65, about 7.2.
        const double t = near_mean * std::sqrt(nn) / std::sqrt(std::max(near_var, 0.4225));

        // The step must hold along the whole edge, not in one stretch of it.
        bool quarters_hold = true;
        int quarters_up = 0;
        for (std::size_t q = 0; q < 4; ++q) {
            const double mean = quarter_sum[q] / static_cast<double>(quarter_count[q]);
            // One quarter may be flat, between -0.04 and 0.06, but none may step the other way by
            // more than 0.04.
            if (!(mean >= -0.04)) quarters_hold = false;
            if (mean > 0.06) ++quarters_up;
        }
        // The sums are held against shares of the row count. The limit 4.84 is 2.2 squared: the
        // outer window's brightness may vary down the rows by a standard deviation of at most 2.2
        // levels.
        if (near_mean >= 0.145 && combined_sum >= 0.14 * nn && far_sum >= -0.1 * nn && t >= 3.65 &&
            level_var <= 4.84 && quarters_hold && quarters_up >= 3) {
            found.push_back({v.edge_x(c), level_mean / 255.0, t});
        }
    }

    // Taking the strongest first lets the loop below drop a weaker neighbour rather than the other
    // way round. Equal scores keep the scan's order, nearer the border first.
    std::stable_sort(found.begin(), found.end(),
                     [](const GapLine& a, const GapLine& b) { return a.score > b.score; });
    std::vector<GapLine> lines;
    const auto spacing = static_cast<std::uint64_t>(2 * w);
    for (const GapLine& line : found) {
        const bool near_listed = std::any_of(lines.begin(), lines.end(), [&](const GapLine& l) {
            return (l.x > line.x ? l.x - line.x : line.x - l.x) <= spacing;
        });
        if (!near_listed) lines.push_back(line);
    }
    return lines;
}

}  // namespace kestrine
