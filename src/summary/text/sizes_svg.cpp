/*
 * Draws the size levels of a file as nested SVG boxes. TreemapWriter first inverts the parent
 * links into child lists, then write emits the frame and starts lay_out on the top level. lay_out
 * sizes and places the rows of one parent through squarify, draws each, and calls itself for the
 * children inside the box just drawn. Parents are therefore written before their children, which
 * SVG paints on top.
 */
#include "summary/text/sizes_svg.hpp"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "base/text.hpp"
#include "summary/text/treemap.hpp"

namespace tessel {
namespace {

// Boxes of less than this many square pixels are left out; their bytes stay in the
// area of the box around them.
constexpr double SMALLEST_DRAWN_AREA = 1.0;
// An estimate for the 11px font set in the style element; no text is measured.
constexpr double LABEL_CHARACTER_WIDTH = 6.5;
constexpr double LABEL_HEIGHT = 13;

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// Works on one input character at a time, so the "&" of an entity it has just written is not
// escaped again.
std::string xml_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string shown_name(const FileSizes& sizes, size_t depth, size_t row) {
  const std::string label = size_row_label(sizes, depth, row);
  return utf8_prefix_escaped({reinterpret_cast<const uint8_t*>(label.data()), label.size()});
}

// Holds references to the sink and the sizes, so both must outlive the writer.
class TreemapWriter {
 public:
  TreemapWriter(Sink& sink, const FileSizes& sizes) : sink_(sink), sizes_(sizes) {
    for (const SizeLevel& level : sizes.levels) {
      std::vector<std::vector<size_t>> children(level.rows.size());
      children_.push_back(std::move(children));
    }
    for (size_t depth = 1; depth < sizes.levels.size(); ++depth) {
      const std::vector<SizeRow>& rows = sizes.levels[depth].rows;
      for (size_t i = 0; i < rows.size(); ++i) {
        // A row whose parent index is outside the level above joins no child list and so gets no
        // box.
        if (rows[i].parent < children_[depth - 1].size()) children_[depth - 1][rows[i].parent].push_back(i);
      }
    }
  }

  void write() {
    std::string& out = sink_.out();
    out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(TREEMAP_WIDTH) + "\" height=\"" +
           number(TREEMAP_HEIGHT) + "\" viewBox=\"0 0 " + number(TREEMAP_WIDTH) + " " + number(TREEMAP_HEIGHT) +
           "\" data-file-size=\"" + dec(sizes_.file_size) + "\">\n";
    out += "<style>rect{stroke:#fff;stroke-width:0.5}text{font:11px sans-serif;fill:#111;pointer-events:none}</style>\n";
    // A file size of 0 would make the scale in lay_out divide by zero; such a file gets an empty
    // drawing.
    if (!sizes_.levels.empty() && sizes_.file_size > 0) {
      std::vector<size_t> top(sizes_.levels[0].rows.size());
      std::iota(top.begin(), top.end(), 0);
      lay_out(0, top, Box{0, 0, TREEMAP_WIDTH, TREEMAP_HEIGHT}, 0);
    }
    out += "</svg>\n";
  }

 private:
  void lay_out(size_t depth, std::vector<size_t> rows, Box box, size_t hue_index) {
    const std::vector<SizeRow>& level = sizes_.levels[depth].rows;
    // Largest first suits squarify, and the stable sort keeps equal rows in their earlier order.
    // rows, areas and boxes share one index from here on.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](size_t a, size_t b) { return level[a].file_size > level[b].file_size; });
    // The scale comes from the whole file at every depth, so areas compare across levels. The
    // canvas has 960000 square pixels: for a file of 96000 bytes each byte gets 10, and a row of
    // 500 bytes gets 5000.
    const double scale = TREEMAP_WIDTH * TREEMAP_HEIGHT / static_cast<double>(sizes_.file_size);
    std::vector<double> areas;
    for (size_t row : rows) areas.push_back(static_cast<double>(level[row].file_size) * scale);
    const std::vector<Box> boxes = squarify(areas, box);
    for (size_t i = 0; i < rows.size(); ++i) {
      // Skipping a box skips everything below it too.
      if (areas[i] < SMALLEST_DRAWN_AREA) continue;
      // Top-level rows take their hue from their size rank, and descendants inherit it, so a
      // segment and its contents share a colour.
      const size_t hue = depth == 0 ? i : hue_index;
      const bool has_children = depth + 1 < sizes_.levels.size() && !children_[depth][rows[i]].empty();
      draw(depth, rows[i], boxes[i], hue, !has_children);
      if (has_children) lay_out(depth + 1, children_[depth][rows[i]], boxes[i], hue);
    }
  }

  void draw(size_t depth, size_t index, const Box& box, size_t hue, bool labelled) {
    const SizeRow& row = sizes_.levels[depth].rows[index];
    const std::string name = xml_escaped(shown_name(sizes_, depth, index));
    const std::string& kind = sizes_.levels[depth].kind;
    // Depths 0 to 3 give 45, 57, 69 and 81 percent, and deeper levels stay at 81; unattributed
    // rows are paler still.
    const int lightness = row.unattributed ? 88 : 45 + static_cast<int>(std::min<size_t>(depth, 3)) * 12;
    std::string& out = sink_.out();
    out += "<rect data-level=\"" + dec(depth) + "\" x=\"" + number(box.x) + "\" y=\"" + number(box.y) +
           "\" width=\"" + number(box.width) + "\" height=\"" + number(box.height) + "\" fill=\"hsl(" +
           dec((hue * 47) % 360) + ",55%," + dec(lightness) + "%)\"><title>" + name + " (" + kind + "): " +
           dec(row.file_size) + " bytes</title></rect>\n";
    // Counts the bytes of the escaped name, which can only overstate its width: "a&b" counts as 7
    // and asks for 49.5 pixels.
    const double label_width = LABEL_CHARACTER_WIDTH * static_cast<double>(name.size()) + 4;
    // Only boxes without children are labelled, as children would be painted over the text.
    if (labelled && box.width >= label_width && box.height >= LABEL_HEIGHT + 2) {
      out += "<text x=\"" + number(box.x + 2) + "\" y=\"" + number(box.y + LABEL_HEIGHT) + "\">" + name + "</text>\n";
    }
    sink_.checkpoint();
  }

  Sink& sink_;
  const FileSizes& sizes_;
  // The rows of the level below that are part of each row, by level.
  std::vector<std::vector<std::vector<size_t>>> children_;
};

}  // namespace

void append_sizes_svg(Sink& sink, const FileSizes& sizes) { TreemapWriter(sink, sizes).write(); }

}  // namespace tessel
