// The one numeric unit of the engine: rounding, saturating conversions, the
// IEEE total order and angle conversion. Every real-to-integer conversion in
// the engine goes through here; a plain cast of an out-of-range double is
// undefined behaviour in C++.
#pragma once

#include <bit>
#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kestrine {

// Rounds half away from zero: truncate(v + copysign(0.49999999999999994, v)).
// Exact for every double (0.49999999999999997 would round 0.49999999999999994
// up); keeps not-a-number and infinities.
inline double round_half_away(double v) {
    return std::trunc(v + std::copysign(0.49999999999999994, v));
}

// Rounds halves to even (only where a measurement names that rule).
inline double round_half_even(double v) { return std::nearbyint(v); }

// Truncates toward zero and saturates into Int: not-a-number gives 0, values
// beyond the range give its nearest end (so a negative value gives 0 for an
// unsigned type).
template <class Int>
inline Int saturate_cast(double v) {
    static_assert(std::is_integral_v<Int>);
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // 2^bits (or 2^(bits-1)) is exactly representable; every double below it
    // truncates into range.
    constexpr double hi_excl = std::is_signed_v<Int>
                                   ? -lo
                                   : 2.0 * static_cast<double>(Int(1) << (sizeof(Int) * 8 - 1));
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi_excl) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

inline std::uint64_t to_u64_sat(double v) { return saturate_cast<std::uint64_t>(v); }
inline std::int64_t to_i64_sat(double v) { return saturate_cast<std::int64_t>(v); }

// Rounds half away from zero, then saturates into Int.
template <class Int>
inline Int round_to(double v) {
    return saturate_cast<Int>(round_half_away(v));
}

// A float-to-pixel conversion: rounds half away from zero, saturates (negative
// gives 0) and clamps to [0, limit].
inline std::uint64_t round_to_pixel(double v, std::uint64_t limit) {
    std::uint64_t p = round_to<std::uint64_t>(v);
    return p > limit ? limit : p;
}

// Unsigned pixel arithmetic that stops at 0 and at the largest value instead
// of wrapping around: an inverted box measures 0, an absurd inset no more
// than the whole range.
inline std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

inline std::uint64_t sub_sat(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

inline std::uint64_t mul_sat(std::uint64_t a, std::uint64_t k) {
    return k != 0 && a > std::numeric_limits<std::uint64_t>::max() / k
               ? std::numeric_limits<std::uint64_t>::max()
               : a * k;
}

inline double deg_to_rad(double degrees) { return degrees * 0.017453292519943295; }

// Key whose integer order is the IEEE 754 total order of the doubles:
// -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
inline std::int64_t total_order_key(double x) {
    std::int64_t i = std::bit_cast<std::int64_t>(x);
    return i ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(i >> 63) >> 1);
}

inline std::strong_ordering total_cmp(double a, double b) {
    return total_order_key(a) <=> total_order_key(b);
}

inline bool total_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Comparator object for sorting and selection under the total order.
struct TotalLess {
    bool operator()(double a, double b) const { return total_less(a, b); }
};

// Rounds a reported number to k decimals (4 or 6): one multiplication, the
// half-away rounding, one division. Keeps the sign of a value that rounds to
// zero, and not-a-number and infinities unchanged.
inline double round_decimals(double x, int k) {
    const double m = k == 4 ? 10000.0 : 1000000.0;
    return round_half_away(x * m) / m;
}

}  // namespace kestrine
