/*
 * Turns the symbol table and dynamic symbol table commands into directories of hex dumps and text
 * lists. Ranges and names are checked while the nodes are built, and a failed check leaves an
 * error entry in the directory. The list files hold callbacks that share ownership of the parsed
 * symbols and write one block per symbol into a sink. Those callbacks index the tables without
 * checking again, so the checks have to come before the file is added. symbol_block is where both
 * the symbol lists and the indirect list get their text.
 */
#include "macho/tree/symbol_table_entries.hpp"

#include <memory>
#include <span>
#include <utility>

#include "base/text.hpp"
#include "demangle/demangle.hpp"
#include "entries/entries.hpp"
#include "macho/tree/relocation_entries.hpp"
#include "macho/text/section_text.hpp"
#include "macho/text/symbol_text.hpp"

namespace tessel {

namespace {

constexpr char BLOCK_SEPARATOR[] = "---\n";

constexpr char SYMBOLS_OUTSIDE_ERROR[] = "Symbol table is outside the file";
constexpr char STRINGS_OUTSIDE_ERROR[] = "String table is outside the file";

// LC_DYSYMTAB counts of the tables that are not shown, in the order they are recorded.
struct UnshownTable {
  // A pointer to member, so that one loop can read each count from whichever command it is given.
  uint32_t DysymtabCommand::*count;
  const char* name;
};
constexpr UnshownTable UNSHOWN_TABLES[] = {
    {&DysymtabCommand::ntoc, "ntoc"},
    {&DysymtabCommand::nmodtab, "nmodtab"},
    {&DysymtabCommand::nextrefsyms, "nextrefsyms"},
};

// The texts of the flagged indirect entries, the same in both files.
std::optional<std::string> flagged_indirect_text(uint32_t entry) {
  // The absolute bit is tested first, so an entry with both bits set, 0xC0000000, is written as
  // INDIRECT_SYMBOL_ABS.
  if (entry & INDIRECT_SYMBOL_ABS) return "INDIRECT_SYMBOL_ABS: " + hex(entry) + "\n";
  if (entry & INDIRECT_SYMBOL_LOCAL) return "INDIRECT_SYMBOL_LOCAL: " + hex(entry) + "\n";
  return std::nullopt;
}

// The separator goes before each block but the first, so the file does not end with one. A missing
// block still gets its separator, which keeps the positions of the later blocks countable.
void append_block(Sink& sink, bool first, const std::optional<std::string>& block) {
  if (!first) sink.out().append(BLOCK_SEPARATOR);
  if (block) sink.out().append(*block);
  sink.checkpoint();
}

// One file of the symbols [first, first + count), which the caller has checked.
Node symbol_list_file(std::string name, std::shared_ptr<const MachoSymbols> symbols, uint64_t first,
                      uint64_t count, bool symbolic) {
  // The callback captures the shared pointer by value, so the symbols stay alive as long as the
  // file node that needs them.
  return lazy_file(std::move(name), {}, [symbols, first, count, symbolic](Sink& sink) -> Result<> {
    for (uint64_t k = 0; k < count; ++k) append_block(sink, k == 0, symbol_block(*symbols, first + k, symbolic));
    return {};
  });
}

// "<stem>.human_readable" and "<stem>.raw" of the symbols [first, first + count), all of
// which are in the table. A name that cannot be read costs the symbolic file only.
void add_symbol_list_files(EntryList& files, const MachoContext& macho, uint64_t first, uint64_t count,
                           const std::string& stem) {
  // The check takes the end of the range where symbol_list_file takes a count: for first 10 and
  // count 5 it gets 10 and 15.
  if (macho.symbols->names_readable(first, first + count)) {
    files.add(symbol_list_file(stem + ".human_readable", macho.symbols, first, count, true));
  } else {
    files.add_error(SYMBOL_NAME_ERROR);
  }
  files.add(symbol_list_file(stem + ".raw", macho.symbols, first, count, false));
}

// One file of the indirect symbol table, whose entries the caller has checked.
Node indirect_list_file(std::string name, std::shared_ptr<const MachoSymbols> symbols,
                        std::shared_ptr<const IndirectSymbolTable> table, bool symbolic) {
  return lazy_file(std::move(name), {}, [symbols, table, symbolic](Sink& sink) -> Result<> {
    const std::span<const uint32_t> entries = table->entries();
    for (uint64_t i = 0; i < entries.size(); ++i) {
      const uint32_t entry = entries[i];
      // Flags must be looked at before the entry is used as an index: a flagged value such as
      // 0x80000000 is no symbol number, and symbol_block would index the table with it.
      std::optional<std::string> flagged = flagged_indirect_text(entry);
      append_block(sink, i == 0, flagged ? flagged : symbol_block(*symbols, entry, symbolic));
    }
    return {};
  });
}

void add_indirect_symbols(EntryList& files, const DysymtabCommand& dysymtab, const MachoContext& macho) {
  // An empty table gives neither files nor an error, whatever its offset says.
  if (dysymtab.nindirectsyms == 0) return;
  std::shared_ptr<const IndirectSymbolTable> table = macho.indirect_symbols(dysymtab);
  if (!table) {
    files.add_error(INDIRECT_OUTSIDE_ERROR);
    return;
  }
  files.add(hex_dump_file("indirect_symbols.hex", table->bytes(), dysymtab.indirectsymoff));
  // The hex dump is already added, so it survives both faults. A bad index rules out both lists,
  // since each would look the symbol up; a bad name rules out only the symbolic one.
  const IndirectEntryFault fault = table->worst_fault();
  if (fault == IndirectEntryFault::SymbolIndex) {
    files.add_error(SYMBOL_INDEX_ERROR);
    return;
  }
  if (fault == IndirectEntryFault::SymbolName) {
    files.add_error(SYMBOL_NAME_ERROR);
  } else {
    files.add(indirect_list_file("indirect_symbols.human_readable", macho.symbols, table, true));
  }
  files.add(indirect_list_file("indirect_symbols.raw", macho.symbols, table, false));
}

// Notes each table that has entries but gets no file, for example as "LC_DYSYMTAB 64: ntoc". A
// count of zero is not recorded.
void record_unshown_tables(const DysymtabCommand& dysymtab, const MachoContext& macho) {
  const std::string prefix = std::string("LC_DYSYMTAB ") + (macho.is64() ? "64" : "32") + ": ";
  for (const UnshownTable& table : UNSHOWN_TABLES) {
    if (dysymtab.*table.count != 0) macho.unsupported.add(prefix + table.name);
  }
}

}  // namespace

// The symbol and string tables are checked separately, so one lying outside the file does not cost
// the dump of the other.
Node symtab_entry(const SymtabCommand& symtab, std::string name, const MachoContext& macho) {
  const uint64_t entry_size = macho.is64() ? NLIST_SIZE_64 : NLIST_SIZE_32;
  EntryList files;
  // entry_size is 64 bits wide, which makes the product 64-bit too: 0x10000001 entries of 16 bytes
  // give 0x100000010 and do not wrap to 0x10.
  if (auto symbols = macho.data.bytes(symtab.symoff, entry_size * symtab.nsyms)) {
    files.add(hex_dump_file("symbols.hex", *symbols, symtab.symoff));
  } else {
    files.add_error(SYMBOLS_OUTSIDE_ERROR);
  }
  if (auto strings = macho.data.bytes(symtab.stroff, symtab.strsize)) {
    files.add(hex_dump_file("strings.hex", *strings, symtab.stroff));
  } else {
    files.add_error(STRINGS_OUTSIDE_ERROR);
  }
  // The blocks list the file's symbol table, whichever command is shown.
  add_symbol_list_files(files, macho, 0, macho.symbols->count(), "symbols");
  // The outer callback owns the symbols through its own copy of the pointer; the inner one may
  // borrow that copy because it is used while the outer one runs.
  files.add(lazy_file("symbols.demangled", {}, [symbols = macho.symbols](Sink& sink) -> Result<> {
    append_demangled_names(sink, symbols->count(), [&symbols](uint64_t index) {
      return symbols->strings().at(symbols->view().symbols[index].n_strx);
    });
    return {};
  }));
  return dir_node(std::move(name), files.take());
}

// Unlike symtab_entry, which adds at least an error for each table, this can end up with no files
// when the counts are zero, hence dir_or_empty_file at the end.
Node dysymtab_entry(const DysymtabCommand& dysymtab, std::string name, const MachoContext& macho) {
  record_unshown_tables(dysymtab, macho);
  EntryList files;
  add_indirect_symbols(files, dysymtab, macho);
  files.add(symbol_group_entries(macho, dysymtab.iundefsym, dysymtab.nundefsym, "undefined_symbols"));
  files.add(symbol_group_entries(macho, dysymtab.ilocalsym, dysymtab.nlocalsym, "local_symbols"));
  files.add(symbol_group_entries(macho, dysymtab.iextdefsym, dysymtab.nextdefsym, "externally_defined_symbols"));
  files.add(dysymtab_relocation_entries(dysymtab, macho));
  return dir_or_empty_file(std::move(name), files.take());
}

std::vector<Node> symbol_group_entries(const MachoContext& macho, uint64_t first, uint64_t count,
                                       const std::string& group) {
  EntryList files;
  // Tested before the range, so an empty group with a meaningless first index is not reported as
  // an error.
  if (count == 0) return files.take();
  const uint64_t symbols = macho.symbols->count();
  // Compares with the room left instead of adding first and count, which could wrap. With 100
  // symbols and first 90, a count of 10 passes and 11 fails; the subtraction is reached only when
  // first is at most 100.
  if (first > symbols || count > symbols - first) {
    files.add_error(SYMBOL_INDEX_ERROR);
  } else {
    add_symbol_list_files(files, macho, first, count, group);
  }
  return files.take();
}

std::string section_label(uint64_t n_sect, const MachoView& view) {
  // Section numbers start at 1, so with three sections number 3 reads sections[2], while 0 and 4
  // come back as "0" and "4".
  if (n_sect == 0 || n_sect > view.sections.size()) return dec(n_sect);
  const MachoSection& section = view.sections[n_sect - 1];
  return name_field_text(section.segname) + "," + name_field_text(section.sectname);
}

std::optional<std::string> symbol_block(const MachoSymbols& symbols, uint64_t index, bool symbolic) {
  const MachoSymbol& symbol = symbols.view().symbols[index];
  std::string n_sect_text;
  if (!symbolic) {
    n_sect_text = dec(symbol.n_sect);
  } else if (symbol.n_sect == 0) {
    // Handled here because section_label would write a plain "0" for it.
    n_sect_text = "NO_SECT";
  } else {
    n_sect_text = section_label(symbol.n_sect, symbols.view());
  }
  return nlist_text(symbol, n_sect_text, symbols.strings(), symbolic);
}

// Fails only on the string table lookup of n_strx; the index itself must be below the symbol
// count, as for symbol_block.
std::optional<std::string> symbol_name(const MachoSymbols& symbols, uint64_t index) {
  auto name = symbols.strings().at(symbols.view().symbols[index].n_strx);
  if (!name) return std::nullopt;
  return column_name(*name);
}

// The views point at constants that last for the whole program, so callers may keep them. No fault
// gives an empty view.
std::string_view indirect_entry_fault_text(IndirectEntryFault fault) {
  switch (fault) {
    case IndirectEntryFault::SymbolIndex: return SYMBOL_INDEX_ERROR;
    case IndirectEntryFault::SymbolName: return SYMBOL_NAME_ERROR;
    case IndirectEntryFault::None: break;
  }
  return {};
}

}  // namespace tessel
