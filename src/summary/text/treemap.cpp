/*
 * Splits a box into smaller boxes with given areas. squarify gathers areas into a row while that
 * does not worsen its worst aspect ratio, then lay_row places the row, shrinks the remaining box,
 * and the next row starts there.
 */
#include "summary/text/treemap.hpp"

#include <algorithm>

namespace tessel {
namespace {

// The worst aspect ratio of a row of areas laid along a side of length `side`.
double worst_ratio(double smallest, double largest, double sum, double side) {
  if (sum <= 0 || smallest <= 0) return 0;
  const double side2 = side * side;
  const double sum2 = sum * sum;
  // The largest and smallest areas bound the ratio. Two areas of 4 along a side of 4 give 16*4/64
  // = 1 and 64/(16*4) = 1: two perfect squares.
  return std::max(side2 * largest / sum2, sum2 / (side2 * smallest));
}

// Lays areas [first, last) as one row along the box's shorter side and shrinks the box.
void lay_row(const std::vector<double>& areas, size_t first, size_t last, double sum, Box& box,
             std::vector<Box>& boxes) {
  const bool vertical = box.width >= box.height;
  const double side = vertical ? box.height : box.width;
  const double thickness = side > 0 ? sum / side : 0;
  double offset = 0;
  for (size_t i = first; i < last; ++i) {
    const double length = thickness > 0 ? areas[i] / thickness : 0;
    boxes[i] = vertical ? Box{box.x, box.y + offset, thickness, length} : Box{box.x + offset, box.y, length, thickness};
    offset += length;
  }
  if (vertical) {
    box.x += thickness;
    // Rounding may make the row slightly thicker than what is left, so the width is held at zero
    // or above.
    box.width = std::max(0.0, box.width - thickness);
  } else {
    box.y += thickness;
    box.height = std::max(0.0, box.height - thickness);
  }
}

}  // namespace

std::vector<Box> squarify(const std::vector<double>& areas, Box box) {
  std::vector<Box> boxes(areas.size(), Box{box.x, box.y, 0, 0});
  size_t first = 0;
  while (first < areas.size()) {
    // Such an area keeps the empty box set at the start.
    if (areas[first] <= 0) {
      ++first;
      continue;
    }
    const double side = std::min(box.width, box.height);
    size_t last = first + 1;
    double sum = areas[first];
    double smallest = areas[first];
    double largest = areas[first];
    while (last < areas.size() && areas[last] > 0) {
      const double next = areas[last];
      const double widened = worst_ratio(std::min(smallest, next), std::max(largest, next), sum + next, side);
      // An equal ratio still extends the row; only a worse one closes it.
      if (widened > worst_ratio(smallest, largest, sum, side)) break;
      sum += next;
      smallest = std::min(smallest, next);
      largest = std::max(largest, next);
      ++last;
    }
    lay_row(areas, first, last, sum, box, boxes);
    first = last;
  }
  return boxes;
}

}  // namespace tessel
