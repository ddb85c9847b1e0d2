// The results document is the same byte for byte whatever the size of the
// worker pool and whether tracing is on: parallel stages and the trace switch
// may change how the work is done, never what is reported. And it is the
// same as the stored copy made before any speed work: an optimisation that
// moves one digit of one crop is a regression, not a speed-up.
#include <gtest/gtest.h>

#include "test_support/scratch_dir.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>

namespace kestrine {
namespace {

const std::string kSourceDir = KESTRINE_SOURCE_DIR;

// Runs the engine from `directory` (manifests name their previews relative
// to it) and returns what it printed on standard output.
std::string run_roll(const std::string& directory, const std::string& manifest,
                     const std::string& environment) {
    const std::string command = "cd '" + directory + "' && env " + environment + " '" +
                                KESTRINE_ENGINE_BINARY + "' '" + manifest + "' 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << environment;
    return out;
}

std::string run_sample_roll(const std::string& environment) {
    return run_roll(kSourceDir, "examples/manifest.json", environment);
}

std::string pinned(const std::string& name) {
    const std::string text = test_support::read_file(kSourceDir + "/tests/pinned/" + name);
    EXPECT_FALSE(text.empty()) << "no stored document " << name;
    return text;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(EngineDeterminism, SampleRollIsTheSameForAnyPoolAndWithTracing) {
    const std::string reference = run_sample_roll("KESTRINE_THREADS=1");
    // Every frame of the sample roll is found; a document of three skipped
    // photos would be "deterministic" too, and prove nothing.
    ASSERT_EQ(count_of(reference, "\"status\":\"ok\""), 3u) << reference;
    for (const char* environment :
         {"KESTRINE_THREADS=2", "KESTRINE_THREADS=8", "KESTRINE_THREADS=1 KESTRINE_TRACE=1",
          "KESTRINE_THREADS=8 KESTRINE_TRACE= KESTRINE_TRACE_ALL=1"}) {
        EXPECT_EQ(run_sample_roll(environment), reference) << environment;
    }
}

TEST(EnginePinnedDocument, SampleRollMatchesTheStoredDocument) {
    const std::string stored = pinned("sample_roll.json");
    for (const char* environment : {"KESTRINE_THREADS=1", "KESTRINE_THREADS=8 KESTRINE_TRACE=1"}) {
        EXPECT_EQ(run_sample_roll(environment), stored) << environment;
    }
}

// The real scans are not part of the repository; they lie beside it on the
// machines that have them.
TEST(EnginePinnedDocument, RealScansMatchTheStoredDocument) {
    const std::string scans = kSourceDir + "/../shared/realscans";
    if (!std::filesystem::is_regular_file(scans + "/manifest.json")) {
        GTEST_SKIP() << "no real scans beside the repository";
    }
    const std::string stored = pinned("realscans.json");
    for (const char* environment : {"KESTRINE_THREADS=1", "KESTRINE_THREADS=8"}) {
        EXPECT_EQ(run_roll(scans, "manifest.json", environment), stored) << environment;
    }
}

// The rendered bench roll reaches what the three sample previews do not:
// TIFF and BMP files, grey scans, large previews, strips turned a quarter and
// rotations across the whole searched range.
TEST(EnginePinnedDocument, BenchRollMatchesTheStoredDocument) {
    const test_support::ScratchDir dir("kestrine-bench-roll");
    const std::string render = "'" + std::string(KESTRINE_SAMPLE_ROLL_BINARY) + "' --bench '" +
                               dir.path().string() + "'";
    ASSERT_EQ(std::system(render.c_str()), 0) << render;
    const std::string stored = pinned("bench_roll.json");
    for (const char* environment : {"KESTRINE_THREADS=1", "KESTRINE_THREADS=8"}) {
        EXPECT_EQ(run_roll(dir.path().string(), "manifest.json", environment), stored) << environment;
    }
}

}  // namespace
}  // namespace kestrine
