// Preview paths that name something other than a regular file: a FIFO, a
// device, a directory. The decoder must refuse them at once, without waiting
// for a writer or reading forever, and the rest of a run goes on.
#include "detect/io/image_decode.hpp"

#include "detect/io/image_fixtures.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrine {
namespace {

using testing::RgbImage;
using testing::ScratchDir;

// A FIFO that this process keeps open at both ends, with a few bytes inside:
// a reader that opened it blocking would get them and fail to decode rather
// than wait forever, so a fault shows as a failed test, not a hung one.
class HeldFifo {
public:
    explicit HeldFifo(const std::string& path) {
        if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
        reader_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const std::string junk = "not an image\n";
        if (reader_ < 0 || writer_ < 0 ||
            ::write(writer_, junk.data(), junk.size()) != static_cast<ssize_t>(junk.size())) {
            std::abort();
        }
    }
    ~HeldFifo() {
        ::close(writer_);
        ::close(reader_);
    }
    HeldFifo(const HeldFifo&) = delete;
    HeldFifo& operator=(const HeldFifo&) = delete;

private:
    int reader_ = -1;
    int writer_ = -1;
};

TEST(PreviewFileKind, OnlyARegularFileIsOpenedAfterFollowingLinks) {
    ScratchDir dir;
    const std::string png = dir.file("real.png");
    testing::write_grey_png(png, 4, 4, [](auto, auto) { return 9; });
    std::filesystem::create_directory(dir.file("folder.png"));
    std::filesystem::create_symlink(png, dir.file("link.png"));
    std::filesystem::create_symlink(dir.file("folder.png"), dir.file("link-to-folder.png"));
    std::filesystem::create_symlink("/dev/null", dir.file("null.png"));
    const HeldFifo fifo(dir.file("pipe.png"));

    RgbImage linked;
    Status st = decode_image(dir.file("link.png"), linked);
    ASSERT_TRUE(st.ok()) << st.error().joined();
    EXPECT_EQ(linked.width, 4u);

    for (const std::string name : {"pipe.png", "null.png", "folder.png", "link-to-folder.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        RgbImage image;
        st = decode_image(path, image);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error().joined(), "failed to open image: " + path + ": not a regular file");
        EXPECT_FALSE(image.begun);
    }
}

// Runs the engine on a manifest and returns its standard output.
std::string run_engine(const ScratchDir& dir, const std::string& manifest) {
    const std::string manifest_path = dir.file("manifest.json");
    testing::write_bytes(manifest_path, std::vector<std::uint8_t>(manifest.begin(), manifest.end()));
    const std::string out_path = dir.file("stdout.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string binary = KESTRINE_ENGINE_BINARY;
    std::string argument = manifest_path;
    char* argv[] = {binary.data(), argument.data(), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << binary;
    if (rc != 0) return {};
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return test_support::read_file(out_path);
}

std::string manifest_of(const std::vector<std::pair<std::string, std::string>>& photos) {
    std::string m =
        "{\"version\":1,\"settings\":{\"format\":\"auto\",\"target\":\"inside_image\","
        "\"minConfidence\":0.5,\"maxRotationDegrees\":3},\"photos\":[";
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (i > 0) m += ",";
        m += "{\"id\":\"" + photos[i].first + "\",\"path\":\"" + photos[i].second + "\"}";
    }
    return m + "]}\n";
}

TEST(PreviewFileKind, AFifoInARunFailsAloneAndTheRunEnds) {
    ScratchDir dir;
    const std::string preview = std::string(KESTRINE_SOURCE_DIR) + "/examples/previews/frame-01-35mm.png";
    const std::string pipe = dir.file("pipe.png");
    const HeldFifo fifo(pipe);

    const std::string alone = run_engine(dir, manifest_of({{"frame", preview}}));
    const std::string prefix = "{\"version\":1,\"results\":[";
    ASSERT_EQ(alone.rfind(prefix, 0), 0u) << alone;
    const std::string frame_result = alone.substr(prefix.size(), alone.size() - prefix.size() - 3);
    ASSERT_NE(frame_result.find("\"status\":\"ok\""), std::string::npos) << alone;

    const std::string both = run_engine(dir, manifest_of({{"pipe", pipe}, {"frame", preview}}));
    EXPECT_EQ(both, prefix +
                        "{\"id\":\"pipe\",\"status\":\"failed\",\"reason\":\"failed to open image: " + pipe +
                        ": not a regular file\",\"reasonCode\":\"engine_error\"}," + frame_result + "]}\n");
}

}  // namespace
}  // namespace kestrine
