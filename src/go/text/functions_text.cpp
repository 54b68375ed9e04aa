/*
 * Writes the function table's header as labelled lines and its functions as one row each.
 * Functions are decoded while the rows are written, so a bad record shows up only after the rows
 * before it are out.
 */
#include "go/text/functions_text.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr size_t LABEL_WIDTH = 20;

void field(std::string& out, std::string_view label, std::string_view value) {
  out.append(pad_right(std::string(label) + ":", LABEL_WIDTH)).append(value).push_back('\n');
}

// Without a file the line is dropped too, since it means nothing alone.
std::string place_text(const GoFunction& function) {
  if (!function.file) return "-";
  std::string text = column_name(*function.file);
  // The cast loses nothing: GoFunctionTable::function() stores only lines of 0 or more.
  if (function.line) text += ":" + dec(static_cast<uint64_t>(*function.line));
  return text;
}

}  // namespace

void append_go_pcln_header(Sink& sink, const GoPclnHeader& header) {
  std::string& out = sink.out();
  field(out, "Layout", go_pcln_layout_name(header.layout));
  field(out, "Magic", hex(header.magic));
  field(out, "Byte order", header.big_endian ? "big endian" : "little endian");
  field(out, "Quantum", dec(header.quantum));
  field(out, "Pointer size", dec(header.pointer_size));
  field(out, "Functions", dec(header.function_count));
  field(out, "Files", dec(header.file_count));
  // parse() fills the text start for older layouts too, but their headers have no such field.
  if (header.layout == GoPclnLayout::Go118 || header.layout == GoPclnLayout::Go120) {
    field(out, "Text start", hex(header.text_start));
  }
  if (header.layout != GoPclnLayout::Go12) {
    field(out, "Names offset", hex(header.names));
    field(out, "Units offset", hex(header.compilation_units));
  }
  field(out, "Files offset", hex(header.files));
  if (header.layout != GoPclnLayout::Go12) field(out, "Values offset", hex(header.pc_values));
  field(out, "Index offset", hex(header.functions));
}

void append_go_functions(Sink& sink, const GoFunctionTable& table) {
  // "0x" and two digits per byte: 18 characters for 8-byte pointers, 10 for 4-byte ones.
  const size_t width = 2 + 2 * table.header().pointer_size;
  Rows rows(sink, "\n");
  for (uint64_t i = 0; i < table.size(); ++i) {
    Result<GoFunction> function = table.function(i);
    if (!function.ok()) {
      rows.add("error: " + function.error().message);
      // The first error ends the list, even if later functions could be decoded.
      return;
    }
    std::string& out = rows.start();
    out.append(hex_padded(function->entry, width)).push_back(' ');
    out.append(hex_padded(function->end, width)).push_back(' ');
    out.append(column_name(function->name)).push_back(' ');
    out.append(place_text(*function));
    sink.checkpoint();
  }
}

}  // namespace tessel
