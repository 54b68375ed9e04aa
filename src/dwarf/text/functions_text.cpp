/*
 * Writes one line for each function, with its ranges, call site, declaration and linkage name
 * where they apply, and then the errors met while reading.
 */
#include "base/text.hpp"
#include "dwarf/text/unit_text.hpp"

namespace tessel {
namespace {

// Column 0 means that no column is known and is left out: a.c, 12, 3 gives a.c:12:3, and without
// the column a.c:12. An empty file becomes a question mark.
std::string position_text(const std::string& file, uint64_t line, uint64_t column = 0) {
  std::string text = column_name(file.empty() ? std::string_view("?") : std::string_view(file)) + ":" + dec(line);
  if (column != 0) text += ":" + dec(column);
  return text;
}

void append_function(std::string& out, const DwarfFunction& function) {
  out.append(2 * function.depth, ' ');
  out.append(function.inlined ? "inlined " : "").append(column_name(function.name.empty() ? "?" : function.name));
  for (const DwarfAddressRange& range : function.ranges) {
    out.append(" [").append(hex(range.low)).append(", ").append(hex(range.high)).append(")");
  }
  if (function.inlined) {
    out.append(" called at ").append(position_text(function.call_file, function.call_line, function.call_column));
  }
  if (!function.decl_file.empty() || function.decl_line != 0) {
    out.append(" declared at ").append(position_text(function.decl_file, function.decl_line));
  }
  if (!function.linkage_name.empty() && function.linkage_name != function.name) {
    out.append(" linkage ").append(column_name(function.linkage_name));
  }
  out.push_back('\n');
}

}  // namespace

void append_functions(Sink& sink, const DwarfRead<std::vector<DwarfFunction>>& functions) {
  // This message needs both lists empty; after a failed read the errors alone explain the missing
  // functions.
  if (functions.value.empty() && functions.errors.empty()) sink.out().append("no functions with code\n");
  for (const DwarfFunction& function : functions.value) {
    append_function(sink.out(), function);
    sink.checkpoint();
  }
  append_error_rows(sink, functions.errors);
}

}  // namespace tessel
