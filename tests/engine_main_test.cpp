#include "engine_main.hpp"

#include "test_support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// A manifest may hold as much as the limit and not a byte more, whatever
// kind of file holds it: a regular file, which tells its size, or a pipe or
// device, which is read until it ends or passes the limit.
TEST(ManifestFile, HoldsUpToItsLimit) {
    test_support::ScratchDir dir("manifest-file");
    // Several reads long, so that the text grows while it is read.
    std::string text;
    for (std::size_t i = 0; text.size() < 300000; ++i) text += "{\"i\":" + std::to_string(i) + "}\n";
    const std::string file = dir.file("m.json");
    std::ofstream(file, std::ios::binary) << text;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string name;
        std::string path;
        std::size_t limit;
        bool whole;  // read whole, else refused
    };
    const Case cases[] = {
        {"a file at the limit", file, text.size(), true},
        {"a file one byte over it", file, text.size() - 1, false},
        {"a pipe at the limit", fifo, text.size(), true},
        {"a device without end", "/dev/zero", 100000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pipe's writer never waits for good, so that a reader that
        // never opens the pipe, or stops reading it, fails the case instead
        // of hanging the test: opened read-write the pipe needs no reader to
        // open, and the writing stops once the reader has returned (or, at
        // the latest, after a long while).
        std::atomic<bool> reader_returned{false};
        std::thread writer;
        if (c.path == fifo) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            writer = std::thread([&, fd] {
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                for (std::size_t done = 0; done < text.size() && !reader_returned &&
                                           std::chrono::steady_clock::now() < deadline;) {
                    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                    if (n > 0) {
                        done += static_cast<std::size_t>(n);
                    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                        break;
                    } else {
                        pollfd room{fd, POLLOUT, 0};
                        ::poll(&room, 1, 10);
                    }
                }
                ::close(fd);
            });
        }
        Expected<std::string> read = read_manifest_file(c.path, c.limit);
        reader_returned = true;
        if (writer.joinable()) writer.join();
        if (c.whole) {
            ASSERT_TRUE(read) << read.error().joined();
            EXPECT_EQ(*read, text);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, "failed to read manifest: " + c.path);
            EXPECT_EQ(read.error().causes, (std::vector<std::string>{
                                               "the manifest is longer than " + std::to_string(c.limit) +
                                               " bytes"}));
        }
    }
}

}  // namespace
}  // namespace kestrine
