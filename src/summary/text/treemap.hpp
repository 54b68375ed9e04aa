// Squarified treemap layout (Bruls, Huizing and van Wijk): boxes whose areas are the
// given areas exactly, tiling a box, kept as close to square as the order allows.
#pragma once

#include <vector>

namespace tessel {

struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// One box per area, in the order given (largest first gives the squarest boxes); the
// areas add up to the box's. A zero area gets an empty box.
std::vector<Box> squarify(const std::vector<double>& areas, Box box);

}  // namespace tessel
