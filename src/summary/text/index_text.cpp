/*
 * Builds one index line per file from its hardening verdicts or size totals; both public functions
 * gather name and value pairs and leave the layout to index_line.
 */
#include "summary/text/index_text.hpp"

#include <utility>

#include "base/text.hpp"

namespace tessel {
namespace {

std::string index_line(std::string_view path, const std::vector<std::pair<std::string_view, std::string>>& fields) {
  std::string line;
  append_tab_field(line, path);
  for (const auto& [name, value] : fields) {
    line.push_back('\t');
    // Name, "=" and value are escaped together as one field, so only the tabs pushed here separate
    // fields.
    append_tab_field(line, std::string(name) + "=" + value);
  }
  line.push_back('\n');
  return line;
}

}  // namespace

std::string hardening_index_line(std::string_view path, const std::vector<HardeningField>& fields) {
  std::vector<std::pair<std::string_view, std::string>> values;
  // The pairs view the names in fields, which outlives them; the evidence is left out.
  for (const HardeningField& field : fields) values.emplace_back(field.name, field.value);
  return index_line(path, values);
}

std::string sizes_index_line(std::string_view path, const SizeTotals& totals) {
  return index_line(path, {{"file", dec(totals.file_size)},
                           {"code", dec(totals.code)},
                           {"data", dec(totals.data)},
                           {"debug", dec(totals.debug)},
                           {"symbols", dec(totals.symbols)}});
}

}  // namespace tessel
