/*
 * Gathers the evidence for an ELF file's hardening from its program headers, dynamic array, symbol
 * tables and notes. elf_hardening runs one reader per source, and each adds its findings to the
 * same ElfHardening without passing a verdict. Where the same fact can be found in two places, a
 * reader either prefers one and falls back to the other, or takes both and drops duplicates. Names
 * or tables that can't be read are skipped, so a damaged file still yields the facts that remain.
 */
#include "summary/read/elf_hardening.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "elf/read/dynamic.hpp"
#include "elf/read/dynamic_constants.hpp"
#include "elf/read/note_constants.hpp"
#include "elf/read/notes.hpp"

namespace tessel {
namespace {

constexpr std::array<std::string_view, 4> CANARY_SYMBOLS = {"__stack_chk_fail", "__stack_chk_fail_local",
                                                            "__stack_chk_guard", "__intel_security_cookie"};

// The dynamic array as the loader finds it: the SHT_DYNAMIC section, else PT_DYNAMIC.
std::optional<ElfDynamicTable> find_dynamic_table(const ElfView& elf) {
  // A section whose table fails to decode doesn't end the search: the next candidate is tried, and
  // then the segments, which also serve files without section headers.
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type != SHT_DYNAMIC) continue;
    Result<ElfDynamicTable> table = dynamic_table(elf, section);
    if (table.ok()) return std::move(table).value();
  }
  for (const ElfProgramHeader& segment : elf.program_headers) {
    if (segment.type != PT_DYNAMIC) continue;
    Result<ElfDynamicTable> table = dynamic_segment_table(elf, segment);
    if (table.ok()) return std::move(table).value();
  }
  return std::nullopt;
}

// Empty entries are kept because the loader gives them a meaning: "/a::/b" gives "/a", "" and
// "/b", and an empty value gives one empty entry.
std::vector<std::string> split_search_path(Bytes value) {
  std::vector<std::string> entries;
  std::string_view text = as_text(value);
  while (true) {
    const size_t colon = text.find(':');
    // Without a further colon the position is npos, so substr takes all the remaining text as the
    // last entry.
    entries.emplace_back(text.substr(0, colon));
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return entries;
}

// Several entries can ask for binding at start; bind_now keeps the first one met in table order as
// the evidence, while the plain flags are only ever set.
void read_dynamic_facts(const ElfDynamicTable& table, ElfHardening& facts) {
  for (uint64_t i = 0; i < dynamic_shown_count(table); ++i) {
    const ElfDynamicEntry entry = dynamic_entry(table, i);
    switch (entry.tag) {
      case DT_BIND_NOW:
        if (facts.bind_now.empty()) facts.bind_now = "DT_BIND_NOW";
        break;
      case DT_FLAGS:
        if ((entry.value & DF_BIND_NOW) && facts.bind_now.empty()) facts.bind_now = "DT_FLAGS BIND_NOW";
        if (entry.value & DF_TEXTREL) facts.textrel = true;
        break;
      case DT_FLAGS_1:
        if ((entry.value & DF_1_NOW) && facts.bind_now.empty()) facts.bind_now = "DT_FLAGS_1 NOW";
        if (entry.value & DF_1_PIE) facts.df_1_pie = true;
        break;
      case DT_TEXTREL: facts.textrel = true; break;
      case DT_DEBUG: facts.has_dt_debug = true; break;
      case DT_SONAME: facts.has_soname = true; break;
      case DT_RPATH:
      case DT_RUNPATH: {
        // The entry's value is an offset into the dynamic strings, so without them, or with an
        // offset they don't cover, the path is left out.
        if (!table.strings) break;
        std::optional<Bytes> value = table.strings->at(entry.value);
        if (!value) break;
        std::vector<std::string>& paths = entry.tag == DT_RPATH ? facts.rpath : facts.runpath;
        for (std::string& path : split_search_path(*value)) paths.push_back(std::move(path));
        break;
      }
    }
  }
}

void read_segment_facts(const ElfView& elf, ElfHardening& facts) {
  for (uint64_t i = 0; i < elf.program_headers.size(); ++i) {
    const ElfProgramHeader& segment = elf.program_headers[i];
    if (segment.type == PT_INTERP) facts.has_interp = true;
    if (segment.type == PT_GNU_RELRO) facts.has_relro_segment = true;
    if (segment.type == PT_GNU_STACK) {
      // The first PT_GNU_STACK header decides and later ones are ignored. Being in this branch
      // also keeps an executable stack out of writable_executable.
      if (!facts.stack_flags) facts.stack_flags = segment.flags;
    } else if ((segment.flags & PF_W) && (segment.flags & PF_X)) {
      facts.writable_executable.push_back(i);
    }
  }
}

// Keeps the order of first appearance; a linear search is enough for lists this short.
void add_once(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

void read_canary_symbols(const std::optional<ElfSymbolTable>& table, ElfHardening& facts) {
  if (!table) return;
  for (const ElfSymbol& symbol : table->symbols) {
    std::optional<Bytes> name = elf_string(table->strings, symbol.name);
    if (!name) continue;
    const std::string_view text = as_text(*name);
    if (std::find(CANARY_SYMBOLS.begin(), CANARY_SYMBOLS.end(), text) != CANARY_SYMBOLS.end()) {
      add_once(facts.canary_symbols, text);
    }
  }
}

// The binary search holds only while fortifiable_function_names() stays sorted by byte value.
bool is_fortifiable(std::string_view name) {
  const std::vector<std::string>& names = fortifiable_function_names();
  return std::binary_search(names.begin(), names.end(), name);
}

// "__NAME_chk" of a fortifiable NAME.
bool is_fortified(std::string_view name) {
  constexpr std::string_view prefix = "__";
  constexpr std::string_view suffix = "_chk";
  // The length test demands at least one character between prefix and suffix, so "___chk" is
  // rejected and the subtraction below can't wrap. "__memcpy_chk" has 12 characters, of which the
  // 6 from position 2 are looked up as "memcpy".
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  return is_fortifiable(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// glibc exports unchecked functions under internal names as well (__mempcpy, __stpcpy).
std::string_view without_leading_underscores(std::string_view name) {
  while (name.starts_with('_')) name.remove_prefix(1);
  // Strips every leading underscore, so both "__mempcpy" and "mempcpy" are looked up as "mempcpy";
  // the caller still records the name as the file spells it.
  return name;
}

// Imports are the undefined symbols of .dynsym, or of .symtab in a file without
// dynamic symbols (a relocatable object).
void read_fortify_symbols(const ElfView& elf, ElfHardening& facts) {
  const bool has_dynsym = elf.dynsym && !elf.dynsym->symbols.empty();
  const std::optional<ElfSymbolTable>& table = has_dynsym ? elf.dynsym : elf.symtab;
  if (!table) return;
  for (const ElfSymbol& symbol : table->symbols) {
    if (symbol.shndx != SHN_UNDEF) continue;
    std::optional<Bytes> name = elf_string(table->strings, symbol.name);
    if (!name) continue;
    const std::string_view text = as_text(*name);
    // The checked form is tested first, and an import lands in at most one of the lists. A file
    // can fill both, when only some of its calls were compiled to checked variants.
    if (is_fortified(text)) add_once(facts.fortified, text);
    else if (is_fortifiable(without_leading_underscores(text))) add_once(facts.unfortified, text);
  }
  std::sort(facts.fortified.begin(), facts.fortified.end());
  std::sort(facts.unfortified.begin(), facts.unfortified.end());
}

// Walks the notes of one section or segment, which may hold notes of several owners; only GNU
// property notes are opened. If a feature word occurs more than once, the last one read stays.
void read_properties(ByteReader notes, uint64_t declared_alignment, const ElfView& elf, ElfHardening& facts) {
  ElfNoteReader reader(notes, note_alignment(declared_alignment));
  while (std::optional<ElfNote> note = reader.next()) {
    if (note->type != NT_GNU_PROPERTY_TYPE_0 || as_text(note_owner(*note)) != "GNU") continue;
    ElfGnuProperties properties = read_gnu_properties(ByteReader(note->desc, elf.file.big_endian()), elf.is64);
    for (const ElfGnuProperty& property : properties.properties) {
      std::optional<uint32_t> word = ByteReader(property.data, elf.file.big_endian()).u32(0);
      // A property with fewer than four bytes of data holds no feature word.
      if (!word) continue;
      // These property types come from the processor-specific range, so the type is weighed
      // together with the file's machine.
      if (property.type == GNU_PROPERTY_X86_FEATURE_1_AND && elf.header.machine != EM_AARCH64) {
        facts.x86_features = *word;
      }
      if (property.type == GNU_PROPERTY_AARCH64_FEATURE_1_AND && elf.header.machine == EM_AARCH64) {
        facts.aarch64_features = *word;
      }
    }
  }
}

// The notes of SHT_NOTE sections, else of PT_NOTE segments when the file has no sections.
void read_note_facts(const ElfView& elf, ElfHardening& facts) {
  bool any_section = false;
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type != SHT_NOTE) continue;
    // Set before the bytes are read: one SHT_NOTE section is enough to rule out the segments,
    // which would normally cover the same notes again.
    any_section = true;
    std::optional<ByteReader> notes = elf.file.sub(section.offset, section.size);
    if (notes) read_properties(*notes, section.addralign, elf, facts);
  }
  if (any_section) return;
  for (const ElfProgramHeader& segment : elf.program_headers) {
    if (segment.type != PT_NOTE) continue;
    std::optional<ByteReader> notes = elf.file.sub(segment.offset, segment.filesz);
    if (notes) read_properties(*notes, segment.align, elf, facts);
  }
}

}  // namespace

const std::vector<std::string>& fortifiable_function_names() {
  // Keep this list in byte order when adding a name, since is_fortifiable searches it by halves.
  // It is built on the first call and shared after that.
  static const std::vector<std::string> names = {
      "asprintf", "confstr", "dprintf", "explicit_bzero", "fdelt", "fgets", "fgets_unlocked", "fgetws",
      "fgetws_unlocked", "fprintf", "fread", "fread_unlocked", "fwprintf", "getcwd", "getdomainname",
      "getgroups", "gethostname", "getlogin_r", "gets", "getwd", "longjmp", "mbsnrtowcs", "mbsrtowcs",
      "mbstowcs", "memcpy", "memmove", "mempcpy", "memset", "obstack_printf", "obstack_vprintf", "poll",
      "ppoll", "pread", "pread64", "printf", "ptsname_r", "read", "readlink", "readlinkat", "realpath", "recv",
      "recvfrom", "snprintf", "sprintf", "stpcpy", "stpncpy", "strcat", "strcpy", "strncat", "strncpy",
      "swprintf", "syslog", "ttyname_r", "vasprintf", "vdprintf", "vfprintf", "vfwprintf", "vprintf",
      "vsnprintf", "vsprintf", "vswprintf", "vsyslog", "vwprintf", "wcpcpy", "wcpncpy", "wcrtomb", "wcscat",
      "wcscpy", "wcsncat", "wcsncpy", "wcsnrtombs", "wcsrtombs", "wcstombs", "wctomb", "wmemcpy", "wmemmove",
      "wmempcpy", "wmemset", "wprintf"};
  return names;
}

bool is_risky_search_path(std::string_view entry) {
  // "$ORIGIN" stands for the directory of the file itself, so such an entry doesn't depend on the
  // current directory; "lib" and "" do.
  if (entry.empty() || !entry.starts_with('/')) return !entry.starts_with("$ORIGIN") && !entry.starts_with("${ORIGIN}");
  for (std::string_view place : {"/tmp", "/var/tmp", "/dev/shm"}) {
    // The next character must be a slash, so "/tmp/lib" matches but "/tmpfiles" doesn't. The
    // equality test comes first, which ensures that this character exists.
    if (entry == place || (entry.starts_with(place) && entry[place.size()] == '/')) return true;
  }
  return false;
}

ElfHardening elf_hardening(const ElfView& elf) {
  ElfHardening facts;
  facts.file_type = elf.header.type;
  facts.machine = elf.header.machine;
  read_segment_facts(elf, facts);
  if (std::optional<ElfDynamicTable> table = find_dynamic_table(elf)) read_dynamic_facts(*table, facts);
  // Both tables are read, as a stripped file has only .dynsym and a relocatable one only .symtab;
  // a name in both is kept once.
  read_canary_symbols(elf.symtab, facts);
  read_canary_symbols(elf.dynsym, facts);
  read_fortify_symbols(elf, facts);
  read_note_facts(elf, facts);
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type == SHT_SYMTAB && !facts.symtab_symbols) {
      // Zero says that the section exists but no symbol table was decoded, which differs from a
      // file without the section.
      facts.symtab_symbols = elf.symtab ? elf.symtab->symbols.size() : 0;
    }
    std::optional<Bytes> name = elf_string(elf.section_names, section.name);
    if (name && as_text(*name) == ".note.GNU-stack" && !facts.stack_note_flags) facts.stack_note_flags = section.flags;
  }
  return facts;
}

}  // namespace tessel
