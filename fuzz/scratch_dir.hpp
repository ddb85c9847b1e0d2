// The targets hand their inputs to the engine by path, and the decoder is
// chosen by the file's extension, so each process writes them into a private
// directory under $TMPDIR (fuzz/run.sh points it into the build directory).
// The directory is removed when the process exits normally; a crash leaves
// it for inspection.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrine::fuzz {

class ScratchDir {
public:
    ScratchDir() {
        const char* tmp = std::getenv("TMPDIR");
        path_ =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrine-fuzz-XXXXXX";
        if (::mkdtemp(path_.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& scratch_dir() {
    static const ScratchDir dir;
    return dir.path();
}

// Replaces the file `name` of the scratch directory with `bytes`; returns
// its path.
inline std::string write_scratch_file(std::string_view name, std::string_view bytes) {
    const std::string path = scratch_dir() + "/" + std::string(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

}  // namespace kestrine::fuzz
