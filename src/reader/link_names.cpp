/*
 * Gathers the defined, imported and needed names of one object: the bytes are parsed, and the ELF
 * or Mach-O code appends to a shared LinkNames. Slices of a universal file go through the same
 * dispatch again, one level deep at most. Parts that cannot be read are skipped without an error,
 * and repeated names are kept.
 */
#include "reader/link_names.hpp"

#include "base/text.hpp"
#include "reader/elf_constants.hpp"
#include "reader/elf_dynamic.hpp"
#include "reader/elf_dynamic_constants.hpp"
#include "reader/fat_view.hpp"
#include "reader/macho_constants.hpp"

namespace tessel {
namespace {

// Three masks split the n_type byte: the top three bits mark debugging entries, 0x0e selects the
// type and 0x01 marks external symbols. For 0x01 the type is 0, undefined; for 0x0f it is 0x0e,
// defined in a section.
constexpr uint8_t MACHO_N_STAB = 0xe0;
constexpr uint8_t MACHO_N_TYPE = 0x0e;
constexpr uint8_t MACHO_N_EXT = 0x01;
constexpr uint8_t MACHO_N_UNDF = 0x0;
constexpr uint16_t ELF_SHN_UNDEF = 0;

void add_name(std::vector<std::string>& names, std::optional<Bytes> name) {
  if (name && !name->empty()) names.push_back(utf8_prefix(*name));
}

void add_elf_symbols(const ElfView& elf, LinkNames& names) {
  // A .dynsym that is present but empty also falls back to .symtab.
  const bool has_dynsym = elf.dynsym && !elf.dynsym->symbols.empty();
  const std::optional<ElfSymbolTable>& table = has_dynsym ? elf.dynsym : elf.symtab;
  if (!table) return;
  for (const ElfSymbol& symbol : table->symbols) {
    // `info` packs the type in its low four bits and the binding in the high four: 0x12 is binding
    // 1, global, and type 2, function.
    const uint8_t type = symbol.info & 0xf;
    if (type == STT_SECTION || type == STT_FILE) continue;
    std::optional<Bytes> name = elf_string(table->strings, symbol.name);
    // The reserved first entry of an ELF symbol table lands here too; its name is empty, so
    // add_name drops it.
    if (symbol.shndx == ELF_SHN_UNDEF) {
      add_name(names.imported, name);
    } else if ((symbol.info >> 4) != STB_LOCAL) {
      add_name(names.defined, name);
    }
  }
}

void add_elf_needed(const ElfView& elf, LinkNames& names) {
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type != SHT_DYNAMIC) continue;
    Result<ElfDynamicTable> table = dynamic_table(elf, section);
    if (!table.ok() || !table->strings) continue;
    for (uint64_t i = 0; i < dynamic_shown_count(*table); ++i) {
      const ElfDynamicEntry entry = dynamic_entry(*table, i);
      if (entry.tag == DT_NEEDED) add_name(names.needed, table->strings->at(entry.value));
    }
  }
}

bool is_dylib_load(uint32_t cmd) {
  return cmd == LC_LOAD_DYLIB || cmd == LC_LOAD_WEAK_DYLIB || cmd == LC_REEXPORT_DYLIB ||
         cmd == LC_LAZY_LOAD_DYLIB || cmd == LC_LOAD_UPWARD_DYLIB;
}

void add_macho_names(const MachoView& macho, LinkNames& names) {
  // An unreadable string range becomes an empty table instead of an early return, so the dylib
  // names below are still gathered.
  const StringTable strings(macho.file.bytes(macho.strings).value_or(Bytes{}));
  for (const MachoSymbol& symbol : macho.symbols) {
    if ((symbol.n_type & MACHO_N_STAB) != 0 || (symbol.n_type & MACHO_N_EXT) == 0) continue;
    std::optional<Bytes> name = strings.at(symbol.n_strx);
    add_name((symbol.n_type & MACHO_N_TYPE) == MACHO_N_UNDF ? names.imported : names.defined, name);
  }
  for (const LoadCommandRef& command : macho.load_commands.commands) {
    const auto* dylib = std::get_if<DylibCommand>(&command.record);
    // The record type alone is not enough: LC_ID_DYLIB shares the dylib layout but names the
    // library itself, not one it needs.
    if (dylib != nullptr && is_dylib_load(command.cmd)) add_name(names.needed, dylib->name.bytes);
  }
}

void add_object_names(Bytes data, LinkNames& names, bool inside_fat);

void add_fat_names(Bytes data, LinkNames& names) {
  std::optional<FatHeader> header = read_fat_header(data);
  if (!header) return;
  for (uint64_t i = 0; i < header->nfat_arch; ++i) {
    std::optional<FatArch> arch = read_fat_arch(data, i);
    if (!arch) return;
    std::optional<Bytes> slice = fat_slice(data, *arch);
    if (slice) add_object_names(*slice, names, true);
  }
}

// `inside_fat` is true only for slices, where it keeps a nested universal file from being opened.
void add_object_names(Bytes data, LinkNames& names, bool inside_fat) {
  Result<ParsedObject> parsed = parse_object(data);
  if (!parsed.ok()) return;
  if (const auto* elf = std::get_if<ElfView>(&*parsed)) {
    add_elf_symbols(*elf, names);
    add_elf_needed(*elf, names);
  } else if (const auto* macho = std::get_if<MachoView>(&*parsed)) {
    add_macho_names(*macho, names);
  } else if (std::holds_alternative<FatFile>(*parsed) && !inside_fat) {
    add_fat_names(data, names);
  }
}

}  // namespace

LinkNames link_names(Bytes data) {
  LinkNames names;
  add_object_names(data, names, false);
  return names;
}

}  // namespace tessel
