// The progress file: one compact JSON object {"completed","total","caption"}
// that replaces the whole file on every step, through a temporary sibling and
// a rename, so a reader never sees a partial document. Advisory: every
// failure is dropped silently, and a sibling that could not be written whole
// or renamed is removed. A path that names something other than a regular
// file or a symbolic link (a device node, a pipe) is never replaced. The
// text goes only into a sibling file the write creates itself: a stale
// regular file or symbolic link at the sibling's name is removed first (never
// written through), and any other node there makes the step a no-op.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

// The temporary sibling that a write goes through: the path with the
// extension of its last component replaced by "progress.tmp", or
// ".progress.tmp" appended when it has none. None when the path names no
// file that progress may be written to, and then a write is dropped before
// it touches anything:
// - a path without a final name (empty, or a last component "." or ".."),
//   or one that ends in a separator (a root, say): it names a directory or
//   nothing;
// - a last component that ends in ".progress.tmp": that is the name of
//   another path's sibling (status.progress.tmp is status.json's), which a
//   write for that path removes as left behind and renames away.
std::optional<std::string> progress_temp_path(const std::string& path);

void write_progress(const std::optional<std::string>& path, std::uint64_t completed,
                    std::uint64_t total, std::string_view caption);

}  // namespace kestrine
