// The facts an ELF file's hardening is judged by, each kept with what it was read from
// so that a text can show the evidence beside the verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "elf/read/view.hpp"

namespace tessel {

// The functions glibc checks with a `__NAME_chk` variant under _FORTIFY_SOURCE (the
// `__*_chk` symbols of glibc 2.36's libc.so.6), by their plain names.
const std::vector<std::string>& fortifiable_function_names();

struct ElfHardening {
  uint16_t file_type = 0;
  uint16_t machine = 0;
  bool has_interp = false;
  bool has_relro_segment = false;
  // Which dynamic entry asks for binding at start: "DT_BIND_NOW", "DT_FLAGS BIND_NOW"
  // or "DT_FLAGS_1 NOW"; empty when none does.
  std::string bind_now;
  bool has_dt_debug = false;
  bool has_soname = false;
  bool df_1_pie = false;
  // p_flags of PT_GNU_STACK; nothing without one.
  std::optional<uint32_t> stack_flags;
  // sh_flags of the .note.GNU-stack section, which says the same of a relocatable file.
  std::optional<uint64_t> stack_note_flags;
  // The stack-protector symbols the file defines or imports, of __stack_chk_fail,
  // __stack_chk_guard and __intel_security_cookie.
  std::vector<std::string> canary_symbols;
  // Imported `__NAME_chk` functions and imported unchecked NAMEs that have one (also
  // under glibc's internal names, __NAME), each once, sorted.
  std::vector<std::string> fortified;
  std::vector<std::string> unfortified;
  // The AND-ed feature words of the GNU property note; nothing without one.
  std::optional<uint32_t> x86_features;
  std::optional<uint32_t> aarch64_features;
  // The colon-separated entries of DT_RPATH and DT_RUNPATH, in order.
  std::vector<std::string> rpath;
  std::vector<std::string> runpath;
  // DT_TEXTREL or DT_FLAGS TEXTREL.
  bool textrel = false;
  // Indexes of the program headers both writable and executable (PT_GNU_STACK excluded:
  // its flags are `nx`'s).
  std::vector<uint64_t> writable_executable;
  // Entries of .symtab (the section's symbols, the null one included); nothing when the
  // file has no SHT_SYMTAB section.
  std::optional<uint64_t> symtab_symbols;
};

ElfHardening elf_hardening(const ElfView& elf);

// An RPATH or RUNPATH entry that is relative (it depends on the current directory) or
// points somewhere a user commonly writes (/tmp, /var/tmp, /dev/shm, or empty, which
// means the current directory).
bool is_risky_search_path(std::string_view entry);

}  // namespace tessel
