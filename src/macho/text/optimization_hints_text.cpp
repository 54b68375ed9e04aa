#include "macho/text/optimization_hints_text.hpp"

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

OptimizationHints decode_optimization_hints(Bytes data) {
  OptimizationHints decoded;
  Cursor cursor(ByteReader(data, false), 0);
  while (cursor.offset() < data.size()) {
    OptimizationHint hint;
    hint.kind = cursor.uleb128();
    const uint64_t count = cursor.uleb128();
    if (cursor.ok() && hint.kind == 0 && count == 0) break;
    // Every address takes at least one byte, so a hostile count ends with the data.
    for (uint64_t i = 0; i < count && cursor.ok(); ++i) hint.addresses.push_back(cursor.uleb128());
    if (!cursor.ok()) {
      decoded.truncated = true;
      break;
    }
    decoded.hints.push_back(std::move(hint));
  }
  return decoded;
}

std::string optimization_hints_text(const OptimizationHints& hints, bool symbolic) {
  std::string out;
  for (const OptimizationHint& hint : hints.hints) {
    std::optional<std::string_view> name = symbolic ? find_name(HINT_KINDS, hint.kind) : std::nullopt;
    out += name ? std::string(*name) : dec(hint.kind);
    for (uint64_t address : hint.addresses) out += " " + hex(address);
    out += "\n";
  }
  if (hints.truncated) out += "(the data ends inside a hint)\n";
  return out;
}

}  // namespace tessel
