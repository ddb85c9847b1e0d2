/*
 * Drives photo batches with the detection replaced by a script that picks its outcome from the
 * preview's file stem, and checks statuses, reasons, rounding, the containment of faults and the
 * progress file. ScriptedDetection installs the script for the length of a test; the polling test
 * needs none, as its previews do not exist. The last test instead writes real bitmaps and starts
 * the engine binary, because the pool takes its size once per process. Each test works in its own
 * scratch directory; the installed detection and g_seen_parallel are shared by the whole process.
 */
#include "batch_driver.hpp"

#include "detect/detection/detect_photo.hpp"
#include "fault.hpp"
#include "photo_job.hpp"
#include "worker_pool.hpp"

#include "test_support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace kestrine {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;

// A scratch directory that can also drop a stand-in preview file.
struct BatchDir : test_support::ScratchDir {
    BatchDir() : ScratchDir("batch") {}
    // One byte is enough, since the scripted detection goes by the name and never decodes. The
    // temporary stream closes at the end of its statement, so the file is on disk before its path
    // is returned.
    std::string touch(const std::string& name) const {
        std::ofstream(path() / name) << "x";
        return file(name);
    }
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The crop's seventh decimals make rounding to six visible. Reason and code are filled in even for
// an accepted state, so an "ok" result without them shows that they were dropped on the way.
PhotoDetection found(double confidence, std::uint8_t state) {
    PhotoDetection d;
    d.candidate.state = state;
    d.confidence = confidence;
    d.crop = NormalizedCrop{0.1234564, -0.0000004, 0.9, 0.8, -1.5};
    d.reason = "Detected frame confidence is low";
    d.reason_code = "low_confidence";
    d.width = 300;
    d.height = 200;
    return d;
}

// -1 until a detection has run. Atomic because detections may run on several pool threads at once.
std::atomic<int> g_seen_parallel{-1};

// Stands in for the detection; the preview's file name says what happens.
Expected<PhotoDetection> scripted_detection(const std::string& path, const std::string&,
                                            const DetectSettings& settings) {
    g_seen_parallel = settings.parallel ? 1 : 0;
    // The stem of the path as given, with links not resolved; that is why "link" has an entry of
    // its own beside "ok".
    const std::string name = fs::path(path).stem().string();
    if (name == "ok" || name == "link") return found(0.95, kStateAccepted);
    if (name == "low") return found(0.9112345, kStateAccepted);
    // The confidence is above every threshold used here, so only the state can cause the skip.
    if (name == "unaccepted") return found(0.99, kStateNotAccepted);
    // Every ordered comparison with NaN is false, so a test of the form "confidence below the
    // minimum" alone would let this one through as ok.
    if (name == "nan") return found(std::numeric_limits<double>::quiet_NaN(), kStateAccepted);
    if (name == "undecodable") {
        return Error::make("bad header").context("failed to decode image: " + path);
    }
    // Removes the preview once the detection has begun, after it was found to exist. The failure
    // is then expected under the code preview_missing, while "undecodable", whose file is still
    // there, gives engine_error.
    if (name == "vanishing") {
        fs::remove(path);
        return Error::make("No such file or directory").context("failed to open image: " + path);
    }
    if (name == "fault") fault("boom in photo");
    if (name == "throws") throw std::runtime_error("plain exception");
    // An int does not derive from std::exception: only a catch-all handler stops it, and it
    // carries no text to report.
    if (name == "opaque") throw 7;
    // Names outside the script, such as "missing" or "dangling", must be turned down before any
    // detection. Getting here fails the test but still returns a result, so the batch runs to its
    // end.
    ADD_FAILURE() << "detection ran for " << path;
    return nothing_found_detection(0, 0);
}

// The destructor clears the hook even when a failed ASSERT leaves the test early, so the script
// cannot leak into the next test. Declare it before the batch starts, so that it outlasts every
// detection.
struct ScriptedDetection {
    ScriptedDetection() { set_detection_for_tests(&scripted_detection); }
    ~ScriptedDetection() { set_detection_for_tests(nullptr); }
};

DetectSettings settings_with(double min_confidence) {
    DetectSettings s;
    s.format = "auto";
    s.target = "inside_image";
    s.minConfidence = min_confidence;
    s.maxRotationDegrees = 3.0;
    return s;
}

// Expectations, not assertions: one wrong field does not hide the others, and the id tells which
// photo of the batch it was.
void expect_preview_missing(const PhotoResult& r, const std::string& id) {
    EXPECT_EQ(r.id, id);
    EXPECT_EQ(r.status, "failed");
    EXPECT_EQ(r.reason, "Preview image does not exist");
    EXPECT_EQ(r.reasonCode, "preview_missing");
    EXPECT_FALSE(r.confidence || r.crop || r.diagnostics || r.candidates) << id;
}

TEST(BatchDriver, MissingPreviewsAndDanglingLinkInBatchOrder) {
    ScriptedDetection scripted;
    BatchDir dir;
    const std::string ok = dir.touch("ok.png");
    const std::string low = dir.touch("low.png");
    // The target gone.png is never created: the link exists as a directory entry, but following it
    // leads nowhere.
    fs::create_symlink(dir.file("gone.png"), dir.file("dangling.png"));
    fs::create_symlink(ok, dir.file("link.png"));
    DetectSettings settings = settings_with(0.95);
    const std::string progress = dir.file("progress.json");
    settings.progressPath = progress;

    // The explicit length 3 in the last entry matters: built from the bare literal, the string
    // would end at the NUL and add nothing to the name.
    std::vector<ManifestPhoto> photos = {
        {"p1", ok}, {"p2", dir.file("missing.png")}, {"p3", dir.file("dangling.png")},
        {"p4", low}, {"p5", dir.file("link.png")},   {"p6", ""},
        // Cut short at the NUL byte, the name would be that of ok.png.
        {"p7", ok + std::string("\0.x", 3)},
    };
    // A later batch of a run: three photos done before, ten in all.
    const auto results = detect_batch_parallel(photos, settings, settings.progressPath, 3, 10);

    ASSERT_EQ(results.size(), 7u);
    EXPECT_EQ(results[0].id, "p1");
    EXPECT_EQ(results[0].status, "ok");
    expect_preview_missing(results[1], "p2");
    expect_preview_missing(results[2], "p3");
    EXPECT_EQ(results[3].id, "p4");
    EXPECT_EQ(results[3].status, "skipped");
    EXPECT_EQ(results[4].id, "p5");
    EXPECT_EQ(results[4].status, "ok");
    expect_preview_missing(results[5], "p6");
    expect_preview_missing(results[6], "p7");

    // Three done before plus the seven of this batch make ten, so the four failed photos count as
    // completed as well.
    EXPECT_EQ(read_file(progress),
              "{\"completed\":10,\"total\":10,\"caption\":\"Detecting film frame 10 of 10\"}");
    // The detection may fan out inside a photo only on a pool of two or more.
    EXPECT_EQ(g_seen_parallel.load(), worker_count() >= 2 ? 1 : 0);
}

TEST(PhotoJob, DetectionOutcomes) {
    ScriptedDetection scripted;
    BatchDir dir;
    struct Case {
        const char* file;
        const char* status;
        std::optional<double> confidence;  // NaN: present but not a number
        bool crop;
        std::optional<std::string> reason;
        std::optional<std::string> code;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A skipped photo still reports its confidence, rounded to four decimals (0.9112345 becomes
    // 0.9112), but no crop. A failed one reports neither.
    const Case cases[] = {
        // At the threshold exactly (0.95 against 0.95).
        {"ok.png", "ok", 0.95, true, std::nullopt, std::nullopt},
        {"low.png", "skipped", 0.9112, false, "Detected frame confidence is low", "low_confidence"},
        {"unaccepted.png", "skipped", 0.99, false, "Detected frame confidence is low",
         "low_confidence"},
        {"nan.png", "skipped", nan, false, "Detected frame confidence is low", "low_confidence"},
        {"undecodable.png", "failed", std::nullopt, false,
         "failed to decode image: " + dir.file("undecodable.png") + ": bad header", "engine_error"},
        {"vanishing.png", "failed", std::nullopt, false,
         "failed to open image: " + dir.file("vanishing.png") + ": No such file or directory",
         "preview_missing"},
    };
    const DetectSettings settings = settings_with(0.95);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Without a progress path only the counter is of interest; it must advance by exactly one
        // whatever the outcome.
        BatchProgress progress(0, std::nullopt, 1);
        const PhotoResult r = process_photo({"id", dir.touch(c.file)}, settings, progress);
        EXPECT_EQ(r.id, "id");
        EXPECT_EQ(r.status, c.status);
        ASSERT_EQ(r.confidence.has_value(), c.confidence.has_value());
        // NaN is unequal to itself, so the equality check below could never pass for it.
        if (c.confidence && std::isnan(*c.confidence)) {
            EXPECT_TRUE(std::isnan(*r.confidence));
        } else if (c.confidence) {
            EXPECT_EQ(*r.confidence, *c.confidence);
        }
        EXPECT_EQ(r.crop.has_value(), c.crop);
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_EQ(r.reasonCode, c.code);
        EXPECT_FALSE(r.diagnostics || r.candidates);
        EXPECT_EQ(progress.counter, 1u);
    }
}

TEST(PhotoJob, OkCropIsRoundedAndDiagnosticsFollowTheSetting) {
    ScriptedDetection scripted;
    BatchDir dir;
    DetectSettings settings = settings_with(0.9);
    BatchProgress progress(0, std::nullopt, 2);
    const ManifestPhoto photo{"id", dir.touch("ok.png")};

    const PhotoResult plain = process_photo(photo, settings, progress);
    ASSERT_TRUE(plain.crop);
    EXPECT_EQ(plain.crop->left, 0.123456);
    // A tiny negative edge keeps its sign through the rounding.
    EXPECT_EQ(plain.crop->top, 0.0);
    // -0.0000004 is -0.4 millionths, which rounds to -0.0. That compares equal to 0.0, so only the
    // sign bit can tell them apart.
    EXPECT_TRUE(std::signbit(plain.crop->top));
    EXPECT_EQ(plain.crop->angleDegrees, -1.5);
    EXPECT_FALSE(plain.diagnostics || plain.candidates);

    settings.saveCandidates = true;
    const PhotoResult saved = process_photo(photo, settings, progress);
    EXPECT_TRUE(saved.diagnostics && saved.candidates);
}

// One photo of three breaks inside its detection: it alone fails, with one
// fault line on standard error; the others are detected as usual and every
// photo advances the progress.
TEST(BatchDriver, InternalFaultFailsOnlyItsPhoto) {
    ScriptedDetection scripted;
    BatchDir dir;
    struct Case {
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"fault.png", "boom in photo"},
        {"throws.png", "plain exception"},
        {"opaque.png", "panic with non-string payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string progress = dir.file("progress.json");
        std::vector<ManifestPhoto> photos = {
            {"a", dir.touch("ok.png")}, {"b", dir.touch(c.file)}, {"c", dir.touch("low.png")}};

        // The capture redirects the standard error descriptor itself, so lines written by pool
        // threads are caught too. It has to be ended before the next turn of the loop starts
        // another.
        testing::internal::CaptureStderr();
        const auto results = detect_batch_parallel(photos, settings_with(0.95), progress, 0, 3);
        const std::string err = testing::internal::GetCapturedStderr();

        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0].status, "ok");
        EXPECT_EQ(results[1].id, "b");
        EXPECT_EQ(results[1].status, "failed");
        EXPECT_EQ(results[1].reason, std::string("Internal engine error: ") + c.text);
        EXPECT_EQ(results[1].reasonCode, "engine_error");
        EXPECT_FALSE(results[1].confidence || results[1].crop);
        EXPECT_EQ(results[2].status, "skipped");
        EXPECT_EQ(count_of(err, c.text), 1u) << err;
        EXPECT_EQ(read_file(progress),
                  "{\"completed\":3,\"total\":3,\"caption\":\"Detecting film frame 3 of 3\"}");
    }
}

// A caller polling the progress file while a batch runs sees only whole
// documents, and the count never goes back.
TEST(BatchDriver, PollingReaderSeesWholeIncreasingProgress) {
    BatchDir dir;
    const std::string progress = dir.file("progress.json");
    std::vector<ManifestPhoto> photos;
    // None of these files exists, so the photos fail without a detection and the batch is little
    // more than a rapid series of progress updates.
    for (int i = 0; i < 400; ++i) photos.push_back({std::to_string(i), dir.file("none.png")});

    std::atomic<bool> done{false};
    // Filled by the reader thread alone and looked at only after the join, so it needs no lock.
    std::vector<std::string> problems;
    std::uint64_t reads = 0;
    std::thread reader([&] {
        std::uint64_t last = 0;
        while (!done) {
            // The reader starts before the batch and may be ahead of the first progress document.
            if (!fs::exists(progress)) continue;
            const std::string text = read_file(progress);
            unsigned long long completed = 0, shown = 0;
            int end = 0;
            const std::string pattern =
                "{\"completed\":%llu,\"total\":402,\"caption\":\"Detecting film frame %llu of "
                "402\"}%n";
            // %n stores how many characters were matched and is not part of the returned count,
            // hence 2. If the text after the second number differs, sscanf still returns 2 but
            // leaves end at 0, and the size comparison catches it.
            if (std::sscanf(text.c_str(), pattern.c_str(), &completed, &shown, &end) != 2 ||
                static_cast<std::size_t>(end) != text.size() || shown != completed) {
                problems.push_back(text);
            } else if (completed < last) {
                // Only a smaller count is a problem; reading the same document twice is normal.
                problems.push_back("went back: " + text);
            } else {
                last = completed;
            }
            ++reads;
        }
    });
    const auto results = detect_batch_parallel(photos, settings_with(0.5), progress, 2, 402);
    // Must come before the join, or the reader would loop forever.
    done = true;
    reader.join();

    EXPECT_EQ(results.size(), 400u);
    // The streamed message is evaluated only on failure, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(read_file(progress),
              "{\"completed\":402,\"total\":402,\"caption\":\"Detecting film frame 402 of 402\"}");
}


// A 24-bit BMP: a dark holder with a lighter, textured frame at the given
// box, so that the detection has something to find.
void write_bmp(const std::string& path, int width, int height, int left, int top, int right,
               int bottom) {
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16.
    const int row = (width * 3 + 3) / 4 * 4;
    const std::uint32_t data = static_cast<std::uint32_t>(row * height);
    // 54 is the 14-byte file header plus the 40-byte info header. The zero fill also supplies the
    // fields not set below, such as "no compression".
    std::string bytes(54 + data, '\0');
    // BMP fields are little-endian, so the lowest byte goes first.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, 54 + data);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    bytes[26] = 1;
    bytes[28] = 24;
    put32(34, data);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool inside = x >= left && x < right && y >= top && y < bottom;
            // Inside values run from 150 to 209, outside ones from 25 to 29, so the texture never
            // blurs the border between them.
            const int v = inside ? 150 + (x * 7 + y * 13) % 60 : 25 + (x + y) % 5;
            // A positive height in the header means that rows are stored bottom-up, so y = 0 goes
            // last.
            const std::size_t at = 54 + static_cast<std::size_t>((height - 1 - y) * row + x * 3);
            bytes[at] = bytes[at + 1] = bytes[at + 2] = static_cast<char>(v);
        }
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

struct EngineRun {
    // Stays -1 when the engine could not be started or the command did not exit normally, so a
    // check for 0 fails in both cases.
    int status = -1;
    std::string out;
};

EngineRun run_engine(const std::string& threads, const std::string& manifest) {
    // Killed if it has not ended after a long while: a hung engine fails
    // its test instead of hanging it.
    const std::string command = "KESTRINE_THREADS=" + threads + " timeout -s KILL 120 '" +
                                KESTRINE_ENGINE_BINARY + "' '" + manifest + "' 2>/dev/null";
    EngineRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.out.append(buffer.data(), n);
    // The output has been read to its end by now; closing earlier could cut off an engine that is
    // still writing.
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return run;
}

// The pool's size changes how photos and their stages are spread over
// threads, never what is reported.
TEST(BatchDriver, OneWorkerAndManyGiveTheSameDocument) {
    BatchDir dir;
    write_bmp(dir.file("a.bmp"), 180, 120, 20, 15, 160, 105);
    write_bmp(dir.file("b.bmp"), 180, 120, 25, 12, 158, 100);
    write_bmp(dir.file("c.bmp"), 120, 180, 15, 20, 105, 160);
    write_bmp(dir.file("d.bmp"), 160, 160, 20, 20, 140, 140);
    std::string photos;
    // "missing" has no bitmap, which puts a failed photo between detected ones and tests its place
    // in the order.
    for (const char* id : {"a", "b", "c", "missing", "d"}) {
        if (!photos.empty()) photos += ",";
        photos += "{\"id\":\"" + std::string(id) + "\",\"path\":\"" + dir.file(std::string(id) + ".bmp") +
                  "\"}";
    }
    const std::string manifest = dir.file("manifest.json");
    std::ofstream(manifest)
        << "{\"version\":1,\"settings\":{\"format\":\"auto\",\"target\":\"inside_image\","
           "\"minConfidence\":0.3,\"maxRotationDegrees\":3,\"saveCandidates\":true,"
           "\"stabilizeRoll\":true},\"photos\":["
        << photos << "]}";

    const EngineRun one = run_engine("1", manifest);
    // Eight is granted in full even on a single processor, as the ceiling is eight workers per
    // processor.
    const EngineRun many = run_engine("8", manifest);
    ASSERT_EQ(one.status, 0);
    ASSERT_EQ(many.status, 0);
    EXPECT_EQ(one.out.rfind("{\"version\":1,\"results\":[{\"id\":\"a\"", 0), 0u) << one.out;
    EXPECT_NE(one.out.find("\"id\":\"missing\",\"status\":\"failed\""), std::string::npos)
        << one.out;
    // Byte for byte, including the candidates that saveCandidates adds to the document.
    EXPECT_EQ(one.out, many.out);
}

}  // namespace
}  // namespace kestrine
