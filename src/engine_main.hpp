// The engine's run: the command line, plain mode over a whole manifest file
// or follow mode over a growing preview stream, and the finishing steps
// (roll stabilisation, final progress captions, the results line on
// standard output). Runs on the main thread; the photos themselves are
// detected by the batch driver on the worker pool.
#pragma once

#include "error.hpp"
#include "manifest.hpp"
#include "manifest_reader.hpp"
#include "photo_result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitPreviewTimeout = 75;
inline constexpr int kExitInternalFault = 101;

struct CommandLine {
    std::string manifest_path;
    // Present in follow mode: the expected number of preview records.
    std::optional<std::uint64_t> follow_count;
};

// Reads the arguments (index 0 the program name). Arguments after the ones
// used are ignored, and so is a third word other than "--follow".
Expected<CommandLine> parse_command_line(std::span<const char* const> args);

// An unsigned 64-bit decimal number: one optional '+', then ASCII digits and
// nothing else.
Expected<std::uint64_t> parse_preview_count(std::string_view text);

// The whole manifest file as text, checked to be UTF-8. A file longer than
// `limit` bytes fails, and no more than `limit` bytes are read of it.
Expected<std::string> read_manifest_file(const std::string& path,
                                         std::size_t limit = kManifestByteLimit);

// The run: the exit status (0, or 75 after the preview wait timed out), or
// the error that ends it with the exit report and status 1. Internal faults
// propagate as InternalFault.
Expected<int> engine_main(std::span<const char* const> args);

// A timed-out preview wait ends the run with its own line and status 75;
// every other error is handed back unchanged.
Expected<int> preview_timeout_exit(Error error);

// The finishing steps after the last batch; returns status 0 once the
// results line was written. A failed write to standard output is an
// internal fault.
int finish_run(std::vector<PhotoResult>& results, const DetectSettings& settings);

}  // namespace kestrine
