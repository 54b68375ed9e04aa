#include "macho/tree/code_ranges.hpp"

#include <algorithm>
#include <variant>

#include "macho/tree/context.hpp"
#include "macho/tree/macho_tree.hpp"
#include "macho/read/constants.hpp"
#include "macho/read/data_in_code.hpp"

namespace tessel {
namespace {

struct AddressSpan {
  uint64_t start;
  uint64_t end;
};

// The address of a data-in-code offset. Object files give the address itself; linked
// files give a file offset, placed through the segment that holds it.
std::optional<uint64_t> data_address(const MachoView& view, uint64_t offset) {
  if (view.header.filetype == MH_OBJECT) return offset;
  for (const MachoSegment& segment : view.segments) {
    if (offset >= segment.fileoff && offset - segment.fileoff < segment.filesize) {
      return segment.vmaddr + (offset - segment.fileoff);
    }
  }
  return std::nullopt;
}

// The data-in-code entries of the first LC_DATA_IN_CODE as addresses, by start.
std::vector<AddressSpan> data_spans(const MachoView& view, const std::vector<LoadCommandRef>& commands) {
  std::vector<AddressSpan> spans;
  auto command = first_command(commands, LC_DATA_IN_CODE);
  const auto* fields = command ? std::get_if<LinkeditDataCommand>(&command->record) : nullptr;
  auto table = fields ? view.file.sub(fields->dataoff, fields->datasize) : std::nullopt;
  if (!table) return spans;
  for (const DataInCodeEntry& entry : decode_data_in_code(*table)) {
    auto start = data_address(view, entry.offset);
    if (start && entry.length != 0) spans.push_back(AddressSpan{*start, *start + entry.length});
  }
  std::sort(spans.begin(), spans.end(), [](const AddressSpan& a, const AddressSpan& b) { return a.start < b.start; });
  return spans;
}

// Where the functions of an ARM file start: Thumb at the symbols marked
// N_ARM_THUMB_DEF and at the function starts with bit 0 set, ARM at the other section
// symbols and function starts. Nothing when no function is Thumb code.
std::vector<CodeRange> arm_function_ranges(const MachoView& view, const DisasmContext& functions) {
  std::vector<CodeRange> starts;
  bool any_thumb = !functions.thumb_starts.empty();
  for (const MachoSymbol& symbol : view.symbols) {
    if ((symbol.n_type & N_STAB) || (symbol.n_type & N_TYPE) != N_SECT) continue;
    const bool thumb = (symbol.n_desc & N_ARM_THUMB_DEF) != 0;
    any_thumb = any_thumb || thumb;
    starts.push_back(CodeRange{symbol.n_value, thumb ? DisasmArch::Thumb : DisasmArch::Arm});
  }
  if (!any_thumb) return {};
  const uint64_t base = functions.symbols.base;
  for (uint64_t offset : functions.thumb_starts) starts.push_back(CodeRange{base + offset, DisasmArch::Thumb});
  for (uint64_t offset : functions.function_starts()) starts.push_back(CodeRange{base + offset, DisasmArch::Arm});
  // At one address a Thumb function outweighs the other starts.
  std::stable_sort(starts.begin(), starts.end(), [](const CodeRange& a, const CodeRange& b) {
    return a.start != b.start ? a.start < b.start : a.arch == DisasmArch::Thumb && b.arch != DisasmArch::Thumb;
  });
  starts.erase(std::unique(starts.begin(), starts.end(),
                           [](const CodeRange& a, const CodeRange& b) { return a.start == b.start; }),
               starts.end());
  return starts;
}

// The code ranges with the data spans laid over them: data inside a span, and after
// it whatever code range the span's end lies in.
std::vector<CodeRange> with_data_spans(const std::vector<CodeRange>& code, const std::vector<AddressSpan>& spans,
                                 DisasmArch arch) {
  std::vector<uint64_t> boundaries;
  for (const CodeRange& range : code) boundaries.push_back(range.start);
  for (const AddressSpan& span : spans) {
    boundaries.push_back(span.start);
    boundaries.push_back(span.end);
  }
  std::sort(boundaries.begin(), boundaries.end());
  boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
  // reach[k]: the furthest end of the spans 0..k, which start in ascending order.
  std::vector<uint64_t> reach;
  for (const AddressSpan& span : spans) reach.push_back(std::max(span.end, reach.empty() ? 0 : reach.back()));
  std::vector<CodeRange> ranges;
  std::optional<DisasmArch> current = arch;
  for (uint64_t address : boundaries) {
    auto after = std::upper_bound(spans.begin(), spans.end(), address,
                                  [](uint64_t wanted, const AddressSpan& span) { return wanted < span.start; });
    const bool in_data = after != spans.begin() && reach[after - spans.begin() - 1] > address;
    const std::optional<DisasmArch> mode = in_data ? std::nullopt : range_mode_at(code, arch, address);
    if (mode != current) ranges.push_back(CodeRange{address, mode});
    current = mode;
  }
  return ranges;
}

}  // namespace

std::vector<CodeRange> macho_code_ranges(const MachoView& view, const std::vector<LoadCommandRef>& commands,
                                         const DisasmContext& functions, bool with_data) {
  auto engine = macho_disasm_engine(view.header.cputype);
  if (!engine) return {};
  std::vector<CodeRange> code;
  if (engine->arch == DisasmArch::Arm) code = arm_function_ranges(view, functions);
  if (!with_data) return code;
  return with_data_spans(code, data_spans(view, commands), engine->arch);
}

}  // namespace tessel
