/*
 * Turns a parsed ELF file into four entries: header, program headers, section headers and summary.
 * Debug information is read first, since the listings, the section directories and the summary
 * draw on it. Each section after the null one then gets a directory, to which a series of helpers
 * add their files in turn, so the order of the calls sets the order of the files. Header texts are
 * rendered at once, whereas listings and symbol tables are produced after planning. Values without
 * support are recorded in one shared `UnsupportedItems` while the tree is built, not when its
 * files are written.
 */
#include "elf/tree/elf_tree.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "base/text.hpp"
#include "demangle/demangle.hpp"
#include "disasm/disasm.hpp"
#include "elf/tree/compressed_entries.hpp"
#include "elf/tree/debug_file_entries.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "elf/tree/debug_input.hpp"
#include "elf/tree/separate_debug_sources.hpp"
#include "elf/tree/dynamic_entries.hpp"
#include "elf/tree/listing_inputs.hpp"
#include "elf/tree/notes_and_lists.hpp"
#include "elf/tree/provenance_records.hpp"
#include "elf/tree/relocation_entries.hpp"
#include "elf/tree/unwind_entries.hpp"
#include "elf/text/header_text.hpp"
#include "entries/entries.hpp"
#include "summary/tree/summary_tree.hpp"

namespace tessel {
namespace {

Node header_entry(const ElfView& elf, UnsupportedItems& unsupported) {
  std::string name = elf.is64 ? "00 Header (elf, 64bit)" : "00 Header (elf, 32bit)";
  return dir_node(std::move(name), {file_node("header", render_elf_header(elf.header, unsupported))});
}

// False when there are no sections, so a file stripped of its section table has its dynamic array
// shown through the segment.
bool has_section_of_type(const ElfView& elf, uint32_t type) {
  return std::any_of(elf.sections.begin(), elf.sections.end(),
                     [type](const ElfSectionHeader& section) { return section.type == type; });
}

// A file without a usable dynamic section shows its dynamic array in the PT_DYNAMIC
// segment's directory, as the dynamic loader finds it.
Node program_headers_entry(const std::shared_ptr<const ElfView>& view, UnsupportedItems& unsupported) {
  const ElfView& elf = *view;
  if (elf.program_headers_error) return dir_node("01 Program Headers", error_entry(elf.program_headers_error->message));
  std::vector<Node> children;
  const uint64_t n = elf.program_headers.size();
  // A placeholder, so that the directory is not empty.
  if (n == 0) children.push_back(file_node("no headers", std::string(BLANK_FILE_TEXT)));
  SegmentListFiles segment_files(elf, unsupported);
  const bool has_dynamic_section = has_section_of_type(elf, SHT_DYNAMIC);
  const uint16_t machine = elf.header.machine;
  for (uint64_t i = 0; i < n; ++i) {
    const ElfProgramHeader& header = elf.program_headers[i];
    // Both forms are rendered now, as the renderer records unsupported values on the way.
    std::vector<Node> files = {file_node("human_readable", render_program_header(machine, header, true, unsupported)),
                               file_node("raw", render_program_header(machine, header, false, unsupported))};
    segment_files.add(header, files);
    if (header.type == PT_DYNAMIC && !has_dynamic_section) add_segment_dynamic_files(view, header, files, unsupported);
    children.push_back(dir_node(entry_index(i, n) + " " + p_type_text(machine, header.type, true, unsupported),
                                std::move(files)));
  }
  return dir_node("01 Program Headers", std::move(children));
}

// The file's own line information, else that of its separate debug file.
std::shared_ptr<const SourceLines> listing_sources(const ElfView& elf, const DwarfFiles* debug,
                                                   const PlanOptions& options) {
  // The sections of a relocatable file usually all start at address 0, so an address alone does
  // not tell which source line it belongs to.
  if (elf.header.type == ET_REL) return nullptr;
  // Debug information can be present without line information, for example with types alone; the
  // separate file is then still tried.
  if (debug && debug->has_line_information()) return debug->source_lines();
  return separate_debug_sources(elf, options);
}

// Holds what the entries of one file share while they are planned. It lives for a single `build`
// call, so what a producer needs later has to be captured by value or through a shared pointer,
// never through `this`.
class ElfTreeBuilder {
 public:
  // Members are initialized in the order of their declaration, which matters here: `elf_` refers
  // to what `view_` holds, `debug_` is read through `elf_`, and the listing inputs need `debug_`
  // to choose their source lines. `debug_` may be null, which `listing_sources` checks.
  ElfTreeBuilder(std::shared_ptr<const ElfView> view, UnsupportedItems& unsupported, const PlanOptions& options)
      : view_(std::move(view)),
        elf_(*view_),
        unsupported_(unsupported),
        options_(options),
        debug_(DwarfFiles::make(elf_debug_input(elf_), elf_split_unit_places(options))),
        listing_inputs_(
            std::make_shared<const ElfListingInputs>(view_, options, listing_sources(elf_, debug_.get(), options))) {}

  std::vector<Node> build() {
    std::vector<Node> entries;
    entries.push_back(header_entry(elf_, unsupported_));
    entries.push_back(program_headers_entry(view_, unsupported_));
    entries.push_back(section_headers_entry());
    // Comes last in the tree; the provenance records are gathered now, from the file and its debug
    // information if there is any.
    entries.push_back(elf_summary_entry(view_, provenance_entries(elf_provenance_records(elf_, debug_.get())), debug_));
    return entries;
  }

 private:
  // Records the machine as unsupported when no disassembler fits, with its name and its number in
  // decimal, so that a missing listing is explained.
  std::optional<DisasmEngine> engine() {
    auto engine = elf_disasm_engine(elf_);
    if (!engine) {
      const uint16_t machine = elf_.header.machine;
      unsupported_.add("elf disasm: unsupported machine type: " + elf_machine_name(machine, unsupported_) + " (" +
                           dec(machine) + ")");
    }
    return engine;
  }

  void add_listing(uint64_t index, std::optional<Bytes> bytes, std::vector<Node>& children) {
    const ElfSectionHeader& section = elf_.sections[index];
    // Flags 0x6 (allocated and executable) pass, 0x3 (writable and allocated) do not.
    if (!(section.flags & SHF_EXECINSTR) || section.size == 0) return;
    // Asked for before the bytes are checked, so an unsupported machine is recorded even when the
    // section's range cannot be read.
    auto disasm = engine();
    if (!disasm || !bytes) return;
    // The producer gets the number of parts when it runs. It owns copies of the engine and the
    // symbols and a share of the listing inputs; `code` is a view of the file's bytes. The notes
    // are fetched only then, by section index.
    children.push_back(split_file("disasm.s", *bytes,
                                  [engine = *disasm, start = section.addr, code = *bytes,
                                   symbols = listing_inputs_->symbols(index), inputs = listing_inputs_,
                                   index](size_t count) {
                                    return listing_parts(engine, start, code, symbols, inputs->notes(index), count);
                                  }));
  }

  // Adds the table in two forms and a list of its demangled names, under `stem`: "dynsym" gives
  // `dynsym.human_readable`, `dynsym.raw` and `dynsym.demangled`. A table that was not read is
  // shown as an empty one.
  void add_symbol_table(const std::optional<ElfSymbolTable>& table, const std::string& stem,
                        std::vector<Node>& children) {
    // Static because the producers keep a pointer to it and run after this method has returned.
    static const ElfSymbolTable no_symbols;
    const ElfSymbolTable* shown = table ? &*table : &no_symbols;
    // Done while planning, because the producers below have no access to `unsupported_`.
    record_symbol_table_unsupported(*shown, unsupported_);
    for (bool human : {true, false}) {
      children.push_back(lazy_file(stem + (human ? ".human_readable" : ".raw"), {},
                                   [shown, view = view_, human](Sink& sink) -> Result<> {
                                     append_symbol_table(sink, *shown, *view, human);
                                     return {};
                                   }));
    }
    children.push_back(lazy_file(stem + ".demangled", {}, [shown](Sink& sink) -> Result<> {
      // Names are looked up one at a time by symbol index, so no list of them is built here
      // beforehand.
      append_demangled_names(sink, shown->symbols.size(), [shown](uint64_t index) {
        return elf_string(shown->strings, shown->symbols[index].name);
      });
      return {};
    }));
  }

  // Chooses by section type, not by name, so a renamed symbol table still gets its files. The list
  // files are offered every section that reaches this point; types without a case get nothing
  // more.
  void add_type_specific(const ElfSectionHeader& section, std::optional<Bytes> bytes,
                         std::vector<Node>& children) {
    section_lists_.add(section, bytes, children);
    switch (section.type) {
      // The view holds one table of each kind, so the table comes from there and not from
      // `section` or `bytes`.
      case SHT_SYMTAB: add_symbol_table(elf_.symtab, "symtab", children); break;
      case SHT_DYNSYM: add_symbol_table(elf_.dynsym, "dynsym", children); break;
      case SHT_DYNAMIC:
      case SHT_GNU_versym:
      case SHT_GNU_verneed:
      case SHT_GNU_verdef: add_dynamic_files(view_, section, children, unsupported_); break;
      case SHT_REL:
      case SHT_RELA:
      case SHT_RELR:
      case SHT_ANDROID_REL:
      case SHT_ANDROID_RELA:
      case SHT_ANDROID_RELR: add_relocation_files(view_, section, children, unsupported_); break;
      // Unreadable bytes give the list of an empty section, not an error.
      case SHT_STRTAB: children.push_back(strings_list_file(bytes.value_or(Bytes{}))); break;
    }
  }

  // Builds the directory of one section. `bytes` is absent when the section has none in the file
  // or its range cannot be read, and `data` is then empty: helpers that must tell absent from
  // empty take `bytes`, the others `data`.
  Node section_entry(uint64_t index, uint64_t count) {
    const ElfSectionHeader& section = elf_.sections[index];
    const std::string label = entry_index(index, count) + " ";
    auto raw_name = elf_string(elf_.section_names, section.name);
    if (!raw_name) {
      // The helpers below choose by name, so without one the directory holds the error alone,
      // labelled with the index.
      return dir_node(label, error_entry("Cannot get section name: Invalid ELF section name offset"));
    }
    const std::string name = utf8_prefix(*raw_name);
    // Zero-fill sections occupy no bytes of the file, whatever their range says.
    std::optional<Bytes> bytes;
    // Stays unset for a zero-fill section, so the data dump is empty even when its header gives a
    // size of, say, 0x1000.
    if (section.type != SHT_NOBITS) bytes = elf_.file.bytes(section.offset, section.size);

    std::vector<Node> children;
    Bytes data = bytes.value_or(Bytes{});
    // The section's file offset goes along, so the dump can be matched with the whole file.
    children.push_back(hex_dump_file("data.hex", data, section.offset));
    add_compressed_files(view_, section, name, data, children);
    add_listing(index, bytes, children);
    add_type_specific(section, bytes, children);
    add_debug_file_entry(options_, elf_, section, name, bytes, children);
    add_unwind_files(view_, index, name, bytes, children);
    // Uses the decoded name, the one `elf_debug_input` filed the section under, so `.zdebug_line`
    // gets the files of `.debug_line`. The bytes passed are those in the file, not the
    // decompressed or relocated copy.
    if (debug_) debug_->add(debug_section_name(name), data, children);
    const uint16_t machine = elf_.header.machine;
    children.push_back(file_node("section_header.human_readable",
                                 render_section_header(machine, name, section, true, unsupported_)));
    children.push_back(file_node("section_header.raw",
                                 render_section_header(machine, name, section, false, unsupported_)));
    return dir_node(label + name, std::move(children));
  }

  Node section_headers_entry() {
    if (elf_.section_headers_error) {
      return dir_node("02 Section Headers", error_entry(elf_.section_headers_error->message));
    }
    const uint64_t n = elf_.sections.size();
    std::vector<Node> children;
    children.reserve(std::max<uint64_t>(n, 1));
    // ELF reserves section index 0, so its header is not rendered. The entry is added even when
    // the table is empty, which is why room for at least one is reserved.
    children.push_back(dir_node(entry_index(0, n) + " NULL", {file_node("null", std::string(BLANK_FILE_TEXT))}));
    // Starts at 1 but passes the full count, so the labels and the indexes used for symbols and
    // relocations are those of the section table.
    for (uint64_t i = 1; i < n; ++i) children.push_back(section_entry(i, n));
    return dir_node("02 Section Headers", std::move(children));
  }

  // Producers share the parsed view, so it lives as long as the tree.
  std::shared_ptr<const ElfView> view_;
  // Refers to what `view_` holds, so it has to be declared after it.
  const ElfView& elf_;
  // This and `options_` belong to the caller and are sure to be valid only while the tree is
  // built; a producer must not keep a reference to them.
  UnsupportedItems& unsupported_;
  const PlanOptions& options_;
  // Absent for a file without debug information.
  std::shared_ptr<const DwarfFiles> debug_;
  // Shared with the listings' producers, which outlive the builder.
  std::shared_ptr<const ElfListingInputs> listing_inputs_;
  // One object serves all sections of the file. Its initializer uses `view_` and `unsupported_`,
  // which must therefore be declared above it.
  SectionListFiles section_lists_{view_, unsupported_};
};

}  // namespace

// The builder is a temporary and is gone when this returns; the tree lives on through the shared
// pointers its producers hold.
std::vector<Node> build_elf_tree(std::shared_ptr<const ElfView> elf, UnsupportedItems& unsupported,
                                 const PlanOptions& options) {
  return ElfTreeBuilder(std::move(elf), unsupported, options).build();
}

}  // namespace tessel
