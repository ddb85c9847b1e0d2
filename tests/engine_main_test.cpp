#include "engine_main.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrine {
namespace {

TEST(PreviewCount, ParsesLikeAnUnsignedDecimal) {
    struct Case {
        std::string text;
        std::uint64_t value;  // when `error` is empty
        std::string error;
    };
    const std::string digit = "invalid digit found in string";
    const std::string large = "number too large to fit in target type";
    const Case cases[] = {
        {"7", 7, ""},
        {"+7", 7, ""},
        {"0", 0, ""},
        {"18446744073709551615", UINT64_MAX, ""},
        {"00000000000000000000018446744073709551615", UINT64_MAX, ""},
        {"", 0, "cannot parse integer from empty string"},
        {"+", 0, digit},
        {"-", 0, digit},
        {"-0", 0, digit},
        {"++7", 0, digit},
        {" 7", 0, digit},
        {"7 ", 0, digit},
        {"0x1F", 0, digit},
        {"\xd9\xa3", 0, digit},  // a non-ASCII digit
        {"18446744073709551616", 0, large},
        // Read from the left: whichever offence comes first is reported.
        {"99999999999999999999x", 0, large},
        {"1x99999999999999999999", 0, digit},
    };
    for (const auto& c : cases) {
        Expected<std::uint64_t> n = parse_preview_count(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(n) << c.text << ": " << n.error().message;
            EXPECT_EQ(*n, c.value) << c.text;
        } else {
            ASSERT_FALSE(n) << c.text;
            EXPECT_EQ(n.error().message, c.error) << c.text;
            EXPECT_TRUE(n.error().causes.empty()) << c.text;
        }
    }
}

TEST(CommandLine, FollowModeTakesTheCount) {
    const char* const follow[] = {"kestrine-engine", "m.json", "--follow", "+7", "extra"};
    Expected<CommandLine> line = parse_command_line(follow);
    ASSERT_TRUE(line) << line.error().message;
    EXPECT_EQ(line->manifest_path, "m.json");
    EXPECT_EQ(line->follow_count, 7u);

    const char* const plain[] = {"kestrine-engine", "m.json", "--Follow", "x"};
    Expected<CommandLine> plain_line = parse_command_line(plain);
    ASSERT_TRUE(plain_line) << plain_line.error().message;
    EXPECT_FALSE(plain_line->follow_count);
}

TEST(PreviewTimeoutExit, OnlyTheIdleWaitBecomesStatus75) {
    testing::internal::CaptureStderr();
    Expected<int> idle = preview_timeout_exit(publisher_idle_error());
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, 75);
    EXPECT_EQ(err, "timed out waiting for previews\n");

    // Recognised by its kind, not by its text.
    testing::internal::CaptureStderr();
    Expected<int> other = preview_timeout_exit(Error::make("timed out waiting for previews"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message, "timed out waiting for previews");
}

}  // namespace
}  // namespace kestrine
