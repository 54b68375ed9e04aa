#include "summary/text/elf_summary_text.hpp"

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "elf/read/note_constants.hpp"
#include "elf/text/header_text.hpp"
#include "summary/read/elf_layout.hpp"
#include "summary/text/columns.hpp"

namespace tessel {
namespace {

// readelf -S's key to the flags, in its order.
constexpr NamedValue SECTION_FLAG_LETTERS[] = {
    {SHF_WRITE, "W"}, {SHF_ALLOC, "A"},  {SHF_EXECINSTR, "X"}, {SHF_MERGE, "M"},
    {SHF_STRINGS, "S"}, {SHF_INFO_LINK, "I"}, {SHF_LINK_ORDER, "L"}, {SHF_OS_NONCONFORMING, "O"},
    {SHF_GROUP, "G"}, {SHF_TLS, "T"}, {SHF_COMPRESSED, "C"}, {0x80000000, "E"},
};

std::string section_flag_letters(uint64_t flags) {
  std::vector<std::string> letters;
  const uint64_t rest = collect_flag_names(SECTION_FLAG_LETTERS, flags, letters);
  std::string text = join(letters, "");
  if (rest & SHF_MASKOS) text.push_back('o');
  if (rest & (SHF_MASKPROC & ~0x80000000ull)) text.push_back('p');
  if (rest & ~(SHF_MASKOS | SHF_MASKPROC)) text.push_back('x');
  return text;
}

std::string section_name(const ElfView& elf, uint64_t index) {
  if (index == 0) return "";
  std::optional<Bytes> name = elf_string(elf.section_names, elf.sections[index].name);
  return name ? column_name(*name) : "?";
}

size_t address_width(const ElfView& elf) { return elf.is64 ? 18 : 10; }

const std::vector<Column> SECTION_COLUMNS = {{"Nr", Align::Right}, {"Name"},   {"Type"},
                                             {"Address"},           {"Offset"}, {"Size", Align::Right},
                                             {"Flags"}};

const std::vector<Column> SEGMENT_COLUMNS = {
    {"Nr", Align::Right},       {"Type"},  {"Offset"}, {"VirtAddr"}, {"PhysAddr"}, {"FileSize", Align::Right},
    {"MemSize", Align::Right}, {"Flags"}, {"Align"},  {"Sections"}};

std::string yes_no(bool value) { return value ? "yes" : "no"; }

std::string names_or(const std::vector<std::string>& names, std::string_view none) {
  if (names.empty()) return std::string(none);
  std::vector<std::string> shown;
  for (const std::string& name : names) shown.push_back(column_name(name));
  return join(shown, " ");
}

HardeningField relro_field(const ElfHardening& facts) {
  if (!facts.has_relro_segment) return {"relro", "none", "no PT_GNU_RELRO"};
  if (facts.bind_now.empty()) return {"relro", "partial", "PT_GNU_RELRO, lazy binding"};
  return {"relro", "full", "PT_GNU_RELRO, " + facts.bind_now};
}

HardeningField pie_field(const ElfHardening& facts) {
  switch (facts.file_type) {
    case ET_EXEC: return {"pie", "no", "ET_EXEC"};
    case ET_REL: return {"pie", "rel", "ET_REL"};
    case ET_DYN: break;
    default: return {"pie", "unknown", "e_type " + hex(facts.file_type)};
  }
  if (facts.df_1_pie) return {"pie", "yes", "ET_DYN, DT_FLAGS_1 PIE"};
  if (facts.has_interp) return {"pie", "yes", "ET_DYN, PT_INTERP"};
  if (facts.has_dt_debug) return {"pie", "yes", "ET_DYN, DT_DEBUG"};
  return {"pie", "dso", "ET_DYN without PT_INTERP"};
}

HardeningField nx_field(const ElfHardening& facts) {
  if (!facts.stack_flags) return {"nx", "no", "no PT_GNU_STACK"};
  UnsupportedItems ignored;
  const std::string evidence = "PT_GNU_STACK " + p_flags_text(*facts.stack_flags, ignored);
  return {"nx", yes_no(!(*facts.stack_flags & PF_X)), evidence};
}

std::vector<HardeningField> fortify_fields(const ElfHardening& facts) {
  const uint64_t fortifiable = facts.fortified.size() + facts.unfortified.size();
  return {{"fortify", yes_no(!facts.fortified.empty()),
           dec(facts.fortified.size()) + " of " + dec(fortifiable) + " fortifiable functions checked"},
          {"fortified", dec(facts.fortified.size()), "checked: " + names_or(facts.fortified, "none")},
          {"fortifiable", dec(fortifiable), "unchecked: " + names_or(facts.unfortified, "none")}};
}

HardeningField feature_field(std::string name, const std::optional<uint32_t>& word, uint32_t bit,
                             std::string_view property, bool machine_matches) {
  if (!machine_matches) return {std::move(name), "n/a", "other machine"};
  if (!word) return {std::move(name), "no", "no " + std::string(property) + " property"};
  return {std::move(name), yes_no(*word & bit), std::string(property) + " " + hex(*word)};
}

HardeningField search_path_field(std::string name, const std::vector<std::string>& entries, std::string_view tag) {
  if (entries.empty()) return {std::move(name), "no", "no " + std::string(tag)};
  bool risky = false;
  for (const std::string& entry : entries) risky = risky || is_risky_search_path(entry);
  return {std::move(name), risky ? "risky" : "yes", names_or(entries, "")};
}

HardeningField writable_executable_field(const ElfHardening& facts) {
  if (facts.writable_executable.empty()) return {"wx_segments", "no", "no segment both W and X"};
  std::vector<std::string> indexes;
  for (uint64_t index : facts.writable_executable) indexes.push_back(dec(index));
  return {"wx_segments", "yes", "program headers " + join(indexes, " ")};
}

HardeningField symbols_field(const ElfHardening& facts) {
  if (!facts.symtab_symbols) return {"symbols", "no", "stripped: no .symtab"};
  return {"symbols", "yes", dec(*facts.symtab_symbols) + " entries in .symtab"};
}

}  // namespace

void append_elf_sections(Sink& sink, const ElfView& elf) {
  UnsupportedItems ignored;
  std::vector<Row> rows;
  for (uint64_t i = 0; i < elf.sections.size(); ++i) {
    const ElfSectionHeader& section = elf.sections[i];
    rows.push_back({dec(i), section_name(elf, i), sh_type_text(elf.header.machine, section.type, ignored),
                    hex_padded(section.addr, address_width(elf)), hex_padded(section.offset, 8), dec(section.size),
                    section_flag_letters(section.flags)});
  }
  append_columns(sink, SECTION_COLUMNS, rows);
}

void append_elf_segments(Sink& sink, const ElfView& elf) {
  UnsupportedItems ignored;
  std::vector<Row> rows;
  for (uint64_t i = 0; i < elf.program_headers.size(); ++i) {
    const ElfProgramHeader& segment = elf.program_headers[i];
    std::vector<std::string> names;
    for (uint64_t index : elf_segment_sections(elf, segment)) names.push_back(section_name(elf, index));
    rows.push_back({dec(i), p_type_text(elf.header.machine, segment.type, true, ignored),
                    hex_padded(segment.offset, 8), hex_padded(segment.vaddr, address_width(elf)),
                    hex_padded(segment.paddr, address_width(elf)), dec(segment.filesz), dec(segment.memsz),
                    p_flags_text(segment.flags, ignored), hex(segment.align), join(names, " ")});
  }
  append_columns(sink, SEGMENT_COLUMNS, rows);
}

std::vector<HardeningField> elf_hardening_fields(const ElfHardening& facts) {
  const bool x86 = facts.machine == EM_X86_64 || facts.machine == EM_386;
  const bool aarch64 = facts.machine == EM_AARCH64;
  std::vector<HardeningField> fields = {relro_field(facts), pie_field(facts), nx_field(facts)};
  fields.push_back({"canary", yes_no(!facts.canary_symbols.empty()), names_or(facts.canary_symbols, "no __stack_chk_fail or __stack_chk_guard")});
  for (HardeningField& field : fortify_fields(facts)) fields.push_back(std::move(field));
  fields.push_back(feature_field("ibt", facts.x86_features, GNU_PROPERTY_X86_FEATURE_1_IBT, "x86 feature", x86));
  fields.push_back(feature_field("shstk", facts.x86_features, GNU_PROPERTY_X86_FEATURE_1_SHSTK, "x86 feature", x86));
  fields.push_back(feature_field("bti", facts.aarch64_features, GNU_PROPERTY_AARCH64_FEATURE_1_BTI, "AArch64 feature", aarch64));
  fields.push_back(feature_field("pac", facts.aarch64_features, GNU_PROPERTY_AARCH64_FEATURE_1_PAC, "AArch64 feature", aarch64));
  fields.push_back(search_path_field("rpath", facts.rpath, "DT_RPATH"));
  fields.push_back(search_path_field("runpath", facts.runpath, "DT_RUNPATH"));
  fields.push_back({"textrel", yes_no(facts.textrel), facts.textrel ? "DT_TEXTREL or DT_FLAGS TEXTREL" : "no text relocations"});
  fields.push_back(writable_executable_field(facts));
  fields.push_back(symbols_field(facts));
  return fields;
}

void append_hardening(Sink& sink, const std::vector<HardeningField>& fields) {
  std::vector<Row> rows;
  for (const HardeningField& field : fields) rows.push_back({field.name, field.value, field.evidence});
  append_columns(sink, {{"Field"}, {"Value"}, {"Evidence"}}, rows);
}

}  // namespace tessel
