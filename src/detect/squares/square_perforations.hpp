// Perforations and a square candidate. Rows of holes above and below a frame
// belong to film that carries them along both edges, so a row on one side
// only means the box is not between them. A perforation band running through
// the box means the box holds film edge rather than picture, unless it is
// the only band, thin, and darker than the bright film beside the frame:
// holes are at least as bright as that film, so such a band is picture
// detail the band search took for holes. Rows of holes found above and below
// may also narrow the frame so that the band falls outside it.
#pragma once

#include "detect/sprockets/perforation_bands.hpp"
#include "detect/sprockets/perforation_rows.hpp"
#include "frame_candidate.hpp"
#include "luma_raster.hpp"

#include <span>

namespace kestrine {

// Whether the search goes on after find_perforation_rows: rows on both sides
// or on neither; with bright rows at the raster's ends, on both sides only.
bool perforation_rows_fit(const PerforationRows& rows, bool bright_rows);

// Whether the band's centre line lies inside the box [left, right) x
// [top, bottom), by more than m = length along x 0.5 x |tan_angle| + 2 from
// the box edges across the band (what the tilt can move it, plus two
// pixels).
bool band_inside(const PerforationBand& band, double left, double top, double right, double bottom,
                 double tan_angle);

// Whether the candidate keeps its state, judged by the first band inside its
// box (at its angle). `rows` is the find_perforation_rows result of the
// candidate.
bool perforation_bands_allow(const LumaRaster& raster, std::span<const PerforationBand> bands,
                             const FrameCandidate& box, const PerforationRows& rows);

}  // namespace kestrine
