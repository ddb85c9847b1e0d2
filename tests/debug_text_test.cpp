/*
 * Pins the exact text that the debug formatters give for numbers, records, lists and optionals.
 * Comparing strings rather than values also tells -0.0 from 0.0.
 */
#include "debug_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrine {
namespace {

TEST(DebugReal, ShortestRoundTripWithPointZeroAndExponentBelowOneTenThousandth) {
    struct Case { double in; const char* out; };
    // The pairs around each switch fix the limits: 1e-4 is written out and 9.5e-5 takes an
    // exponent, 1e15 is written out and 1e16 is not. Whole numbers gain ".0" only without an
    // exponent.
    const Case cases[] = {
        {40.0, "40.0"}, {41.5, "41.5"}, {0.0, "0.0"}, {-0.0, "-0.0"},
        {0.1, "0.1"}, {0.6666666666666666, "0.6666666666666666"},
        {1e-4, "0.0001"}, {9.5e-5, "9.5e-5"}, {1e-5, "1e-5"}, {1.5e-7, "1.5e-7"},
        {-2.5e-5, "-2.5e-5"}, {1e15, "1000000000000000.0"}, {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(debug_real(c.in), c.out) << c.out;
}

TEST(FixedReal, RoundsTheExactBinaryValueTiesToEven) {
    struct Case { double in; int decimals; const char* out; };
    // 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit: 0.12
    // and 0.38. A negative value rounded to zero keeps its sign.
    const Case cases[] = {
        {0.9, 3, "0.900"},       {0.7, 3, "0.700"},    {24.810475534114405, 2, "24.81"},
        {0.125, 2, "0.12"},      {0.375, 2, "0.38"},   {2.675, 2, "2.67"},  // 2.675 lies below
        {89.62095106822881, 1, "89.6"}, {-0.0, 2, "-0.00"}, {-0.01, 1, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "NaN"},
        {-std::numeric_limits<double>::infinity(), 1, "-inf"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed_real(c.in, c.decimals), c.out) << c.out;
}

TEST(DebugForms, RecordsListsAndOptionals) {
    // Without fields a record is its bare name, with no braces, whereas an empty list keeps its
    // brackets.
    EXPECT_EQ(DebugRecord("Empty").finish(), "Empty");
    EXPECT_EQ(DebugRecord("P").field("a", debug_u64(3)).field("b", debug_bool(false)).finish(),
              "P { a: 3, b: false }");
    EXPECT_EQ(DebugList().finish(), "[]");
    EXPECT_EQ(DebugList().item("1").item("2.5").finish(), "[1, 2.5]");
    EXPECT_EQ(debug_optional_real(std::nullopt), "None");
    EXPECT_EQ(debug_optional_real(0.5), "Some(0.5)");
    EXPECT_EQ(debug_optional_real(3.0), "Some(3.0)");
}

}  // namespace
}  // namespace kestrine
