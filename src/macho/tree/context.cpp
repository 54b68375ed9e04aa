/*
 * Builds the state that the Mach-O entry builders share: the symbols with a running count of
 * unreadable names, the indirect symbol tables with their faults, and the input of the
 * disassembler. make_macho_context takes over the parsed view, which MachoSymbols then keeps
 * alive. Indirect tables are decoded later, on first request, and judged entry by entry against
 * those symbols. make_disasm_context needs none of this: it reads the function starts, their Thumb
 * bits and the names by address straight from the view.
 */
#include "macho/tree/context.hpp"

#include "macho/tree/debug_input.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "base/text.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "macho/read/constants.hpp"
#include "macho/read/function_starts.hpp"

namespace tessel {

namespace {

// The names of the symbols by value. Stabs are debug records that repeat the names of
// the symbols beside them (N_FUN, N_GSYM, ...) or name no address at all (N_SO, N_OSO).
std::unordered_map<uint64_t, std::vector<std::string_view>> symbol_map(const MachoView& view) {
  std::unordered_map<uint64_t, std::vector<std::string_view>> names;
  const StringTable strings = macho_string_table(view);
  for (const MachoSymbol& symbol : view.symbols) {
    if ((symbol.n_type & N_STAB) != 0) continue;
    auto name = strings.at(symbol.n_strx);
    if (!name) continue;
    std::string_view text = utf8_prefix_view(*name);
    // The map stores views, not copies, so the string bytes must outlive it. Symbols that share an
    // address are all kept, in symbol table order.
    if (!text.empty()) names[symbol.n_value].push_back(text);
  }
  return names;
}

uint64_t text_address(const MachoView& view) {
  constexpr std::string_view TEXT_SEGMENT = "__TEXT";
  for (const MachoSegment& segment : view.segments) {
    if (as_text(name16_bytes(segment.segname)) == TEXT_SEGMENT) return segment.vmaddr;
  }
  // Without a __TEXT segment the base is 0, so function start offsets then serve as addresses.
  return 0;
}

// The function starts of the first LC_FUNCTION_STARTS, or why they cannot be read.
Result<std::vector<uint64_t>> function_starts(const ByteReader& file, const std::vector<LoadCommandRef>& commands) {
  auto command = first_command(commands, LC_FUNCTION_STARTS);
  // A missing command is no error: the list is just empty, and function_starts_error stays unset.
  if (!command) return std::vector<uint64_t>{};
  const auto* fields = std::get_if<LinkeditDataCommand>(&command->record);
  if (!fields) return format_error(COMMAND_SIZE_ERROR, command->offset);
  auto data = file.bytes(fields->dataoff, fields->datasize);
  if (!data) return format_error(FUNCTION_STARTS_OUTSIDE_ERROR, fields->dataoff);
  return decode_function_starts(*data);
}

// A Thumb function's start is its address with bit 0 set: the function starts there,
// at the even address, in Thumb code.
void split_thumb_starts(DisasmContext& context) {
  // A start of 0x4001 becomes 0x4000 here and is added to thumb_starts; an even start stays as it
  // is. Both lists keep the order of the starts.
  for (uint64_t& start : context.symbols.split_addresses) {
    if ((start & 1) == 0) continue;
    start &= ~uint64_t{1};
    context.thumb_starts.push_back(start);
  }
}

}  // namespace

std::optional<LoadCommandRef> first_command(const std::vector<LoadCommandRef>& commands, uint32_t cmd) {
  auto found = std::find_if(commands.begin(), commands.end(),
                            [cmd](const LoadCommandRef& command) { return command.cmd == cmd; });
  if (found == commands.end()) return std::nullopt;
  return *found;
}

StringTable macho_string_table(const MachoView& view) {
  const uint64_t end = std::min(view.strings.end, view.file.size());
  std::optional<Bytes> strings = view.file.bytes(ByteRange{view.strings.start, end});
  return strings ? StringTable(*strings) : StringTable();
}

MachoSymbols::MachoSymbols(std::shared_ptr<const MachoView> view)
    : view_(std::move(view)), strings_(macho_string_table(*view_)) {
  // Running count with one element more than there are symbols, so that `end` may equal count().
  // If only the second of three names is unreadable, it holds 0, 0, 1, 1: names_readable(0, 1)
  // compares 0 with 0 and is true, names_readable(1, 2) compares 0 with 1 and is false.
  unreadable_before_.reserve(view_->symbols.size() + 1);
  uint32_t unreadable = 0;
  unreadable_before_.push_back(unreadable);
  for (const MachoSymbol& symbol : view_->symbols) {
    if (!strings_.has_name(symbol.n_strx)) ++unreadable;
    unreadable_before_.push_back(unreadable);
  }
}

IndirectEntryFault MachoSymbols::indirect_entry_fault(uint32_t entry) const {
  // The flags come first because a flagged entry is no symbol index and would look out of range.
  // The range check must come before names_readable, which indexes its counts unchecked.
  if (entry & (INDIRECT_SYMBOL_ABS | INDIRECT_SYMBOL_LOCAL)) return IndirectEntryFault::None;
  if (entry >= count()) return IndirectEntryFault::SymbolIndex;
  if (!names_readable(entry, entry + 1)) return IndirectEntryFault::SymbolName;
  return IndirectEntryFault::None;
}

MachoContext make_macho_context(std::shared_ptr<const MachoView> view, const std::vector<LoadCommandRef>& commands,
                                UnsupportedItems& unsupported, const PlanOptions& plan) {
  // The reader and the debug files are taken from `view` before the return statement moves it away
  // and leaves it null.
  const ByteReader file = view->file;
  std::shared_ptr<const DwarfFiles> debug = DwarfFiles::make(macho_debug_input(*view));
  return MachoContext{file, first_command(commands, LC_DYSYMTAB), unsupported, file.big_endian(),
                      std::make_shared<const MachoSymbols>(std::move(view)), {}, plan, std::move(debug)};
}

IndirectSymbolTable::IndirectSymbolTable(ByteReader table, const MachoSymbols& symbols) : bytes_(table.data()) {
  // The division drops a trailing partial entry: a table of 10 bytes has 2 entries.
  const uint64_t n = table.size() / ENTRY_SIZE;
  entries_.reserve(n);
  Cursor cursor(table, 0);
  for (uint64_t k = 0; k < n; ++k) entries_.push_back(cursor.u32());
  first_fault_from_.resize(n + 1);
  first_fault_from_[n] = static_cast<uint32_t>(n);
  // Runs backwards so that each position can take over the answer of the next one. With three
  // entries and a fault at position 1 only, the result is 1, 1, 3, 3, where 3 means no fault.
  for (uint64_t k = n; k-- > 0;) {
    const IndirectEntryFault fault = symbols.indirect_entry_fault(entries_[k]);
    first_fault_from_[k] = fault != IndirectEntryFault::None ? static_cast<uint32_t>(k) : first_fault_from_[k + 1];
    // An index fault overwrites whatever is stored, while a name fault is stored only when nothing
    // worse was found before.
    if (fault == IndirectEntryFault::SymbolIndex || worst_fault_ == IndirectEntryFault::None) worst_fault_ = fault;
  }
}

std::span<const uint32_t> IndirectSymbolTable::entries(uint64_t first, uint64_t count) const {
  // Clamping the start first keeps the subtraction below from wrapping, and `first + count` is
  // never formed, so it cannot overflow. Of 10 entries, entries(8, 5) gives the last 2 and
  // entries(12, 5) gives none.
  const uint64_t start = std::min<uint64_t>(first, entries_.size());
  return std::span(entries_).subspan(start, std::min<uint64_t>(count, entries_.size() - start));
}

std::optional<uint32_t> IndirectSymbolTable::first_faulty_entry(uint64_t start, uint64_t end) const {
  const uint64_t n = entries_.size();
  const uint64_t first_fault = first_fault_from_[std::min(start, n)];
  if (first_fault >= std::min(end, n)) return std::nullopt;
  // The result is the entry's value as stored in the table, not its position.
  return entries_[first_fault];
}

std::shared_ptr<const IndirectSymbolTable> MachoContext::indirect_symbols(const DysymtabCommand& dysymtab) const {
  const auto key = std::make_pair(dysymtab.indirectsymoff, dysymtab.nindirectsyms);
  // A failed read is remembered too: the null pointer stays in the map, so a table outside the
  // file is tried only once.
  auto [memo, added] = indirect_tables.try_emplace(key);
  if (added) {
    const uint64_t size = IndirectSymbolTable::ENTRY_SIZE * dysymtab.nindirectsyms;
    if (auto entries = data.sub(dysymtab.indirectsymoff, size)) {
      memo->second = std::make_shared<const IndirectSymbolTable>(*entries, *symbols);
    }
  }
  return memo->second;
}

DisasmContext make_disasm_context(const MachoView& view, const std::vector<LoadCommandRef>& commands) {
  DisasmContext context;
  context.text_address = text_address(view);
  Result<std::vector<uint64_t>> starts = function_starts(view.file, commands);
  if (starts.ok()) {
    context.symbols.split_addresses = std::move(starts).value();
    // Bit 0 marks Thumb code only on 32-bit ARM; the starts of other CPU types are left untouched.
    if (view.header.cputype == CPU_TYPE_ARM) split_thumb_starts(context);
  } else {
    context.function_starts_error = starts.error();
  }
  context.symbols.base = context.text_address;
  context.symbols.names_by_address = symbol_map(view);
  context.cputype = view.header.cputype;
  return context;
}

}  // namespace tessel
