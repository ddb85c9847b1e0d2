// The results document of the sample roll is the same byte for byte whatever
// the size of the worker pool and whether tracing is on: parallel stages and
// the trace switch may change how the work is done, never what is reported.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace kestrine {
namespace {

std::string run_sample_roll(const std::string& environment) {
    // The sample manifest names its previews relative to the source tree.
    const std::string command = "cd '" + std::string(KESTRINE_SOURCE_DIR) + "' && env " +
                                environment + " '" + KESTRINE_ENGINE_BINARY +
                                "' examples/manifest.json 2>/dev/null";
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

}  // namespace
}  // namespace kestrine
