// The progress file: one compact JSON object {"completed","total","caption"}
// that replaces the whole file on every step, through a temporary sibling and
// a rename, so a reader never sees a partial document. Advisory: every
// failure is dropped silently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrine {

void write_progress(const std::optional<std::string>& path, std::uint64_t completed,
                    std::uint64_t total, std::string_view caption);

}  // namespace kestrine
