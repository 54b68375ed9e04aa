// The per-file state that every Mach-O entry builder shares: the load command
// list, the file context and the disassembly input.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/unsupported_items.hpp"
#include "disasm/disasm.hpp"
#include "reader/macho_view.hpp"

namespace tessel {

// Messages shared by the Mach-O entry builders.
inline constexpr char COMMAND_SIZE_ERROR[] = "Cannot read command: Invalid Mach-O command size";
inline constexpr char FUNCTION_STARTS_OUTSIDE_ERROR[] = "Function starts data is outside the file";

inline constexpr uint32_t INDIRECT_SYMBOL_LOCAL = 0x80000000;
inline constexpr uint32_t INDIRECT_SYMBOL_ABS = 0x40000000;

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

struct MachoContext {
  ByteReader data;
  std::optional<LoadCommandRef> symtab;
  std::optional<LoadCommandRef> dysymtab;
  UnsupportedItems& unsupported;
  bool swapped = false;
  std::shared_ptr<const MachoSymbols> symbols;
  // Planning memo: the worst fault of each indirect symbol table checked so far, by its
  // offset and entry count, so that a table shown in several segments is read once.
  mutable std::map<std::pair<uint32_t, uint32_t>, IndirectEntryFault> indirect_table_faults;

  bool is64() const { return symbols->view().is64; }
};

struct DisasmContext {
  // Split addresses are the function starts (offsets from __TEXT), base is `text_address`.
  DisasmSymbols symbols;
  uint64_t text_address = 0;
  uint32_t cputype = 0;
  // Why the first LC_FUNCTION_STARTS could not be read; its starts are then empty.
  std::optional<std::string> function_starts_error;

  const std::vector<uint64_t>& function_starts() const { return symbols.split_addresses; }
};

// The symbol string table cut to the file, so that a name is readable exactly when
// its NUL lies inside both.
StringTable macho_string_table(const MachoView& view);
MachoContext make_macho_context(std::shared_ptr<const MachoView> view, const std::vector<LoadCommandRef>& commands,
                                UnsupportedItems& unsupported);
DisasmContext make_disasm_context(const MachoView& view, const std::vector<LoadCommandRef>& commands);

// The running sums of the ULEB128 numbers in `data`, without repeats, in decoding order.
std::vector<uint64_t> decode_function_starts(Bytes data);

}  // namespace tessel
