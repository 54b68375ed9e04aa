// `sizes.svg`: the `sizes` levels as a treemap of the file's bytes: segments, the
// sections inside each, the symbols inside each section, every box's area true to its
// file size, each with a tooltip (its name, level and size) and a label where it fits.
// One self-contained SVG.
#pragma once

#include "base/sink.hpp"
#include "summary/read/sizes.hpp"

namespace tessel {

inline constexpr double TREEMAP_WIDTH = 1200;
inline constexpr double TREEMAP_HEIGHT = 800;

void append_sizes_svg(Sink& sink, const FileSizes& sizes);

}  // namespace tessel
