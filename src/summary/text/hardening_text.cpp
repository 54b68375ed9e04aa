/*
 * Turns the decoded hardening facts of an ELF or thin Mach-O file into rows of name, value and
 * evidence, and writes them as a table. The small helpers each judge one fact, or one group of
 * facts, and return finished rows; elf_hardening_fields and macho_hardening_fields string them
 * together in report order. hardening_fields picks between those two by the kind of file it is
 * given, and append_hardening prints whatever rows it receives. No state is kept between calls. A
 * check that does not apply still yields a row, with a value such as "n/a", so files of one format
 * have the same rows in the same order.
 */
#include "summary/text/hardening_text.hpp"

#include "base/named_values.hpp"
#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "elf/read/note_constants.hpp"
#include "elf/text/header_text.hpp"
#include "macho/read/constants.hpp"
#include "summary/text/columns.hpp"

namespace tessel {
namespace {

std::string yes_no(bool value) { return value ? "yes" : "no"; }

// The fallback text is returned as it stands, while real names each pass through column_name
// before they are joined with spaces.
std::string names_or(const std::vector<std::string>& names, std::string_view none) {
  if (names.empty()) return std::string(none);
  std::vector<std::string> shown;
  for (const std::string& name : names) shown.push_back(column_name(name));
  return join(shown, " ");
}

// bind_now is a text, not a flag: empty means lazy binding, and otherwise it is itself the
// evidence for "full". The segment is tested first, so immediate binding without PT_GNU_RELRO
// still reads "none".
HardeningField relro_field(const ElfHardening& facts) {
  if (!facts.has_relro_segment) return {"relro", "none", "no PT_GNU_RELRO"};
  if (facts.bind_now.empty()) return {"relro", "partial", "PT_GNU_RELRO, lazy binding"};
  return {"relro", "full", "PT_GNU_RELRO, " + facts.bind_now};
}

// ET_DYN covers both position-independent executables and shared libraries, so only that type goes
// on to the tests below the switch. They run from the explicit flag to the weaker signs, and the
// first that holds supplies the evidence.
HardeningField pie_field(const ElfHardening& facts) {
  switch (facts.file_type) {
    case ET_EXEC: return {"pie", "no", "ET_EXEC"};
    case ET_REL: return {"pie", "rel", "ET_REL"};
    case ET_DYN: break;
    default: return {"pie", "unknown", "e_type " + hex(facts.file_type)};
  }
  if (facts.df_1_pie) return {"pie", "yes", "ET_DYN, DT_FLAGS_1 PIE"};
  if (facts.has_dt_debug) return {"pie", "yes", "ET_DYN, DT_DEBUG"};
  // A library that can also be run (libc.so.6) has an interpreter and a soname.
  if (facts.has_interp && !facts.has_soname) return {"pie", "yes", "ET_DYN, PT_INTERP"};
  // Without a soname the file has no interpreter either, or the test above would have returned;
  // that is why the second text can say so.
  return {"pie", "dso", facts.has_soname ? "ET_DYN, DT_SONAME" : "ET_DYN without PT_INTERP"};
}

HardeningField nx_field(const ElfHardening& facts) {
  // A relocatable file normally has no program headers, so its .note.GNU-stack section flags stand
  // in for PT_GNU_STACK. An object with neither falls through to the "no PT_GNU_STACK" row.
  if (!facts.stack_flags && facts.file_type == ET_REL && facts.stack_note_flags) {
    const bool executable = *facts.stack_note_flags & SHF_EXECINSTR;
    return {"nx", yes_no(!executable), executable ? ".note.GNU-stack with SHF_EXECINSTR" : ".note.GNU-stack"};
  }
  if (!facts.stack_flags) return {"nx", "no", "no PT_GNU_STACK"};
  // p_flags_text needs a collector for unsupported items; what it gathers is not part of this
  // report.
  UnsupportedItems ignored;
  const std::string evidence = "PT_GNU_STACK " + p_flags_text(*facts.stack_flags, ignored);
  return {"nx", yes_no(!(*facts.stack_flags & PF_X)), evidence};
}

// One checked function is enough for "yes"; the counts show how far it goes. With 3 fortified and
// 2 unfortified names the rows read "yes" with "3 of 5", then 3 with the checked names, then 5
// with the unchecked ones. With no names at all the verdict is "no" with "0 of 0".
std::vector<HardeningField> fortify_fields(const ElfHardening& facts) {
  const uint64_t fortifiable = facts.fortified.size() + facts.unfortified.size();
  return {{"fortify", yes_no(!facts.fortified.empty()),
           dec(facts.fortified.size()) + " of " + dec(fortifiable) + " fortifiable functions checked"},
          {"fortified", dec(facts.fortified.size()), "checked: " + names_or(facts.fortified, "none")},
          {"fortifiable", dec(fortifiable), "unchecked: " + names_or(facts.unfortified, "none")}};
}

// The bits of a FEATURE_1_AND word by the names the note texts give them.
#define X(id, value, text) {id, text},
// The flag lists call X with three arguments; this X drops the middle one and keeps the identifier
// and its text. It has to be defined before both tables and is undefined right after them.
constexpr NamedValue X86_FEATURE_NAMES[] = {TESSEL_ELF_X86_FEATURE_1_FLAGS(X)};
constexpr NamedValue AARCH64_FEATURE_NAMES[] = {TESSEL_ELF_AARCH64_FEATURE_1_FLAGS(X)};
#undef X

// Keeps three cases apart: a machine the feature does not belong to ("n/a"), a file without the
// property ("no"), and a property word whose bit decides. The evidence names the bits of the whole
// word, not just the one asked about, so the ibt and shstk rows of one file show the same
// evidence.
HardeningField feature_field(std::string name, const std::optional<uint32_t>& word, uint32_t bit,
                             std::string_view property, NameTable bits, bool machine_matches) {
  if (!machine_matches) return {std::move(name), "n/a", "other machine"};
  if (!word) return {std::move(name), "no", "no " + std::string(property) + " property"};
  std::vector<std::string> names;
  // Bits the table has no name for come back in rest and are shown in hex, so that they are not
  // lost from the evidence.
  const uint64_t rest = collect_flag_names(bits, *word, names);
  if (rest != 0) names.push_back(hex(rest));
  if (names.empty()) names.push_back("none");
  return {std::move(name), yes_no(*word & bit), std::string(property) + " " + join(names, " ")};
}

// A single risky entry makes the whole path "risky", but the evidence lists all entries either
// way. The empty fallback for names_or is not reached, because an empty list has already returned.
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

// The count is optional so that a missing .symtab differs from an empty one: a table with 0
// entries still gives "yes".
HardeningField symbols_field(const ElfHardening& facts) {
  if (!facts.symtab_symbols) return {"symbols", "no", "stripped: no .symtab"};
  return {"symbols", "yes", dec(*facts.symtab_symbols) + " entries in .symtab"};
}


// The value says only whether the flag is set, not whether that is good: "yes" for
// allow_stack_exec is the weaker setting. The evidence names the flag in both cases, with "no " in
// front when it is clear.
HardeningField flag_field(std::string name, uint32_t flags, uint32_t flag, std::string_view flag_name) {
  const bool set = (flags & flag) != 0;
  return {std::move(name), yes_no(set), std::string(set ? "" : "no ") + std::string(flag_name)};
}

HardeningField macho_pie_field(const MachoHardening& facts) {
  if (facts.filetype != MH_EXECUTE) return {"pie", "n/a", "not MH_EXECUTE"};
  return flag_field("pie", facts.header_flags, MH_PIE, "MH_PIE");
}

// The page counts are used only once a signature exists and its problem text is empty. With 9 of
// 10 pages matching the value is "differ" and the evidence "9 of 10 pages match".
HardeningField page_hashes_field(const MachoHardening& facts) {
  if (!facts.signature) return {"page_hashes", "n/a", "no LC_CODE_SIGNATURE"};
  const MachoSignatureFacts& signature = *facts.signature;
  if (!signature.problem.empty()) return {"page_hashes", "unreadable", column_name(signature.problem)};
  std::string evidence = dec(signature.pages_matching) + " of " + dec(signature.pages) + " pages match";
  if (signature.pages_unchecked != 0) evidence += ", " + dec(signature.pages_unchecked) + " unchecked";
  const bool all = signature.pages_matching == signature.pages;
  return {"page_hashes", all ? "match" : "differ", evidence};
}

HardeningField code_directory_flag_field(std::string name, const MachoHardening& facts, uint32_t flag,
                                         std::string_view flag_name) {
  // This guard must come before the flags are read, since signature may be empty. An unreadable
  // signature counts as having no flags here.
  if (!facts.signature || !facts.signature->problem.empty()) return {std::move(name), "no", "no CodeDirectory"};
  return flag_field(std::move(name), facts.signature->flags, flag, flag_name);
}

HardeningField code_signature_field(const MachoHardening& facts) {
  if (!facts.signature) return {"code_signature", "no", "no LC_CODE_SIGNATURE"};
  if (!facts.signature->problem.empty()) return {"code_signature", "yes", "LC_CODE_SIGNATURE, unreadable"};
  const uint32_t flags = facts.signature->flags;
  // Tested before the ad hoc flag so that a directory carrying both shows the more specific
  // CS_LINKER_SIGNED as evidence; the value is "adhoc" either way.
  if (flags & CODE_DIRECTORY_LINKER_SIGNED) return {"code_signature", "adhoc", "CS_LINKER_SIGNED"};
  if (flags & CODE_DIRECTORY_ADHOC) return {"code_signature", "adhoc", "CS_ADHOC"};
  return {"code_signature", "yes", "LC_CODE_SIGNATURE"};
}

// The load command alone does not mean encryption: a cryptid of 0 gives "no", with "cryptid 0" as
// evidence.
HardeningField encrypted_field(const MachoHardening& facts) {
  if (!facts.cryptid) return {"encrypted", "no", "no LC_ENCRYPTION_INFO"};
  return {"encrypted", yes_no(*facts.cryptid != 0), "cryptid " + dec(*facts.cryptid)};
}

}  // namespace

std::vector<HardeningField> elf_hardening_fields(const ElfHardening& facts) {
  const bool x86 = facts.machine == EM_X86_64 || facts.machine == EM_386;
  const bool aarch64 = facts.machine == EM_AARCH64;
  std::vector<HardeningField> fields = {relro_field(facts), pie_field(facts), nx_field(facts)};
  fields.push_back({"canary", yes_no(!facts.canary_symbols.empty()), names_or(facts.canary_symbols, "no __stack_chk_fail or __stack_chk_guard")});
  // The returned vector lives until the loop ends, so its three rows can be moved out.
  for (HardeningField& field : fortify_fields(facts)) fields.push_back(std::move(field));
  fields.push_back(
      feature_field("ibt", facts.x86_features, GNU_PROPERTY_X86_FEATURE_1_IBT, "x86 feature", X86_FEATURE_NAMES, x86));
  fields.push_back(feature_field("shstk", facts.x86_features, GNU_PROPERTY_X86_FEATURE_1_SHSTK, "x86 feature",
                                 X86_FEATURE_NAMES, x86));
  fields.push_back(feature_field("bti", facts.aarch64_features, GNU_PROPERTY_AARCH64_FEATURE_1_BTI,
                                 "AArch64 feature", AARCH64_FEATURE_NAMES, aarch64));
  fields.push_back(feature_field("pac", facts.aarch64_features, GNU_PROPERTY_AARCH64_FEATURE_1_PAC,
                                 "AArch64 feature", AARCH64_FEATURE_NAMES, aarch64));
  fields.push_back(search_path_field("rpath", facts.rpath, "DT_RPATH"));
  fields.push_back(search_path_field("runpath", facts.runpath, "DT_RUNPATH"));
  fields.push_back({"textrel", yes_no(facts.textrel), facts.textrel ? "DT_TEXTREL or DT_FLAGS TEXTREL" : "no text relocations"});
  fields.push_back(writable_executable_field(facts));
  fields.push_back(symbols_field(facts));
  return fields;
}

std::vector<HardeningField> macho_hardening_fields(const MachoHardening& facts) {
  const uint32_t flags = facts.header_flags;
  return {macho_pie_field(facts),
          flag_field("no_heap_exec", flags, MH_NO_HEAP_EXECUTION, "MH_NO_HEAP_EXECUTION"),
          flag_field("allow_stack_exec", flags, MH_ALLOW_STACK_EXECUTION, "MH_ALLOW_STACK_EXECUTION"),
          {"restrict", yes_no(facts.restrict_section), facts.restrict_section ? "__RESTRICT,__restrict" : "no __RESTRICT,__restrict"},
          {"canary", yes_no(!facts.canary_symbols.empty()),
           names_or(facts.canary_symbols, "no ___stack_chk_fail or ___stack_chk_guard")},
          code_signature_field(facts),
          page_hashes_field(facts),
          code_directory_flag_field("hardened_runtime", facts, CODE_DIRECTORY_RUNTIME, "CS_RUNTIME"),
          code_directory_flag_field("library_validation", facts, CODE_DIRECTORY_REQUIRE_LV, "CS_REQUIRE_LV"),
          {"pac", yes_no(facts.arm64e), facts.arm64e ? "CPU_SUBTYPE_ARM64E" : "not arm64e"},
          encrypted_field(facts),
          {"symbols", yes_no(facts.symbols != 0), dec(facts.symbols) + " entries in LC_SYMTAB"}};
}

// The variant holds pointers and the one it holds is dereferenced without a test, so it must not
// be null.
std::vector<HardeningField> hardening_fields(DecodedFile file) {
  return std::visit(Overloaded{[](const ElfView* elf) { return elf_hardening_fields(elf_hardening(*elf)); },
                               [](const MachoView* macho) { return macho_hardening_fields(macho_hardening(*macho)); }},
                    file);
}

void append_hardening(Sink& sink, const std::vector<HardeningField>& fields) {
  std::vector<Row> rows;
  for (const HardeningField& field : fields) rows.push_back({field.name, field.value, field.evidence});
  append_columns(sink, {{"Field"}, {"Value"}, {"Evidence"}}, rows);
}

}  // namespace tessel
