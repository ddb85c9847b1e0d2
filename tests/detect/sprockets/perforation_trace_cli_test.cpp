// A traced engine run over a preview with two rows of perforation holes
// prints the bands line and the prior line, each whole, on standard error.
#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kestrine {
namespace {

// Splits at newlines only and keeps any other byte. A file that can't be opened gives an empty
// list, so the lookups below fail rather than crash.
std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PerforationTrace, TracedRunPrintsBandsAndPriorLines) {
    testing::ScratchDir dir;
    // Black film with white holes 40 wide every 118 columns in rows 30 .. 50
    // and 750 .. 770 (centres 40 and 760).
    const std::string preview = dir.file("strip.png");
    // Holes start at columns 10, 128, ..., 600. A seventh would start at 718 and be cut to two
    // columns by the 720 edge, so the index limit of 6 drops it.
    testing::write_grey_png(preview, 720, 800, [](std::uint32_t x, std::uint32_t y) {
        const bool in_rows = (y >= 30 && y <= 50) || (y >= 750 && y <= 770);
        const bool in_hole = x >= 10 && (x - 10) % 118 < 40 && (x - 10) / 118 < 6;
        return in_rows && in_hole ? 255 : 0;
    });
    const std::string manifest = dir.file("m.json");
    // The temporary stream closes at the end of this statement, so the manifest is complete on
    // disk before the engine starts. The preview path goes into the JSON unescaped.
    std::ofstream(manifest) << "{\"version\":1,\"settings\":{\"format\":\"6x6\",\"target\":"
                               "\"inside_image\",\"minConfidence\":0.5,\"maxRotationDegrees\":3},"
                               "\"photos\":[{\"id\":\"a\",\"path\":\""
                            << preview << "\"}]}\n";
    const std::string err = dir.file("stderr.txt");
    // env -i empties the environment, so the caller's variables can't alter the trace.
    const std::string command = "env -i KESTRINE_TRACE=1 KESTRINE_THREADS=2 '" +
                                std::string(KESTRINE_ENGINE_BINARY) + "' '" + manifest +
                                "' >/dev/null 2>'" + err + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const std::vector<std::string> lines = lines_of(err);
    // Compares whole lines, so a line broken up or mixed with other output doesn't match, while
    // unrelated lines are ignored.
    auto has = [&](const std::string& want) {
        for (const std::string& l : lines) {
            if (l == want) return true;
        }
        return false;
    };
    EXPECT_TRUE(has("perforation bands (threshold 0.900): [PerforationBand { vertical: false, "
                    "start: 30, end: 50, pitch: 118.0 }, PerforationBand { vertical: false, "
                    "start: 750, end: 770, pitch: 118.0 }]"));
    // The low and high values lie 49.6 rows inside the row centres 40 and 760.
    EXPECT_TRUE(has("perforation prior: vertical=false scale_rows=24.81 scale_pitch=24.84 "
                    "low=89.6 high=710.4 base=Some(0.0)"));
    std::ostringstream all;
    for (const std::string& l : lines) all << l << '\n';
    // A missing bands line gives npos, the largest value, and fails here.
    EXPECT_LT(all.str().find("perforation bands"), all.str().find("perforation prior"))
        << all.str();
}

}  // namespace
}  // namespace kestrine
