#include "preview_stream.hpp"

#include "batch_driver.hpp"
#include "growing_file_reader.hpp"

#include "test_support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrine {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

using test_support::read_file;
using test_support::ScratchDir;

void append_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::string progress_json(std::uint64_t completed, std::uint64_t total, const std::string& caption) {
    return "{\"completed\":" + std::to_string(completed) + ",\"total\":" + std::to_string(total) +
           ",\"caption\":\"" + caption + "\"}";
}

std::string header(const std::string& progress_path) {
    return "{\"version\":1,\"settings\":{\"format\":\"auto\",\"target\":\"inside_image\","
           "\"minConfidence\":0.5,\"maxRotationDegrees\":3,\"progressPath\":\"" +
           progress_path + "\"},\"photos\":[\n";
}

// A record whose preview does not exist, so the batch driver answers it at
// once with a "failed" result.
std::string record(const std::string& id) {
    return "{\"id\":\"" + id + "\",\"path\":\"/nonexistent/" + id + ".png\"}";
}

struct BatchCall {
    std::vector<std::string> ids;
    std::uint64_t completed_before;
    std::uint64_t total;
};

// Plays the publisher against the stream on one thread: the clock is fake
// and moves only when the reader pauses (or a batch "takes" time), and every
// pause appends the chunks whose time has come. The run is thereby the same
// on every machine, and the 120-second limit costs nothing.
class ScriptedPublisher {
public:
    ScriptedPublisher(std::string stream_path, std::string progress_path)
        : stream_(std::move(stream_path)), progress_(std::move(progress_path)) {}

    // `text` is appended at the first pause that ends at or after `at`.
    void at(Clock::duration at, std::string text) { schedule_.push_back({at, std::move(text)}); }

    PreviewStreamOptions options() {
        PreviewStreamOptions o;
        o.now = [this] { return now_; };
        o.sleep = [this](Clock::duration d) {
            note_progress();
            pauses.push_back(d);
            now_ += d;
            for (; next_ < schedule_.size() && schedule_[next_].first <= now_ - start_; ++next_) {
                append_file(stream_, schedule_[next_].second);
            }
        };
        o.run_batch = [this](std::vector<ManifestPhoto> photos, const DetectSettings& settings,
                             const std::optional<std::string>& progress_path,
                             std::uint64_t completed_before, std::uint64_t total) {
            note_progress();
            BatchCall call{{}, completed_before, total};
            for (const auto& p : photos) call.ids.push_back(p.id);
            batches.push_back(call);
            auto results = detect_batch_parallel(std::move(photos), settings, progress_path,
                                                 completed_before, total);
            note_progress();
            now_ += batch_duration;
            last_batch_end = now_ - start_;
            return results;
        };
        return o;
    }

    Clock::duration elapsed() const { return now_ - start_; }

    Clock::duration batch_duration{};
    std::vector<Clock::duration> pauses;
    std::vector<BatchCall> batches;
    // Every distinct state of the progress file, in order.
    std::vector<std::string> progress;
    Clock::duration last_batch_end{};

private:
    void note_progress() {
        std::string now = read_file(progress_);
        if (progress.empty() || progress.back() != now) progress.push_back(now);
    }

    std::string stream_;
    std::string progress_;
    std::vector<std::pair<Clock::duration, std::string>> schedule_;
    std::size_t next_ = 0;
    const Clock::time_point start_ = Clock::time_point{} + std::chrono::hours(1);
    Clock::time_point now_ = start_;
};

std::vector<Clock::duration> ms_list(std::initializer_list<int> values) {
    std::vector<Clock::duration> out;
    for (int v : values) out.push_back(milliseconds(v));
    return out;
}

std::vector<std::string> ids_of(const std::vector<PhotoResult>& results) {
    std::vector<std::string> ids;
    for (const auto& r : results) ids.push_back(r.id);
    return ids;
}

class PreviewStreamTest : public ::testing::Test {
protected:
    ScratchDir dir{"preview-stream"};
    const std::string stream = dir.file("stream.json");
    const std::string progress = dir.file("progress.json");
    ScriptedPublisher publisher{stream, progress};

    void start(const std::string& content) { std::ofstream(stream, std::ios::binary) << content; }
};

TEST_F(PreviewStreamTest, RecordsArrivingOneByOneAreDetectedOneBatchEach) {
    start(header(progress));
    publisher.at(milliseconds(1), record("a") + "\n");
    // The second record is written in two pieces; the reader meets the
    // first piece at the end of the file and must neither lose nor repeat it.
    publisher.at(milliseconds(5), "," + record("b").substr(0, 9));
    publisher.at(milliseconds(9), record("b").substr(9) + "\n");
    // A carriage return before the line feed is whitespace after the object.
    publisher.at(milliseconds(17), "," + record("c") + "\r\n");
    publisher.at(milliseconds(19), "]}\n");

    Expected<PreviewStreamRun> run = run_preview_stream(stream, 5, publisher.options());
    ASSERT_TRUE(run) << run.error().joined();

    EXPECT_EQ(ids_of(run->results), (std::vector<std::string>{"a", "b", "c"}));
    for (const auto& r : run->results) {
        EXPECT_EQ(r.status, "failed");
        EXPECT_EQ(r.reasonCode, "preview_missing");
    }
    EXPECT_EQ(run->settings.format, "auto");
    EXPECT_EQ(run->settings.progressPath, progress);

    ASSERT_EQ(publisher.batches.size(), 3u);
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(publisher.batches[i].completed_before, i);
        EXPECT_EQ(publisher.batches[i].total, 5u);
    }
    EXPECT_EQ(publisher.progress,
              (std::vector<std::string>{progress_json(0, 5, "Starting detection"),
                                        progress_json(1, 5, "Detecting film frame 1 of 5"),
                                        progress_json(2, 5, "Detecting film frame 2 of 5"),
                                        progress_json(3, 5, "Detecting film frame 3 of 5")}));
    // Pauses double while nothing arrives, and start over after every batch.
    EXPECT_EQ(publisher.pauses, ms_list({2, 2, 4, 8, 2, 2}));
}

TEST_F(PreviewStreamTest, LinesAvailableTogetherShareABatchAndTheLastBatchKnowsTheTrueCount) {
    start(header(progress));
    publisher.at(milliseconds(40), record("a") + "\n," + record("b") + "\n");
    publisher.at(milliseconds(47), "," + record("c") + "\n]}\n");

    Expected<PreviewStreamRun> run = run_preview_stream(stream, 5, publisher.options());
    ASSERT_TRUE(run) << run.error().joined();

    EXPECT_EQ(ids_of(run->results), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(publisher.batches.size(), 2u);
    EXPECT_EQ(publisher.batches[0].ids, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(publisher.batches[0].total, 5u);
    EXPECT_EQ(publisher.batches[1].ids, (std::vector<std::string>{"c"}));
    EXPECT_EQ(publisher.batches[1].completed_before, 2u);
    EXPECT_EQ(publisher.batches[1].total, 3u);
    EXPECT_EQ(publisher.progress.back(), progress_json(3, 3, "Detecting film frame 3 of 3"));
    EXPECT_EQ(publisher.pauses, ms_list({2, 4, 8, 16, 16, 2}));
}

TEST_F(PreviewStreamTest, ClosingLineRightAfterTheHeaderEndsWithNoResults) {
    start(header(progress) + "]}\n");
    Expected<PreviewStreamRun> run = run_preview_stream(stream, 0, publisher.options());
    ASSERT_TRUE(run) << run.error().joined();
    EXPECT_TRUE(run->results.empty());
    EXPECT_TRUE(publisher.batches.empty());
    EXPECT_EQ(read_file(progress), progress_json(0, 1, "Starting detection"));
}

TEST_F(PreviewStreamTest, ALineLongerThanTheReadBufferIsReadWhole) {
    const std::string long_id(3 * GrowingFileReader::kBufferSize, 'x');
    start(header(progress) + record(long_id) + "\n,");
    publisher.at(milliseconds(1), record("b") + "\n]}\n");
    Expected<PreviewStreamRun> run = run_preview_stream(stream, 2, publisher.options());
    ASSERT_TRUE(run) << run.error().joined();
    EXPECT_EQ(ids_of(run->results), (std::vector<std::string>{long_id, "b"}));
}

// The closing line ending exactly where one read of the buffer ends: what
// follows it is found only by reading the file once more.
TEST_F(PreviewStreamTest, DataAfterTheClosingLineBeyondTheBufferIsFound) {
    std::string text = header(progress) + record("a");
    const std::string tail = "\n]}\n";
    text += std::string(GrowingFileReader::kBufferSize - text.size() - tail.size(), ' ') + tail;
    ASSERT_EQ(text.size(), GrowingFileReader::kBufferSize);

    start(text);
    Expected<PreviewStreamRun> clean = run_preview_stream(stream, 1, publisher.options());
    ASSERT_TRUE(clean) << clean.error().joined();
    EXPECT_EQ(ids_of(clean->results), (std::vector<std::string>{"a"}));

    start(text + "!");
    Expected<PreviewStreamRun> extra = run_preview_stream(stream, 1, publisher.options());
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error().message, "unexpected data after preview list");
}

TEST_F(PreviewStreamTest, ErrorsOfTheStream) {
    const std::string h = header(progress);
    const std::string a = record("a") + "\n";
    struct Case {
        std::string name;
        std::string content;
        std::uint64_t count;
        std::string message;
        // Start of the one cause, or empty when there is none.
        std::string cause;
    };
    std::string header_crlf = h;
    header_crlf.insert(header_crlf.size() - 1, "\r");
    const Case cases[] = {
        {"empty file", "", 1, "invalid preview header", ""},
        {"header without its line feed yet", h.substr(0, h.size() - 1), 1, "invalid preview header", ""},
        {"header ending in CRLF", header_crlf, 1, "invalid preview header", ""},
        {"header of the array opening alone", "[\n", 1, "invalid preview header", ""},
        {"header without settings fields", "{\"version\":1,\"settings\":{},\"photos\":[\n", 1,
         "invalid preview settings", "missing field `format` at line 1 column "},
        {"header of version 2", "{\"version\":2" + h.substr(h.find(',')), 1,
         "unsupported manifest version: 2", ""},
        {"a record when none is expected", h + a, 0, "too many preview records", ""},
        {"one record more than expected", h + a + "," + a, 1, "too many preview records", ""},
        {"a later record without its comma", h + a + a, 2, "missing preview separator", ""},
        {"an empty later line", h + a + "\n", 2, "missing preview separator", ""},
        {"a closing line ending in CRLF", h + a + "]}\r\n", 2, "missing preview separator", ""},
        {"the first record led by a comma", h + "," + a, 2, "invalid preview entry", "expected value"},
        {"an empty first line", h + "\n", 2, "invalid preview entry", "EOF while parsing a value"},
        {"text after the record", h + record("a") + " x\n", 2, "invalid preview entry",
         "trailing characters at line 1 column "},
        {"a record without its path", h + "{\"id\":\"a\"}\n", 2, "invalid preview entry",
         "missing field `path` at line 1 column "},
        {"bytes after the closing line", h + a + "]}\n!", 2, "unexpected data after preview list", ""},
        {"a blank line after the closing line", h + "]}\n\n", 2,
         "unexpected data after preview list", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.content);
        ScriptedPublisher quiet(stream, progress);
        Expected<PreviewStreamRun> run = run_preview_stream(stream, c.count, quiet.options());
        ASSERT_FALSE(run);
        const Error& e = run.error();
        EXPECT_EQ(e.kind, ErrorKind::Generic);
        EXPECT_EQ(e.message, c.message);
        if (c.cause.empty()) {
            EXPECT_TRUE(e.causes.empty());
        } else {
            ASSERT_EQ(e.causes.size(), 1u);
            EXPECT_EQ(e.causes[0].rfind(c.cause, 0), 0u) << e.causes[0];
        }
        // No error waits for the publisher: each is decided by what was
        // already written.
        EXPECT_TRUE(quiet.pauses.empty());
    }
}

// A line, and the stream in all, may hold as much as its limit and not a
// byte more; a line that passes it in pieces fails as soon as it does.
TEST_F(PreviewStreamTest, TheStreamStaysWithinItsLimits) {
    const std::string h = header(progress);
    const std::string a = record("a") + "\n";
    const std::string whole = h + a + "]}\n";
    const std::string long_record = record(std::string(h.size(), 'x')) + "\n";
    constexpr std::size_t kAny = std::size_t{1} << 30;
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::pair<Clock::duration, std::string>> schedule;
        std::size_t line_limit;
        std::size_t manifest_limit;
        // The cause of the failure; empty when the run ends well.
        std::string cause;
    };
    const std::string line_over = "a line of the manifest is longer than ";
    const Case cases[] = {
        {"a header line at the line limit", whole, {}, h.size(), kAny, ""},
        {"a header line one byte over it", whole, {}, h.size() - 1, kAny, line_over + std::to_string(h.size() - 1) + " bytes"},
        {"a record line passing the limit in pieces", h,
         {{milliseconds(1), long_record.substr(0, h.size() - 1)}, {milliseconds(3), long_record.substr(h.size() - 1)}},
         h.size(), kAny, line_over + std::to_string(h.size()) + " bytes"},
        {"a stream at the manifest limit", whole, {}, kAny, whole.size(), ""},
        {"a stream one byte over it", whole, {}, kAny, whole.size() - 1,
         "the manifest is longer than " + std::to_string(whole.size() - 1) + " bytes"},
        {"a limit of whole MiB", h + record(std::string(std::size_t{1} << 20, 'x')) + "\n]}\n", {},
         kAny, std::size_t{1} << 20, "the manifest is longer than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.content);
        ScriptedPublisher p(stream, progress);
        for (const auto& [at, text] : c.schedule) p.at(at, text);
        PreviewStreamOptions options = p.options();
        options.line_limit = c.line_limit;
        options.manifest_limit = c.manifest_limit;
        Expected<PreviewStreamRun> run = run_preview_stream(stream, 1, options);
        if (c.cause.empty()) {
            ASSERT_TRUE(run) << run.error().joined();
            EXPECT_EQ(ids_of(run->results), (std::vector<std::string>{"a"}));
            continue;
        }
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().message, "failed to read manifest: " + stream);
        EXPECT_EQ(run.error().causes, (std::vector<std::string>{c.cause}));
        // Nothing but the pieces is waited for.
        if (c.schedule.empty()) {
            EXPECT_TRUE(p.pauses.empty());
        }
    }
}

// A stream lists at most its photo limit of records. The record past it
// fails the run as soon as its line is read, before the batch holding it is
// detected, whether it comes in a batch of its own or with others.
TEST_F(PreviewStreamTest, TheStreamListsAtMostItsPhotoLimit) {
    const std::string h = header(progress);
    const std::string a = record("a") + "\n";
    const std::string b = "," + record("b") + "\n";
    const std::string c = "," + record("c") + "\n";
    struct Case {
        std::string name;
        std::string content;
        std::vector<std::pair<Clock::duration, std::string>> schedule;
        std::vector<std::vector<std::string>> batches;  // detected before the end
        bool refused;
    };
    const Case cases[] = {
        {"at the limit", h + a + b + "]}\n", {}, {{"a", "b"}}, false},
        {"one over it in one batch", h + a + b + c + "]}\n", {}, {}, true},
        {"one over it in a later batch", h + a + b, {{milliseconds(1), c + "]}\n"}}, {{"a", "b"}},
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        start(k.content);
        ScriptedPublisher p(stream, progress);
        for (const auto& [at, text] : k.schedule) p.at(at, text);
        PreviewStreamOptions options = p.options();
        options.photo_limit = 2;
        Expected<PreviewStreamRun> run = run_preview_stream(stream, 5, options);
        std::vector<std::vector<std::string>> batches;
        for (const auto& call : p.batches) batches.push_back(call.ids);
        EXPECT_EQ(batches, k.batches);
        if (!k.refused) {
            ASSERT_TRUE(run) << run.error().joined();
            EXPECT_EQ(ids_of(run->results), (std::vector<std::string>{"a", "b"}));
            continue;
        }
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().message, "failed to read manifest: " + stream);
        EXPECT_EQ(run.error().causes,
                  (std::vector<std::string>{"the manifest lists more than 2 photos"}));
    }
}

TEST_F(PreviewStreamTest, FileFailuresAreTheOperatingSystemTextAlone) {
    const std::pair<std::string, std::string> cases[] = {
        {dir.file("missing.json"), "No such file or directory"},
        {dir.path().string(), "Is a directory"},
    };
    for (const auto& [path, text] : cases) {
        Expected<PreviewStreamRun> run = run_preview_stream(path, 1, publisher.options());
        ASSERT_FALSE(run) << path;
        EXPECT_EQ(run.error().message, text);
        EXPECT_TRUE(run.error().causes.empty());
    }
}

TEST_F(PreviewStreamTest, WaitingEndsWithPublisherIdleAfterTheLimit) {
    struct Case {
        std::string name;
        std::uint64_t count;
        std::vector<std::pair<Clock::duration, std::string>> schedule;
        std::vector<std::string> detected;
    };
    const Case cases[] = {
        {"nothing after the header", 3, {}, {}},
        // A piece of a line is no new record: the clock runs on.
        {"a partial line late in the wait", 3, {{seconds(100), record("a").substr(0, 5)}}, {}},
        // The clock starts over when the batch has run, not when its record
        // arrived; all records arrived, but the closing line never does.
        {"all records but no closing line", 1, {{seconds(50), record("a") + "\n"}}, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(header(progress));
        ScriptedPublisher p(stream, progress);
        p.batch_duration = seconds(5);
        for (const auto& [at, text] : c.schedule) p.at(at, text);

        Expected<PreviewStreamRun> run = run_preview_stream(stream, c.count, p.options());
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().kind, ErrorKind::PublisherIdle);
        EXPECT_EQ(run.error().message, "timed out waiting for previews");

        std::vector<std::string> detected;
        for (const auto& b : p.batches) detected.insert(detected.end(), b.ids.begin(), b.ids.end());
        EXPECT_EQ(detected, c.detected);
        // The first look at the file at or after the limit gives up; the one
        // before it, a longest pause earlier, did not.
        const Clock::duration idle = p.elapsed() - p.last_batch_end;
        EXPECT_GE(idle, seconds(120));
        EXPECT_LT(idle, seconds(120) + milliseconds(16));
        EXPECT_EQ(p.pauses.back(), milliseconds(16));
    }
}

TEST_F(PreviewStreamTest, TheIdleLimitIsAParameter) {
    // The real clock and real sleeping, with a limit short enough for a test.
    start(header(progress));
    PreviewStreamOptions options;
    options.idle_limit = milliseconds(30);
    Expected<PreviewStreamRun> run = run_preview_stream(stream, 1, options);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().kind, ErrorKind::PublisherIdle);
}

// A named pipe as the manifest, with a writer that the test holds: the
// writer end stays open as long as the test says, however long the stream
// waits. A stream that did wait for the writer would wait for good; so
// that such a stream fails its test instead of hanging it, a watchdog lets
// the writer go after a long while (or, when no writer ever opened the
// pipe, opens and closes one) and tells that it had to.
class HeldPipe {
public:
    explicit HeldPipe(std::string path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    ~HeldPipe() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            dismissed_ = true;
        }
        wake_.notify_all();
        if (watchdog_.joinable()) watchdog_.join();
        close_writer();
    }

    // Opens the writer end without a reader (read-write, as a pipe allows)
    // and puts `text` into the pipe at once.
    void open_writer_with(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer_, 0);
        ASSERT_EQ(::write(writer_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    void start_watchdog() {
        watchdog_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::seconds(20), [this] { return dismissed_; })) return;
            fired_ = true;
            if (writer_ >= 0) {
                ::close(writer_);
                writer_ = -1;
            } else {
                // A reader stuck in its open counts as one: this open
                // succeeds and releases it.
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) ::close(fd);
            }
        });
    }

    void close_writer() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
    }

    bool has_writer() {
        std::lock_guard<std::mutex> lock(mutex_);
        return writer_ >= 0;
    }

    // Whether the stream had to be released by the watchdog.
    bool watchdog_fired() {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int writer_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool dismissed_ = false;
    bool fired_ = false;
    std::thread watchdog_;
};

// The writer stalls while it holds the pipe open: the stream gives up after
// the idle limit, as it does on a file, and a closing line already written
// ends the stream without waiting for the writer to close. A writer that
// goes before its header line is whole leaves nothing to wait for; one that
// comes only after the idle limit finds the stream gone, since the wait for
// the header looks at the pipe at least once per longest poll.
TEST_F(PreviewStreamTest, AStalledWriterOfAPipeMeetsTheIdleLimit) {
    const std::string h = header(progress);
    const std::string whole = h + record("a") + "\n]}\n";
    struct Case {
        std::string name;
        bool writer_opens;
        std::string written;
        // The writer closes the pipe at the first pause that ends at or
        // after this time.
        std::optional<Clock::duration> closes_at;
        // A writer that was not there opens the pipe at the first pause
        // that ends at or after this time and writes the whole stream.
        std::optional<Clock::duration> arrives_at;
        // The ids detected when the run ends well; else its error.
        std::optional<std::vector<std::string>> ids;
        std::string message;
    };
    const std::string idle = "timed out waiting for previews";
    const Case cases[] = {
        {"a record cut short", true, h + record("a") + "\n," + record("b").substr(0, 7), {}, {},
         std::nullopt, idle},
        {"a header cut short", true, h.substr(0, 20), {}, {}, std::nullopt, idle},
        {"no writer ever", false, "", {}, {}, std::nullopt, idle},
        {"the closing line written", true, whole, {}, {}, std::vector<std::string>{"a"}, ""},
        {"a header cut short and the writer gone", true, h.substr(0, 20), milliseconds(1), {},
         std::nullopt, "invalid preview header"},
        {"a writer after the idle limit", false, "", {}, seconds(121), std::nullopt, idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir pipe_dir("preview-pipe");
        HeldPipe pipe(pipe_dir.file("stream"));
        if (c.writer_opens) pipe.open_writer_with(c.written);
        pipe.start_watchdog();
        ScriptedPublisher quiet(pipe.path(), progress);
        PreviewStreamOptions options = quiet.options();
        options.sleep = [&, fake_sleep = options.sleep](Clock::duration d) {
            fake_sleep(d);
            if (c.closes_at && quiet.elapsed() >= *c.closes_at) pipe.close_writer();
            if (c.arrives_at && quiet.elapsed() >= *c.arrives_at && !pipe.has_writer()) {
                pipe.open_writer_with(whole);
            }
        };
        Expected<PreviewStreamRun> run = run_preview_stream(pipe.path(), 2, options);
        EXPECT_FALSE(pipe.watchdog_fired()) << "the stream waited for the writer to go";
        if (c.ids) {
            ASSERT_TRUE(run) << run.error().joined();
            EXPECT_EQ(ids_of(run->results), *c.ids);
            continue;
        }
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error().message, c.message) << run.error().joined();
        if (c.message == idle) {
            EXPECT_EQ(run.error().kind, ErrorKind::PublisherIdle);
            EXPECT_GE(quiet.elapsed(), seconds(120));
            EXPECT_LT(quiet.elapsed(), seconds(120) + milliseconds(16));
        } else {
            // Decided at the first look after the writer went: the header
            // is polled for as a record is, from the shortest pause up.
            EXPECT_EQ(quiet.pauses, ms_list({2}));
        }
        for (const Clock::duration pause : quiet.pauses) EXPECT_LE(pause, milliseconds(16));
    }
}

// The usual way with a pipe: the engine opens it first, and the writer comes
// and writes later. The header is waited for, and the stream is read as it
// comes; a writer that closes the pipe after a record and another that
// opens it again go on with the same stream.
TEST_F(PreviewStreamTest, APipeIsFollowedAsItIsWritten) {
    ScratchDir pipe_dir("preview-pipe");
    HeldPipe pipe(pipe_dir.file("stream"));
    pipe.start_watchdog();
    struct Piece {
        std::string text;
        bool close_after;
    };
    const std::string h = header(progress);
    const std::vector<Piece> pieces = {
        {h.substr(0, 30), false},
        {h.substr(30) + record("a") + "\n,", true},
        {record("b") + "\n", false},
        {"]}\n", false},
    };
    PreviewStreamOptions options = publisher.options();
    std::size_t pauses = 0;
    std::size_t next = 0;
    int writer = -1;
    options.sleep = [&, fake_sleep = options.sleep](Clock::duration d) {
        fake_sleep(d);
        // Every third pause, the next piece.
        if (++pauses % 3 != 1 || next >= pieces.size()) return;
        if (writer < 0) writer = ::open(pipe.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(writer, 0) << "no reader on the pipe";
        const Piece& piece = pieces[next++];
        ASSERT_EQ(::write(writer, piece.text.data(), piece.text.size()),
                  static_cast<ssize_t>(piece.text.size()));
        if (piece.close_after) {
            ::close(writer);
            writer = -1;
        }
    };
    Expected<PreviewStreamRun> run = run_preview_stream(pipe.path(), 2, options);
    if (writer >= 0) ::close(writer);
    EXPECT_FALSE(pipe.watchdog_fired());
    ASSERT_TRUE(run) << run.error().joined();
    EXPECT_EQ(next, pieces.size());
    EXPECT_EQ(ids_of(run->results), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(publisher.batches.size(), 2u);
}

TEST(GrowingFileReaderTest, APartialLineIsCompletedByLaterReads) {
    ScratchDir dir("preview-stream");
    const std::string path = dir.file("f");
    std::ofstream(path, std::ios::binary) << "ab";
    Expected<GrowingFileReader> reader = GrowingFileReader::open(path);
    ASSERT_TRUE(reader);

    std::string line;
    ASSERT_TRUE(reader->read_line(line, 100));
    EXPECT_EQ(line, "ab");
    // The end of the file was reached, yet what is appended afterwards is
    // read: the end is not remembered.
    append_file(path, "c\nd");
    ASSERT_TRUE(reader->read_line(line, 100));
    EXPECT_EQ(line, "abc\n");
    line.clear();
    ASSERT_TRUE(reader->read_line(line, 100));
    EXPECT_EQ(line, "d");

    Expected<bool> end = reader->nothing_follows();
    ASSERT_TRUE(end);
    EXPECT_TRUE(*end);
    append_file(path, "e");
    end = reader->nothing_follows();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

}  // namespace
}  // namespace kestrine
