// Follow mode through the built engine: this test plays the publisher and
// appends to the manifest while the engine runs as a separate process.
#include "test_support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kestrine::test_support::read_file;

// Appends with one write, as a publisher does, so the engine never sees a
// piece that the test did not mean to split.
void append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

std::string progress_json(int completed, int total, const std::string& caption) {
    return "{\"completed\":" + std::to_string(completed) + ",\"total\":" + std::to_string(total) +
           ",\"caption\":\"" + caption + "\"}";
}

std::string record(const std::string& id) {
    return "{\"id\":\"" + id + "\",\"path\":\"/nonexistent/" + id + ".png\"}";
}

std::string failed_result(const std::string& id) {
    return "{\"id\":\"" + id +
           "\",\"status\":\"failed\",\"reason\":\"Preview image does not exist\","
           "\"reasonCode\":\"preview_missing\"}";
}

class PreviewStreamCli : public ::testing::Test {
protected:
    // The engine must be gone before the fixture removes its directory.
    void TearDown() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait_exit();
        }
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    std::string header() const {
        return "{\"version\":1,\"settings\":{\"format\":\"auto\",\"target\":\"inside_image\","
               "\"minConfidence\":0.5,\"maxRotationDegrees\":3,\"progressPath\":\"" +
               path("progress.json") + "\"},\"photos\":[\n";
    }

    void start(const std::vector<std::string>& args) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, path("stdout.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, path("stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> argv_text{KESTRINE_ENGINE_BINARY};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        char* envp[] = {nullptr};
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(rc, 0) << "cannot start " << argv[0];
    }

    // Waits for the engine to end. As for the progress below, the deadline
    // only keeps a broken engine from hanging the suite: the engine is
    // killed then, and the test fails.
    int wait_exit() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        int wstatus = 0;
        for (;;) {
            const pid_t done = ::waitpid(pid_, &wstatus, WNOHANG);
            if (done == pid_ || (done < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the engine was still running: " << read_file(path("stderr.txt"));
                ::kill(pid_, SIGKILL);
                while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pid_ = -1;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

    // Waits until the progress file holds `expected`. The deadline only
    // keeps a broken engine from hanging the suite; it measures nothing.
    void await_progress(const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (read_file(path("progress.json")) != expected) {
            int wstatus = 0;
            ASSERT_EQ(::waitpid(pid_, &wstatus, WNOHANG), 0)
                << "the engine ended early: " << read_file(path("stderr.txt"));
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "still waiting for " << expected << ", have " << read_file(path("progress.json"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    kestrine::test_support::ScratchDir dir_{"kestrine-follow"};
    pid_t pid_ = -1;
};

TEST_F(PreviewStreamCli, FollowsAManifestWhileItIsWritten) {
    const std::string manifest = path("m.json");
    std::ofstream(manifest, std::ios::binary) << header();
    start({manifest, "--follow", "5"});

    await_progress(progress_json(0, 5, "Starting detection"));
    append(manifest, record("a") + "\n");
    await_progress(progress_json(1, 5, "Detecting film frame 1 of 5"));

    // A line in two writes, the line feed coming with the second; the pause
    // lets the engine meet the first piece at the end of the file.
    const std::string b = "," + record("b") + "\n";
    append(manifest, b.substr(0, 12));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    append(manifest, b.substr(12));
    await_progress(progress_json(2, 5, "Detecting film frame 2 of 5"));

    append(manifest, "," + record("c") + "\r\n");
    await_progress(progress_json(3, 5, "Detecting film frame 3 of 5"));

    // Fewer records than announced, then the closing line.
    append(manifest, "]}\n");
    EXPECT_EQ(wait_exit(), 0) << read_file(path("stderr.txt"));
    EXPECT_EQ(read_file(path("stdout.txt")), "{\"version\":1,\"results\":[" + failed_result("a") + "," +
                                             failed_result("b") + "," + failed_result("c") + "]}\n");
    EXPECT_EQ(read_file(path("stderr.txt")), "");
    EXPECT_EQ(read_file(path("progress.json")), progress_json(3, 3, "Detection complete"));
}

// The manifest cut back to its header after one record was read: read on,
// it would give a line from the middle of whatever is written next.
TEST_F(PreviewStreamCli, AManifestThatShrinksEndsTheRun) {
    const std::string manifest = path("m.json");
    const std::string first = header() + record("a") + "\n";
    std::ofstream(manifest, std::ios::binary) << first;
    start({manifest, "--follow", "3"});
    await_progress(progress_json(1, 3, "Detecting film frame 1 of 3"));

    // One call, so the engine never sees the file emptier than this.
    ASSERT_EQ(::truncate(manifest.c_str(), static_cast<off_t>(header().size())), 0);
    EXPECT_EQ(wait_exit(), 1);
    EXPECT_EQ(read_file(path("stderr.txt")),
              "Error: manifest shrank while being followed: it now holds " +
                  std::to_string(header().size()) + " bytes, " + std::to_string(first.size()) +
                  " were already read\n");
    EXPECT_EQ(read_file(path("stdout.txt")), "");
}

TEST_F(PreviewStreamCli, StreamFailuresEndWithTheExitReport) {
    const std::string missing = path("missing.json");
    const std::string extra = path("extra.json");
    std::ofstream(extra, std::ios::binary) << header() << record("a") << "\n]}\n,";
    const std::string no_comma = path("no-comma.json");
    std::ofstream(no_comma, std::ios::binary) << header() << record("a") << "\n" << record("b") << "\n";
    const std::string bad_entry = path("bad-entry.json");
    std::ofstream(bad_entry, std::ios::binary) << header() << "{\"id\":\"a\"}\n";
    struct Case {
        std::string manifest;
        std::string err;
    };
    const Case cases[] = {
        {missing, "Error: No such file or directory\n"},
        {extra, "Error: unexpected data after preview list\n"},
        {no_comma, "Error: missing preview separator\n"},
        {bad_entry, "Error: invalid preview entry\n\nCaused by:\n    missing field `path` at line 1 column 10\n"},
    };
    for (const auto& c : cases) {
        start({c.manifest, "--follow", "3"});
        EXPECT_EQ(wait_exit(), 1) << c.manifest;
        EXPECT_EQ(read_file(path("stderr.txt")), c.err) << c.manifest;
        EXPECT_EQ(read_file(path("stdout.txt")), "") << c.manifest;
    }
}

}  // namespace
