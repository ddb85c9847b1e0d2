#include "progress_file.hpp"

#include "test_support/scratch_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <iterator>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace kestrine {
namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::ScratchDir;

TEST(ProgressTempPath, SiblingNames) {
    struct Case {
        const char* path;
        const char* sibling;  // null: no progress is written there
    };
    const Case cases[] = {
        {"run/progress.json", "run/progress.progress.tmp"},
        {"a.b.c", "a.b.progress.tmp"},
        {"name.", "name.progress.tmp"},
        {"progress", "progress.progress.tmp"},
        {".status", ".status.progress.tmp"},
        {"...", "...progress.tmp"},
        {"a.progress.tmp.json", "a.progress.tmp.progress.tmp"},
        {"progress.tmp", "progress.progress.tmp"},
        // A full stop in a directory name is not the file's extension.
        {"/data/roll.d/status", "/data/roll.d/status.progress.tmp"},
        {"/data/roll.d/.status", "/data/roll.d/.status.progress.tmp"},
        // Another path's sibling: a write for status.json would remove it.
        {"status.progress.tmp", nullptr},
        {"run/.progress.tmp", nullptr},
        // No final name, or a directory's.
        {"out/p.json/", nullptr},
        {"out//p.json//", nullptr},
        {"out/p.json/.", nullptr},
        {"", nullptr},
        {"/", nullptr},
        {"//", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"run/..", nullptr},
        {"run/../", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> sibling = progress_temp_path(c.path);
        if (c.sibling == nullptr) {
            EXPECT_FALSE(sibling) << "path \"" << c.path << "\" gave \"" << *sibling << "\"";
        } else {
            EXPECT_EQ(sibling, std::optional<std::string>(c.sibling)) << "path \"" << c.path << "\"";
        }
    }
}

// A path that ends in a separator names a directory or nothing, and one
// whose name is another path's sibling would be removed by that path's
// writes: neither is written, and no file beside them is touched, the one at
// the sibling's name above all.
TEST(WriteProgress, APathThatNamesNoProgressFileTouchesNothing) {
    struct Case {
        const char* path;  // in the scratch directory
        const char* directory;  // made first, when not null
    };
    const Case cases[] = {
        {"p.json/", nullptr},
        {"p.json/", "p.json"},
        {"p.json/.", "p.json"},
        {"p.progress.tmp", nullptr},
        {"p.json.progress.tmp", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScratchDir dir("progress");
        if (c.directory != nullptr) fs::create_directory(dir.path() / c.directory);
        // Files of the user's at every name an old run of the engine might
        // have left behind.
        const char* const theirs[] = {"p.progress.tmp", "p.json.progress.tmp",
                                      "p.progress.progress.tmp", "p.json.progress.progress.tmp"};
        for (const char* name : theirs) std::ofstream(dir.file(name)) << name;
        const auto entries = [&] {
            return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator());
        };
        const auto before = entries();

        write_progress(dir.file(c.path), 1, 2, "Detecting film frame 1 of 2");

        for (const char* name : theirs) EXPECT_EQ(read_file(dir.file(name)), name);
        EXPECT_EQ(entries(), before);
        if (c.directory != nullptr) {
            EXPECT_TRUE(fs::is_empty(dir.path() / c.directory));
        }
    }
}

TEST(WriteProgress, WritesTheCompactObjectThroughTheSibling) {
    ScratchDir dir("progress");
    const std::string target = dir.file("status.json");
    const std::string sibling = dir.file("status.progress.tmp");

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
    ScratchDir dir("progress");

    // Directory missing: nothing appears anywhere.
    write_progress(dir.file("missing/status.json"), 1, 2, "x");
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // A NUL byte: cut short, the name would have been "cut".
    write_progress(dir.file("cut") + std::string("\0.json", 6), 1, 2, "x");
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // The sibling cannot be written: the previous content stays untouched.
    const std::string kept = dir.file("kept.json");
    write_progress(kept, 1, 2, "first");
    fs::create_directory(dir.file("kept.progress.tmp"));
    write_progress(kept, 2, 2, "second");
    EXPECT_EQ(read_file(kept), "{\"completed\":1,\"total\":2,\"caption\":\"first\"}");

}

// The path names a directory, so the rename fails: the directory stays as it
// was and the sibling written for the rename does not stay behind.
TEST(WriteProgress, AFailedRenameLeavesNoSibling) {
    struct Case {
        const char* path;  // in the scratch directory
        const char* directory;
        const char* sibling;
    };
    const Case cases[] = {
        {"pdir", "pdir", "pdir.progress.tmp"},
        {"pdir/", "pdir", "pdir.progress.tmp"},
        {"full.json", "full.json/inside", "full.progress.tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ScratchDir dir("progress");
        fs::create_directories(dir.path() / c.directory);
        write_progress(dir.file(c.path), 5, 6, "late");
        EXPECT_TRUE(fs::is_directory(dir.path() / c.directory));
        EXPECT_FALSE(fs::exists(dir.path() / c.sibling));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// Whatever stands at the sibling's name before a write, the text lands only
// in a file the write made itself: a link there is never written through (a
// user's file it points to keeps its content, a dangling one creates nothing
// where it points), a pipe cannot hold the run, and a sibling left behind by
// an earlier run does not stop progress. A node that is neither a regular
// file nor a link stays as it was, and that step is not written.
TEST(WriteProgress, TheSiblingIsAlwaysAFreshFile) {
    struct Case {
        const char* name;
        bool needs_root;
        // Makes the node at `sibling`; `user` is a file of the user's.
        void (*make)(const std::string& sibling, const std::string& user,
                     const std::string& elsewhere);
        bool written;  // whether the step reaches the progress file
        fs::file_type left;  // what stays at the sibling's name
    };
    const Case cases[] = {
        {"symbolic link to a user's file", false,
         [](const std::string& s, const std::string& u, const std::string&) {
             fs::create_symlink(u, s);
         },
         true, fs::file_type::not_found},
        {"dangling symbolic link", false,
         [](const std::string& s, const std::string&, const std::string& e) {
             fs::create_symlink(e + "/made.txt", s);
         },
         true, fs::file_type::not_found},
        {"hard link to a user's file", false,
         [](const std::string& s, const std::string& u, const std::string&) {
             fs::create_hard_link(u, s);
         },
         true, fs::file_type::not_found},
        {"stale sibling", false,
         [](const std::string& s, const std::string&, const std::string&) {
             std::ofstream(s) << "{\"completed\":1,\"total\":2,\"caption\":\"stale, and longer\"}";
         },
         true, fs::file_type::not_found},
        {"named pipe", false,
         [](const std::string& s, const std::string&, const std::string&) {
             ASSERT_EQ(::mkfifo(s.c_str(), 0600), 0);
         },
         false, fs::file_type::fifo},
        {"character device", true,
         [](const std::string& s, const std::string&, const std::string&) {
             ASSERT_EQ(::mknod(s.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
         },
         false, fs::file_type::character},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows that need root come last, so the others have run.
        if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
        ScratchDir dir("progress");
        const std::string target = dir.file("status.json");
        const std::string sibling = dir.file("status.progress.tmp");
        const std::string user = dir.file("user.txt");
        const std::string elsewhere = dir.file("elsewhere");
        std::ofstream(user) << "mine";
        fs::create_directory(elsewhere);
        c.make(sibling, user, elsewhere);

        // A write stuck on the pipe fails the row instead of hanging the
        // test: after a long while a reader comes and lets it finish.
        auto step = std::async(std::launch::async, [&] {
            write_progress(target, 2, 3, "Detecting film frame 2 of 3");
        });
        if (step.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the write waited on the node at the sibling's name";
            const int fd = ::open(sibling.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            step.wait();
            if (fd >= 0) ::close(fd);
        }

        EXPECT_EQ(read_file(user), "mine");
        EXPECT_TRUE(fs::is_empty(elsewhere));
        if (c.written) {
            EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular);
            EXPECT_EQ(read_file(target),
                      "{\"completed\":2,\"total\":3,\"caption\":\"Detecting film frame 2 of 3\"}");
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
        }
        EXPECT_EQ(fs::symlink_status(sibling).type(), c.left);
    }
}

// Files may grow to `limit` bytes only while it lives, and a write beyond
// that fails with EFBIG instead of killing the process: to a writer, the
// disk is full from there on.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*old_handler_)(int) = SIG_DFL;
};

// The sibling was created but the disk filled before it held the whole
// text: the previous file stays, and the sibling, empty or cut short, goes.
TEST(WriteProgress, ASiblingThatCouldNotBeWrittenWholeIsRemoved) {
    for (const rlim_t room : {rlim_t{0}, rlim_t{10}}) {
        SCOPED_TRACE(room);
        ScratchDir dir("progress");
        const std::string target = dir.file("status.json");
        write_progress(target, 1, 2, "first");
        {
            FileSizeLimit full(room);
            write_progress(target, 2, 2, "second, never written");
        }
        EXPECT_EQ(read_file(target), "{\"completed\":1,\"total\":2,\"caption\":\"first\"}");
        EXPECT_FALSE(fs::exists(dir.file("status.progress.tmp")));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

// A path naming a device node or a pipe is some other party's: it is never
// replaced (and never opened, so a pipe without a reader cannot hold the
// run), and no sibling is left beside it. A symbolic link is replaced
// itself, whatever it points to.
TEST(WriteProgress, OnlyARegularFileOrALinkIsReplaced) {
    struct Case {
        const char* name;
        bool needs_root;
        // Makes the node at the progress path.
        int (*make)(const char* path);
        fs::file_type kept;
    };
    const Case cases[] = {
        {"pipe", false, [](const char* p) { return ::mkfifo(p, 0600); }, fs::file_type::fifo},
        {"character device", true,
         [](const char* p) { return ::mknod(p, S_IFCHR | 0600, makedev(1, 3)); },
         fs::file_type::character},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows that need root come last, so the others have run.
        if (c.needs_root && ::geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
        ScratchDir dir("progress");
        const std::string target = dir.file("status.json");
        ASSERT_EQ(c.make(target.c_str()), 0);

        write_progress(target, 1, 2, "first");
        EXPECT_EQ(fs::symlink_status(target).type(), c.kept);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

        // Through a link the same node is safe: the link is what goes.
        const std::string link = dir.file("link.json");
        fs::create_symlink(target, link);
        write_progress(link, 1, 2, "first");
        EXPECT_EQ(fs::symlink_status(link).type(), fs::file_type::regular);
        EXPECT_EQ(read_file(link), "{\"completed\":1,\"total\":2,\"caption\":\"first\"}");
        EXPECT_EQ(fs::symlink_status(target).type(), c.kept);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }
}

}  // namespace
}  // namespace kestrine
