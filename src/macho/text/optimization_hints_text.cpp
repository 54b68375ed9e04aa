/*
 * Lists decoded linker optimization hints line by line, using a kind's name from a table or its
 * number, and marks data that ended early.
 */
#include "macho/text/optimization_hints_text.hpp"

#include <optional>
#include <string_view>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

namespace {

constexpr NamedValue HINT_KINDS[] = {
    {1, "LOH_ARM64_ADRP_ADRP"},         {2, "LOH_ARM64_ADRP_LDR"},
    {3, "LOH_ARM64_ADRP_ADD_LDR"},      {4, "LOH_ARM64_ADRP_LDR_GOT_LDR"},
    {5, "LOH_ARM64_ADRP_ADD_STR"},      {6, "LOH_ARM64_ADRP_LDR_GOT_STR"},
    {7, "LOH_ARM64_ADRP_ADD"},          {8, "LOH_ARM64_ADRP_LDR_GOT"},
};

}  // namespace

std::string optimization_hints_text(const OptimizationHints& hints, bool symbolic) {
  std::string out;
  for (const OptimizationHint& hint : hints.hints) {
    std::optional<std::string_view> name = symbolic ? find_name(HINT_KINDS, hint.kind) : std::nullopt;
    // Both the numeric form and a kind without a name end here as a number, so kind 9 prints "9"
    // in either form.
    out += name ? std::string(*name) : dec(hint.kind);
    for (uint64_t address : hint.addresses) out += " " + hex(address);
    out += "\n";
  }
  if (hints.truncated) out += "(the data ends inside a hint)\n";
  return out;
}

}  // namespace tessel
