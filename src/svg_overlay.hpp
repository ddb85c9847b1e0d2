// The SVG overlay of one photo: the preview stretched over the working
// raster's canvas, the alternative candidates, the chosen candidate and the
// refined crop drawn on it, and a caption box. The overlay is only for a
// person inspecting a run; callers drop its errors, so nothing here may
// change a result.
#pragma once

#include "error.hpp"
#include "frame_candidate.hpp"
#include "refined_frame.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine {

// What the per-photo pipeline hands to the overlay writer.
struct OverlayInfo {
    std::uint64_t width = 0;   // working raster W: the canvas width
    std::uint64_t height = 0;  // working raster H: the canvas height
    // The chosen frame with its state; absent (or in state none) when
    // nothing was found.
    std::optional<FrameCandidate> candidate;
    std::optional<NormalizedCrop> crop;  // the refined crop
    std::string caption;
    std::span<const FrameCandidate> candidates;  // borrowed, pipeline order
};

// Writes "<cleaned id>.svg" into `directory` (created with its parents; an
// empty directory means the current one). The document is written whole to
// a private temporary sibling and renamed into place, so two photos whose ids
// clean to the same name never leave a torn file: the last rename wins.
// Fails, creating and writing nothing, when the directory or the preview
// path holds a NUL byte; fails, writing nothing, when the directory cannot
// be created, the preview path does not resolve or the file cannot be
// written.
Status write_overlay_svg(std::string_view directory, std::string_view id,
                         std::string_view preview_path, const OverlayInfo& info);

// The whole document for an already escaped image reference.
std::string overlay_svg_document(std::string_view image_href, const OverlayInfo& info);

// One rectangle element per candidate drawn, in list order. A candidate that
// repeats the chosen frame is left out (the chosen frame has its own
// element) but still counts for the first-in-list opacity.
std::vector<std::string> overlay_candidate_rects(const OverlayInfo& info);

// The overlay's file name: every character other than an ASCII letter, digit
// or '-' becomes one '_' (one per Unicode character, not per byte), then
// ".svg". The result never holds a separator or a dot before the extension,
// so no id can name a file outside the overlay directory.
std::string overlay_file_name(std::string_view id);

// Escapes '&', '<', '>' and '"' for XML text and attribute values; the
// apostrophe is left alone (attributes are double-quoted). Bytes that are no
// UTF-8 and characters XML 1.0 forbids (controls other than tab, line feed
// and carriage return; U+FFFE, U+FFFF) become U+FFFD, one per character or
// per maximal ill-formed byte sequence, so every result is well-formed XML.
std::string escape_xml(std::string_view text);

}  // namespace kestrine
