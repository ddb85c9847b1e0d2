#include "preview_stream.hpp"

#include "batch_driver.hpp"
#include "growing_file_reader.hpp"

#include "test_support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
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

TEST(GrowingFileReaderTest, APartialLineIsCompletedByLaterReads) {
    ScratchDir dir("preview-stream");
    const std::string path = dir.file("f");
    std::ofstream(path, std::ios::binary) << "ab";
    Expected<GrowingFileReader> reader = GrowingFileReader::open(path);
    ASSERT_TRUE(reader);

    std::string line;
    ASSERT_TRUE(reader->read_line(line));
    EXPECT_EQ(line, "ab");
    // The end of the file was reached, yet what is appended afterwards is
    // read: the end is not remembered.
    append_file(path, "c\nd");
    ASSERT_TRUE(reader->read_line(line));
    EXPECT_EQ(line, "abc\n");
    line.clear();
    ASSERT_TRUE(reader->read_line(line));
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
