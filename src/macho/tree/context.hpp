// The per-file state that every Mach-O entry builder shares: the load command
// list, the file context and the disassembly input.
#pragma once

#include <cstdint>
#include <map>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/plan_options.hpp"
#include "base/byte_reader.hpp"
#include "base/unsupported_items.hpp"
#include "disasm/disasm.hpp"
#include "macho/read/view.hpp"

namespace tessel {

class DwarfFiles;

// Messages shared by the Mach-O entry builders.
inline constexpr char COMMAND_SIZE_ERROR[] = "Cannot read command: Invalid Mach-O command size";
inline constexpr char FUNCTION_STARTS_OUTSIDE_ERROR[] = "Function starts data is outside the file";

// Why an indirect symbol table entry cannot be shown. Entries with a flag bit name no
// symbol; any other entry names a symbol that must exist and have a readable name.
enum class IndirectEntryFault { None, SymbolIndex, SymbolName };

// The file's symbol table as the symbol texts read it. Producers of symbol lists share
// it, so it keeps the parsed file alive after planning.
class MachoSymbols {
 public:
  explicit MachoSymbols(std::shared_ptr<const MachoView> view);

  const MachoView& view() const { return *view_; }
  const StringTable& strings() const { return strings_; }
  uint64_t count() const { return view_->symbols.size(); }
  // True when the names of all symbols numbered [first, end) can be read; in constant time.
  bool names_readable(uint64_t first, uint64_t end) const {
    return unreadable_before_[end] == unreadable_before_[first];
  }
  IndirectEntryFault indirect_entry_fault(uint32_t entry) const;

 private:
  std::shared_ptr<const MachoView> view_;
  StringTable strings_;
  // unreadable_before_[k]: how many of the first k symbols have a name that cannot be read.
  std::vector<uint32_t> unreadable_before_;
};

// An indirect symbol table decoded from the file, with its faults found once: every
// pointer section and every LC_DYSYMTAB that shows it shares this one.
class IndirectSymbolTable {
 public:
  // `table` holds 32-bit entries in the file's byte order.
  IndirectSymbolTable(ByteReader table, const MachoSymbols& symbols);

  // The bytes of the table as the file holds them.
  Bytes bytes() const { return bytes_; }
  uint64_t count() const { return entries_.size(); }
  std::span<const uint32_t> entries() const { return entries_; }
  // The entries [first, first + count), cut to those the table holds.
  std::span<const uint32_t> entries(uint64_t first, uint64_t count) const;
  // The first entry of [start, end) whose symbol cannot be listed; nothing when there is none.
  std::optional<uint32_t> first_faulty_entry(uint64_t start, uint64_t end) const;
  // The worst fault of the table: a symbol index out of range outweighs an unreadable name.
  IndirectEntryFault worst_fault() const { return worst_fault_; }

  static constexpr uint64_t ENTRY_SIZE = 4;

 private:
  Bytes bytes_;
  std::vector<uint32_t> entries_;
  // first_fault_from_[k]: the position of the first faulty entry at or after k; count() when there is none.
  std::vector<uint32_t> first_fault_from_;
  IndirectEntryFault worst_fault_ = IndirectEntryFault::None;
};

struct MachoContext {
  ByteReader data;
  // The file's first LC_DYSYMTAB, which the pointer sections read.
  std::optional<LoadCommandRef> dysymtab;
  UnsupportedItems& unsupported;
  bool swapped = false;
  std::shared_ptr<const MachoSymbols> symbols;
  // Planning memo: the indirect symbol tables read so far, by offset and entry count.
  mutable std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const IndirectSymbolTable>> indirect_tables;
  // Where the file was planned from and where its dSYM may be.
  PlanOptions plan;
  // The file's debug information (an object's __DWARF segment, a dSYM's); absent without.
  std::shared_ptr<const DwarfFiles> debug;

  bool is64() const { return symbols->view().is64; }
  // The indirect symbol table `dysymtab` points at, read once per file; nothing when it
  // is not inside the file.
  std::shared_ptr<const IndirectSymbolTable> indirect_symbols(const DysymtabCommand& dysymtab) const;
};

struct DisasmContext {
  // Split addresses are the function starts (offsets from __TEXT), base is `text_address`.
  DisasmSymbols symbols;
  uint64_t text_address = 0;
  uint32_t cputype = 0;
  // ARM files: the function starts that LC_FUNCTION_STARTS marks as Thumb code with bit
  // 0 (offsets from __TEXT, the bit cleared, ascending); their split addresses are even.
  std::vector<uint64_t> thumb_starts;
  // Why the first LC_FUNCTION_STARTS could not be read; its starts are then empty.
  std::optional<Error> function_starts_error;
  // What the annotated form adds to the listings; sections with relocation entries add
  // their relocation lines to it.
  bool annotated = false;
  std::shared_ptr<const ListingNotes> notes = no_notes();

  const std::vector<uint64_t>& function_starts() const { return symbols.split_addresses; }
};

// The first command of kind `cmd`; nothing when the file has none.
std::optional<LoadCommandRef> first_command(const std::vector<LoadCommandRef>& commands, uint32_t cmd);

// The symbol string table cut to the file, so that a name is readable exactly when
// its NUL lies inside both.
StringTable macho_string_table(const MachoView& view);
MachoContext make_macho_context(std::shared_ptr<const MachoView> view, const std::vector<LoadCommandRef>& commands,
                                UnsupportedItems& unsupported, const PlanOptions& plan = {});
DisasmContext make_disasm_context(const MachoView& view, const std::vector<LoadCommandRef>& commands);

}  // namespace tessel
