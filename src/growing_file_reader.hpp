// A buffered reader over a file that another process is still appending to.
// It reads through a raw file descriptor, so reaching the end of the file is
// not a state: the next read simply returns whatever was appended since.
// Lines are assembled in a buffer that the caller keeps, so a line whose line
// feed has not been written yet stays there and is completed by later reads.
// A pipe (a named FIFO) is read the same way: a read never waits for its
// writer, and what the writer has not written yet counts as the end for now.
// Failures carry the operating system's text alone.
#pragma once

#include "error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine {

class GrowingFileReader {
public:
    static constexpr std::size_t kBufferSize = 8192;

    static Expected<GrowingFileReader> open(const std::string& path);

    GrowingFileReader(GrowingFileReader&& other) noexcept;
    GrowingFileReader& operator=(GrowingFileReader&& other) noexcept;
    GrowingFileReader(const GrowingFileReader&) = delete;
    GrowingFileReader& operator=(const GrowingFileReader&) = delete;
    ~GrowingFileReader();

    // Appends to `line` the bytes up to and including the next line feed,
    // or, when none has been written yet, up to the current end of the file;
    // but stops once `line` holds `most` bytes, so that a line without end
    // (a file that never ends, or never writes a line feed) stays bounded.
    Status read_line(std::string& line, std::size_t most);

    // True when nothing follows what was read so far: no byte waits in the
    // buffer and one more read from the file finds its current end.
    Expected<bool> nothing_follows();

    // The number of bytes read from the file so far, buffered ones included.
    std::uint64_t bytes_read() const { return bytes_read_; }

    // The file's current size; none when it is not a regular file (a pipe
    // has no size to compare with what was read).
    Expected<std::optional<std::uint64_t>> regular_file_size() const;

    // True when the last read was of a pipe that held nothing while its
    // writer is still to come or still has it open: more may arrive, where
    // the end of a file (or of a pipe whose writer closed it) is all there
    // is for now. Always false for anything but a pipe.
    bool awaiting_writer() const { return awaiting_writer_; }

private:
    GrowingFileReader(int fd, bool pipe);
    bool has_buffered() const { return pos_ < end_; }
    // Refills the empty buffer with one read; 0 bytes means the current end
    // of the file.
    Expected<std::size_t> fill();
    bool writer_hung_up() const;

    int fd_ = -1;
    bool pipe_ = false;
    bool awaiting_writer_ = false;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint64_t bytes_read_ = 0;
};

}  // namespace kestrine
