#include "progress_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrine {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "progress-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ProgressTempPath, SiblingNames) {
    struct Case {
        const char* path;
        const char* sibling;
    };
    const Case cases[] = {
        {"run/progress.json", "run/progress.progress.tmp"},
        {"a.b.c", "a.b.progress.tmp"},
        {"name.", "name.progress.tmp"},
        {"progress", "progress.progress.tmp"},
        {".status", ".status.progress.tmp"},
        {"...", "...progress.tmp"},
        // A full stop in a directory name is not the file's extension.
        {"/data/roll.d/status", "/data/roll.d/status.progress.tmp"},
        {"/data/roll.d/.status", "/data/roll.d/.status.progress.tmp"},
        // Trailing separators and "." components name no file of their own.
        {"out/p.json/", "out/p.progress.tmp"},
        {"out//p.json//", "out//p.progress.tmp"},
        {"out/p.json/./", "out/p.progress.tmp"},
        // No final name: the path stands for itself.
        {"", ""},
        {"/", "/"},
        {"//", "//"},
        {".", "."},
        {"..", ".."},
        {"run/..", "run/.."},
        {"run/../", "run/../"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progress_temp_path(c.path), c.sibling) << "path \"" << c.path << "\"";
    }
}

TEST(WriteProgress, WritesTheCompactObjectThroughTheSibling) {
    TempDir dir;
    const std::string target = dir / "status.json";
    const std::string sibling = dir / "status.progress.tmp";

    // A stale, longer sibling from an earlier failed rename must not leak
    // its tail into the new content.
    std::ofstream(sibling) << "{\"completed\":123456789,\"total\":123456789,\"caption\":\"old\"}";

    write_progress(target, 0, 0, "Starting detection");
    EXPECT_EQ(read_file(target), "{\"completed\":0,\"total\":1,\"caption\":\"Starting detection\"}");
    EXPECT_FALSE(fs::exists(sibling));

    write_progress(target, 3, 10, "say \"cheese\"\nnow\\");
    EXPECT_EQ(read_file(target),
              "{\"completed\":3,\"total\":10,\"caption\":\"say \\\"cheese\\\"\\nnow\\\\\"}");
    EXPECT_FALSE(fs::exists(sibling));
}

TEST(WriteProgress, FailuresAreSilentAndKeepThePreviousFile) {
    TempDir dir;

    // Directory missing: nothing appears anywhere.
    write_progress(dir / "missing/status.json", 1, 2, "x");
    EXPECT_TRUE(fs::is_empty(dir.path));

    // A NUL byte: cut short, the name would have been "cut".
    write_progress(std::string(dir / "cut") + std::string("\0.json", 6), 1, 2, "x");
    EXPECT_TRUE(fs::is_empty(dir.path));

    // The sibling cannot be written: the previous content stays untouched.
    const std::string kept = dir / "kept.json";
    write_progress(kept, 1, 2, "first");
    fs::create_directory(dir / "kept.progress.tmp");
    write_progress(kept, 2, 2, "second");
    EXPECT_EQ(read_file(kept), "{\"completed\":1,\"total\":2,\"caption\":\"first\"}");

    // The rename fails (the target is a non-empty directory): the target
    // stays and the complete sibling is left where it is.
    const std::string blocked = dir / "blocked.json";
    fs::create_directories(fs::path(blocked) / "inside");
    write_progress(blocked, 5, 6, "late");
    EXPECT_TRUE(fs::is_directory(fs::path(blocked) / "inside"));
    EXPECT_EQ(read_file(dir / "blocked.progress.tmp"),
              "{\"completed\":5,\"total\":6,\"caption\":\"late\"}");
}

}  // namespace
}  // namespace kestrine
