// Runs the built engine as a separate process: exit statuses, the exact
// standard-error texts and the standard-output line.
#include "detect/io/image_fixtures.hpp"
#include "test_support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <thread>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

enum class Stdout { File, Full, ClosedPipe, Closed };

struct EngineRun {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

using kestrine::test_support::read_file;

// How long a test waits for one run of the engine. Every run here ends
// within seconds; one still going after this has hung, and is killed so
// that its test fails instead of hanging the suite.
constexpr int kRunSeconds = 120;
// Put before a shell command's engine, for the same bound.
const std::string kBoundedRun = "timeout -s KILL " + std::to_string(kRunSeconds) + " ";

// Waits for the child to end, for at most kRunSeconds; then it is killed
// and the test fails. Returns the wait status.
int wait_bounded(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    int wstatus = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) return wstatus;
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "the engine was still running after " << kRunSeconds << " s";
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            return wstatus;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class EngineCli : public ::testing::Test {
protected:
    // The directory goes with the fixture as well; removing it here first
    // lets a failed removal fail the test.
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_.path(), ec);
        ASSERT_FALSE(ec) << ec.message();
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    std::string write_file(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    std::string manifest(const std::string& settings_extra = "", const std::string& version = "1") const {
        return write_file("m.json", "{\"version\":" + version +
                                        ",\"settings\":{\"format\":\"auto\",\"target\":\"inside_image\","
                                        "\"minConfidence\":0.5,\"maxRotationDegrees\":3" +
                                        settings_extra + "},\"photos\":[]}\n");
    }

    // Runs the engine with exactly `env` as its environment.
    EngineRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            Stdout stdout_mode = Stdout::File, const char* cwd = nullptr) const {
        const std::string out_path = path("stdout.txt");
        const std::string err_path = path("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_fds[2] = {-1, -1};
        switch (stdout_mode) {
            case Stdout::File:
                posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644);
                break;
            case Stdout::Full:
                posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
                break;
            case Stdout::ClosedPipe:
                EXPECT_EQ(::pipe(pipe_fds), 0);
                ::close(pipe_fds[0]);
                posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
                posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
                break;
            case Stdout::Closed:
                posix_spawn_file_actions_addclose(&actions, 1);
                posix_spawn_file_actions_addclose(&actions, 0);
                break;
        }
        posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Relative preview paths of a manifest resolve from the child's
        // working directory.
        if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&actions, cwd);

        std::vector<std::string> argv_text{KESTRINE_ENGINE_BINARY};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env_text = env;
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);

        // The engine must see a broken pipe as a failed write even though
        // the test runner may ignore or default SIGPIPE itself.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argv_text[0].c_str(), &actions, &attr, argv.data(),
                                     envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
        EngineRun r;
        EXPECT_EQ(rc, 0) << "cannot start " << argv_text[0];
        if (rc != 0) return r;
        const int wstatus = wait_bounded(pid);
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        if (stdout_mode == Stdout::File) r.out = read_file(out_path);
        r.err = read_file(err_path);
        return r;
    }

    kestrine::test_support::ScratchDir dir_{"kestrine-cli"};
};

const std::string kEmptyResults = "{\"version\":1,\"results\":[]}\n";

// The address space, in KiB, in which the engine must refuse a manifest
// without end: room for the engine and a manifest at its limit, and for
// no more than that.
constexpr std::size_t kEndlessManifestKiB = 640 * 1024;

TEST_F(EngineCli, FailuresEndWithTheExitReport) {
    const std::string m = manifest();
    const std::string missing = path("missing.json");
    const std::string bad_utf8 = write_file("latin1.json", "{\"version\":1,\"x\":\"\xe9\"}");
    const std::string no_photos = write_file(
        "nophotos.json",
        "{\"version\":1,\"settings\":{\"format\":\"auto\",\"target\":\"t\",\"minConfidence\":0.5,"
        "\"maxRotationDegrees\":3}}");
    const std::string v2 = [&] {
        std::string text = read_file(m);
        text.replace(text.find("\"version\":1"), 11, "\"version\":2");
        return write_file("v2.json", text);
    }();
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string invalid_digit = "Error: invalid digit found in string\n";
    // A value of a megabyte is quoted by its start alone.
    const std::string long_version =
        write_file("long-version.json", "{\"version\":\"" + std::string(1 << 20, 'v') + "\"}");
    const Case cases[] = {
        {{}, "Error: usage: kestrine-engine <manifest.json>\n"},
        {{m, "--follow"}, "Error: expected preview count\n"},
        {{m, "--follow", ""}, "Error: cannot parse integer from empty string\n"},
        {{m, "--follow", "7 "}, invalid_digit},
        {{m, "--follow", "-1"}, invalid_digit},
        {{m, "--follow", "0x10"}, invalid_digit},
        {{m, "--follow", "+"}, invalid_digit},
        {{m, "--follow", "18446744073709551616"}, "Error: number too large to fit in target type\n"},
        {{missing}, "Error: failed to read manifest: " + missing +
                        "\n\nCaused by:\n    No such file or directory\n"},
        {{dir_.path().string()}, "Error: failed to read manifest: " + dir_.path().string() +
                                     "\n\nCaused by:\n    Is a directory\n"},
        {{bad_utf8}, "Error: failed to read manifest: " + bad_utf8 +
                         "\n\nCaused by:\n    stream did not contain valid UTF-8\n"},
        {{no_photos}, "Error: invalid manifest JSON\n\nCaused by:\n"
                      "    missing field `photos` at line 1 column 98\n"},
        {{v2}, "Error: unsupported manifest version: 2\n"},
        {{long_version}, "Error: invalid manifest JSON\n\nCaused by:\n    invalid type: string \"" +
                             std::string(64, 'v') + "\u2026\", expected u32 at line 1 column " +
                             std::to_string(12 + (1 << 20) + 1) + "\n"},
        {{std::string("m\xff.json")}, "Error: command-line argument 1 is not valid UTF-8\n"},
    };
    for (const auto& c : cases) {
        const EngineRun r = run(c.args);
        const std::string shown = c.args.empty() ? "(no arguments)" : c.args.back();
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
}

// A manifest path that names something without end (a device, a pipe fed
// from one) is read only up to the manifest's limits, in either mode: the
// run ends with the exit report, in an address space that the whole text
// of an endless manifest would overflow many times.
TEST_F(EngineCli, AManifestWithoutEndIsRefusedWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow
    // memory as the engine starts, so the engine cannot start under a bound;
    // without the bound a reader without a limit would eat the machine's
    // memory.
    GTEST_SKIP() << "no address-space bound under AddressSanitizer";
#endif
    const std::string header = write_file(
        "header.json", "{\"version\":1,\"settings\":{\"format\":\"auto\",\"target\":\"inside_image\","
                       "\"minConfidence\":0.5,\"maxRotationDegrees\":3},\"photos\":[\n");
    const std::string engine = kBoundedRun + "env -i '" + std::string(KESTRINE_ENGINE_BINARY) + "'";
    const auto too_long = [](const std::string& path) {
        return "Error: failed to read manifest: " + path +
               "\n\nCaused by:\n    the manifest is longer than 256 MiB\n";
    };
    const auto line_too_long = [](const std::string& path) {
        return "Error: failed to read manifest: " + path +
               "\n\nCaused by:\n    a line of the manifest is longer than 1 MiB\n";
    };
    struct Case {
        std::string command;
        std::string err;
    };
    const Case cases[] = {
        {engine + " /dev/zero", too_long("/dev/zero")},
        {engine + " /dev/urandom", too_long("/dev/urandom")},
        {engine + " /dev/stdin </dev/zero", too_long("/dev/stdin")},
        {"cat /dev/urandom | " + engine + " /dev/stdin", too_long("/dev/stdin")},
        {engine + " /dev/zero --follow 3", line_too_long("/dev/zero")},
        {engine + " /dev/stdin --follow 3 </dev/zero", line_too_long("/dev/stdin")},
        {"cat /dev/zero | " + engine + " /dev/stdin --follow 3", line_too_long("/dev/stdin")},
        // A whole header, then a record line without end.
        {"cat '" + header + "' /dev/zero | " + engine + " /dev/stdin --follow 3",
         line_too_long("/dev/stdin")},
        // Random bytes hold a line feed long before the limit: their first
        // line is no header.
        {engine + " /dev/urandom --follow 3", "Error: invalid preview header\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string command = "ulimit -v " + std::to_string(kEndlessManifestKiB) + " && " +
                                    c.command + " >'" + path("stdout.txt") + "' 2>'" +
                                    path("stderr.txt") + "'";
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw)) << raw;
        EXPECT_EQ(WEXITSTATUS(raw), 1);
        EXPECT_EQ(read_file(path("stderr.txt")), c.err);
        EXPECT_EQ(read_file(path("stdout.txt")), "");
    }
}

// A manifest that lists more photos than a run may hold is refused in
// either mode, with the exit report of the manifest's other limits and
// before any photo is detected: past the limit a list of tiny records,
// within the byte limit, would need tens of gigabytes.
TEST_F(EngineCli, AManifestOfTooManyPhotosIsRefused) {
    constexpr std::size_t kLimit = 100000;
    const std::string settings =
        "{\"format\":\"auto\",\"target\":\"inside_image\",\"minConfidence\":0.5,"
        "\"maxRotationDegrees\":3,\"progressPath\":\"" + path("progress.json") + "\"}";
    std::string plain = "{\"version\":1,\"settings\":" + settings + ",\"photos\":[";
    std::string follow = plain + "\n";
    for (std::size_t i = 0; i <= kLimit; ++i) {
        const std::string photo = i == 0 ? "[\"\",\"x\"]" : ",[\"\",\"x\"]";
        plain += photo;
        follow += photo + "\n";
    }
    plain += "]}";
    follow += "]}\n";
    struct Case {
        std::vector<std::string> args;
        std::string progress;  // the progress file afterwards
    };
    const Case cases[] = {
        {{write_file("plain.json", plain)}, ""},
        {{write_file("follow.json", follow), "--follow", "200000"},
         "{\"completed\":0,\"total\":200000,\"caption\":\"Starting detection\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size());
        std::filesystem::remove(path("progress.json"));
        const EngineRun r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: failed to read manifest: " + c.args.front() +
                             "\n\nCaused by:\n    the manifest lists more than " +
                             std::to_string(kLimit) + " photos\n");
        EXPECT_TRUE(r.out.empty()) << r.out.size() << " bytes: " << r.out.substr(0, 200);
        EXPECT_EQ(read_file(path("progress.json")), c.progress);
    }
}

TEST_F(EngineCli, PlainModeWithoutPhotos) {
    const std::string progress = path("progress.json");
    const std::string m = manifest(",\"progressPath\":\"" + progress + "\",\"stabilizeRoll\":true");
    // Words after the manifest path that do not ask for follow mode, in the
    // exact spelling, are ignored.
    const std::vector<std::vector<std::string>> argument_lists = {
        {m}, {m, "--FOLLOW", "3"}, {m, "other", "x", "y"}};
    for (const auto& args : argument_lists) {
        const EngineRun r = run(args);
        EXPECT_EQ(r.status, 0) << args.size();
        EXPECT_EQ(r.out, kEmptyResults);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(progress), "{\"completed\":0,\"total\":1,\"caption\":\"Detection complete\"}");
    }
}

TEST_F(EngineCli, ClosedStandardStreamsAreReopened) {
    const EngineRun r = run({manifest()}, {}, Stdout::Closed);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST_F(EngineCli, UnwritableStdoutIsAnInternalFault) {
    const std::string m = manifest();
    struct Case {
        Stdout mode;
        std::string os_error;
    };
    // A closed pipe must give a failed write, not a death by signal.
    const Case cases[] = {{Stdout::Full, "No space left on device"}, {Stdout::ClosedPipe, "Broken pipe"}};
    for (const auto& c : cases) {
        const EngineRun r = run({m}, {}, c.mode);
        EXPECT_EQ(r.status, 101) << c.os_error;
        const std::string prefix = "kestrine-engine: internal panic at src/";
        const std::string suffix = ": failed printing to stdout: " + c.os_error + "\n";
        ASSERT_GE(r.err.size(), prefix.size() + suffix.size()) << r.err;
        EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - suffix.size()), suffix) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

// An event-loop caller may make the pipe it reads the results from
// non-blocking, and the flag is shared with the engine's end. A full pipe
// is then a reader that has not caught up yet: the engine waits for it and
// writes the whole document.
TEST_F(EngineCli, AFullNonBlockingStdoutPipeIsWaitedFor) {
    // Several pipe-fulls of results: long ids of photos that fail at once.
    std::string photos;
    for (int i = 0; i < 300; ++i) {
        if (i > 0) photos += ',';
        photos += "{\"id\":\"" + std::string(1000, 'p') + std::to_string(i) +
                  "\",\"path\":\"/nonexistent/p.png\"}";
    }
    const std::string m = write_file(
        "many.json", "{\"version\":1,\"settings\":{\"format\":\"auto\",\"target\":\"inside_image\","
                     "\"minConfidence\":0.5,\"maxRotationDegrees\":3},\"photos\":[" + photos + "]}");
    const EngineRun to_file = run({m});
    ASSERT_EQ(to_file.status, 0) << to_file.err;

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // The smallest pipe the system allows, so that the document fills it
    // many times over.
    const int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 0);
    ASSERT_LT(static_cast<std::size_t>(capacity) * 8, to_file.out.size());
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, path("stderr.txt").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string program = KESTRINE_ENGINE_BINARY;
    std::string manifest_arg = m;
    char* argv[] = {program.data(), manifest_arg.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    ASSERT_EQ(rc, 0);

    // The reader lags: it lets the pipe fill up and stay full a while, time
    // enough for the engine to meet it full, before it reads anything.
    // An engine that hangs is killed at the deadline: its pipe then ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRunSeconds);
    const auto kill_when_late = [&] {
        if (std::chrono::steady_clock::now() < deadline) return;
        ADD_FAILURE() << "the engine was still running after " << kRunSeconds << " s";
        ::kill(pid, SIGKILL);
    };
    int wstatus = 0;
    bool exited = false;
    std::optional<std::chrono::steady_clock::time_point> full_since;
    while (!exited) {
        kill_when_late();
        exited = ::waitpid(pid, &wstatus, WNOHANG) == pid;
        int queued = 0;
        ASSERT_EQ(::ioctl(fds[0], FIONREAD, &queued), 0);
        if (queued < capacity) {
            full_since.reset();
        } else if (!full_since) {
            full_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - *full_since > std::chrono::milliseconds(200)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Then it reads in small pieces, so the engine finds the pipe full again
    // and again.
    std::string out;
    char piece[512];
    for (;;) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 10) == 0) {
            kill_when_late();
            continue;
        }
        const ssize_t n = ::read(fds[0], piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        ASSERT_GE(n, 0);
        if (n == 0) break;
        out.append(piece, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (!exited) wstatus = wait_bounded(pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << read_file(path("stderr.txt"));
    EXPECT_EQ(read_file(path("stderr.txt")), "");
    EXPECT_EQ(out.size(), to_file.out.size());
    EXPECT_TRUE(out == to_file.out);
}

TEST_F(EngineCli, BacktraceVariableSelectsTheDefaultFaultReport) {
    // Present, even empty, the variable keeps the engine's own fault line
    // out; the status stays 101.
    const EngineRun r = run({manifest()}, {"KESTRINE_BACKTRACE="}, Stdout::Full);
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err.find("kestrine-engine: internal panic"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed printing to stdout: No space left on device"), std::string::npos)
        << r.err;
}

TEST_F(EngineCli, StackTracesOfErrorValues) {
    const std::string usage = "Error: usage: kestrine-engine <manifest.json>\n";
    struct Case {
        std::vector<std::string> env;
        bool traced;
    };
    const Case cases[] = {
        {{"KESTRINE_LIB_BACKTRACE=1"}, true},
        {{"KESTRINE_BACKTRACE=full"}, true},
        // The library variable decides before the general one.
        {{"KESTRINE_LIB_BACKTRACE=0", "KESTRINE_BACKTRACE=1"}, false},
        // A value that is not text leaves the decision to the next variable.
        {{"KESTRINE_LIB_BACKTRACE=\xff", "KESTRINE_BACKTRACE=1"}, true},
        {{"KESTRINE_BACKTRACE=0"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        const EngineRun r = run({}, c.env);
        const std::string shown = c.env.empty() ? "(none)" : c.env.front();
        EXPECT_EQ(r.status, 1) << shown;
        if (c.traced) {
            const std::string head = "Error: usage: kestrine-engine <manifest.json>\n\nStack backtrace:\n";
            EXPECT_EQ(r.err.substr(0, head.size()), head) << shown;
            EXPECT_GT(r.err.size(), head.size() + 1) << shown;
            EXPECT_EQ(r.err.back(), '\n') << shown;
            EXPECT_NE(r.err[r.err.size() - 2], '\n') << shown;
        } else {
            EXPECT_EQ(r.err, usage) << shown;
        }
    }
}

// Asked for two billion workers, the engine uses its ceiling and reports as
// with one. The address space is bounded so that an uncapped pool fails at
// once (its bookkeeping for that many slots cannot be allocated) instead of
// eating the machine's memory.
TEST_F(EngineCli, WorkerCountFarBeyondTheMachineIsCapped) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes of address space for its shadow
    // memory as the engine starts, so the engine cannot start under a bound
    // that is low enough to stop an uncapped pool; without the bound an
    // uncapped pool would eat the machine's memory.
    GTEST_SKIP() << "no address-space bound under AddressSanitizer";
#endif
    const std::string m = write_file(
        "two.json",
        "{\"version\":1,\"settings\":{\"format\":\"auto\",\"target\":\"inside_image\","
        "\"minConfidence\":0.5,\"maxRotationDegrees\":3},\"photos\":["
        "{\"id\":\"a\",\"path\":\"/nonexistent/a.png\"},{\"id\":\"b\",\"path\":\"/nonexistent/b.png\"}]}");
    const EngineRun one = run({m}, {"KESTRINE_THREADS=1"});
    ASSERT_EQ(one.status, 0) << one.err;

    const std::string command = "ulimit -v 4000000 && exec " + kBoundedRun + "env -i KESTRINE_THREADS=2147483647 '" +
                                std::string(KESTRINE_ENGINE_BINARY) + "' '" + m + "' 2>'" +
                                path("stderr.txt") + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int raw = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0) << read_file(path("stderr.txt"));
    EXPECT_EQ(out, one.out);
    EXPECT_EQ(read_file(path("stderr.txt")), "");
}

// Trace lines that cannot be written are dropped: a traced run whose
// standard error is full reports what an untraced one does.
TEST_F(EngineCli, UnwritableTraceLinesLeaveTheResultsAlone) {
    const std::string preview = path("a.png");
    kestrine::testing::write_grey_png(preview, 96, 64, [](std::uint32_t x, std::uint32_t y) {
        return x >= 12 && x < 84 && y >= 8 && y < 56 ? 200 : 20;
    });
    const std::string m = write_file(
        "one.json", "{\"version\":1,\"settings\":{\"format\":\"auto\",\"target\":\"inside_image\","
                    "\"minConfidence\":0.5,\"maxRotationDegrees\":3},\"photos\":[{\"id\":\"a\","
                    "\"path\":\"" + preview + "\"}]}");
    const EngineRun plain = run({m});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(plain.out.find("failed"), std::string::npos) << plain.out;
    // The traced run writes trace lines at all: a run that wrote none would
    // prove nothing below.
    const EngineRun traced = run({m}, {"KESTRINE_TRACE=1"});
    ASSERT_NE(traced.err, "");

    const std::string out = path("traced-full.txt");
    const std::string command = kBoundedRun + "env -i KESTRINE_TRACE=1 '" +
                                std::string(KESTRINE_ENGINE_BINARY) +
                                "' '" + m + "' >'" + out + "' 2>/dev/full";
    const int raw = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 0);
    EXPECT_EQ(read_file(out), plain.out);
}

TEST_F(EngineCli, SampleManifestRuns) {
    const EngineRun r = run({"examples/manifest.json"}, {}, Stdout::File, KESTRINE_SOURCE_DIR);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "{\"version\":1,\"results\":[{\"id\":";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out.substr(r.out.size() - 3), "]}\n");
}

}  // namespace
