#include "elf/tree/code_ranges.hpp"

#include <algorithm>
#include <string_view>

#include "base/text.hpp"
#include "elf/tree/elf_tree.hpp"
#include "elf/read/constants.hpp"

namespace tessel {
namespace {

// The range a mapping symbol starts: "$a" (ARM), "$t" (Thumb), "$x" (A64) or "$d"
// (data), alone or followed by "." and any suffix. Nothing for other names and for code
// symbols of the other architecture.
std::optional<CodeRange> mapping_range(std::string_view name, uint64_t value, DisasmArch arch) {
  if (name.size() < 2 || name[0] != '$' || (name.size() > 2 && name[2] != '.')) return std::nullopt;
  const bool arm = arch == DisasmArch::Arm;
  switch (name[1]) {
    case 'd': return CodeRange{value, std::nullopt};
    case 'a': return arm ? std::optional(CodeRange{value, DisasmArch::Arm}) : std::nullopt;
    case 't': return arm ? std::optional(CodeRange{value, DisasmArch::Thumb}) : std::nullopt;
    case 'x': return arm ? std::nullopt : std::optional(CodeRange{value, DisasmArch::Arm64});
  }
  return std::nullopt;
}

// An ARM function symbol's range: Thumb code when its value is odd, at the even address.
CodeRange function_range(uint64_t value) {
  return value & 1 ? CodeRange{value & ~uint64_t{1}, DisasmArch::Thumb} : CodeRange{value, DisasmArch::Arm};
}

bool has_thumb(const std::vector<CodeRange>& ranges) {
  return std::any_of(ranges.begin(), ranges.end(),
                     [](const CodeRange& range) { return range.arch == DisasmArch::Thumb; });
}

}  // namespace

SectionRanges elf_code_ranges(const ElfView& elf) {
  SectionRanges ranges;
  auto engine = elf_disasm_engine(elf);
  if (!elf.symtab || !engine || (engine->arch != DisasmArch::Arm && engine->arch != DisasmArch::Arm64)) return ranges;
  const DisasmArch arch = engine->arch;
  SectionRanges functions;
  const ElfSymbolTable& table = *elf.symtab;
  for (const ElfSymbol& symbol : table.symbols) {
    if (arch == DisasmArch::Arm && (symbol.info & 0xf) == STT_FUNC) {
      functions[symbol.shndx].push_back(function_range(symbol.value));
    }
    auto name = elf_string(table.strings, symbol.name);
    if (!name) continue;
    if (auto range = mapping_range(as_text(*name), symbol.value, arch)) ranges[symbol.shndx].push_back(*range);
  }
  // Sections without mapping symbols read their Thumb functions as Thumb.
  for (auto& [section, starts] : functions) {
    if (!ranges.contains(section) && has_thumb(starts)) ranges.emplace(section, std::move(starts));
  }
  for (auto& [section, starts] : ranges) {
    std::stable_sort(starts.begin(), starts.end(),
                     [](const CodeRange& a, const CodeRange& b) { return a.start < b.start; });
  }
  return ranges;
}

}  // namespace tessel
