// Everything through which the detectors read a working raster: checked pixel
// access, the nearest and bilinear rotated views, and the small samplers built
// on the nearest view.
#pragma once

#include "detect/io/luma_pixel.hpp"
#include "detect/io/rotated_view.hpp"
#include "detect/io/view_samplers.hpp"
