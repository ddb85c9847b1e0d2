// Files on disk for tests: a private scratch directory that disappears with
// the test, and a whole-file reader for checking what the engine wrote.
#pragma once

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <stdlib.h>

namespace kestrine::test_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. The path is canonical, so texts the
// engine builds from a resolved path compare equal to the test's own.
class ScratchDir {
public:
    explicit ScratchDir(std::string_view prefix) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        // Thrown rather than aborted, so the test framework reports it as
        // the failure of the one test that needed the directory.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create " + pattern + ": " + std::strerror(errno));
        }
        path_ = std::filesystem::canonical(pattern);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The whole file, byte for byte; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Streaming the buffer turns a read error into an empty result instead
    // of an exception.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace kestrine::test_support
