/*
 * Turns decoded load commands into lines of a label and a value. A caller passes the
 * LoadCommandRef, which supplies cmd and cmdsize for the top lines, and the decoded fields, which
 * follow them. Where a command's string has to be read, that happens first, and a failure gives
 * nullopt before text is built. Thread commands take the longest path: the CPU type picks the
 * flavour names and the candidate register layouts, the flavour and count pick one layout, and a
 * cursor then reads the registers in stored order. The functions keep no state between calls.
 */
#include "macho/text/command_fields_text.hpp"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>
#include <string_view>
#include <vector>

#include "macho/text/load_command_text.hpp"
#include "macho/text/section_text.hpp"
#include "macho/text/text_layout.hpp"
#include "macho/text/version_text.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

namespace {

constexpr NamedValue STRING_LABELS[] = {
    {LC_RPATH, "path"},           {LC_SUB_FRAMEWORK, "umbrella"}, {LC_SUB_UMBRELLA, "sub_umbrella"},
    {LC_SUB_CLIENT, "client"},    {LC_SUB_LIBRARY, "sub_library"},
};

// Flavour numbers mean something only within one CPU family: 1 is x86_THREAD_STATE32 here and
// ARM_THREAD_STATE in the next table, so flavor_names picks the table before the number is looked
// up.
constexpr NamedValue X86_FLAVORS[] = {
    {1, "x86_THREAD_STATE32"},     {2, "x86_FLOAT_STATE32"},  {3, "x86_EXCEPTION_STATE32"},
    {4, "x86_THREAD_STATE64"},     {5, "x86_FLOAT_STATE64"},  {6, "x86_EXCEPTION_STATE64"},
    {7, "x86_THREAD_STATE"},       {8, "x86_FLOAT_STATE"},    {9, "x86_EXCEPTION_STATE"},
    {10, "x86_DEBUG_STATE32"},     {11, "x86_DEBUG_STATE64"}, {12, "x86_DEBUG_STATE"},
};

// The numbers have gaps: a flavour of 5 or 8 is not listed and prints as "unknown flavor 5" or
// "unknown flavor 8".
constexpr NamedValue ARM_FLAVORS[] = {
    {1, "ARM_THREAD_STATE"},     {2, "ARM_VFP_STATE"},         {3, "ARM_EXCEPTION_STATE"},
    {4, "ARM_DEBUG_STATE"},      {6, "ARM_THREAD_STATE64"},    {7, "ARM_EXCEPTION_STATE64"},
    {9, "ARM_THREAD_STATE32"},   {14, "ARM_DEBUG_STATE32"},    {15, "ARM_DEBUG_STATE64"},
    {16, "ARM_NEON_STATE"},      {17, "ARM_NEON_STATE64"},
};

// PowerPC has flavour names but no register layout, so its states print as numbered words.
constexpr NamedValue PPC_FLAVORS[] = {
    {1, "PPC_THREAD_STATE"},  {2, "PPC_FLOAT_STATE"},   {3, "PPC_EXCEPTION_STATE"},
    {4, "PPC_VECTOR_STATE"},  {5, "PPC_THREAD_STATE64"}, {6, "PPC_EXCEPTION_STATE64"},
};

// The registers of a thread state flavour in order, all of one width, then a few
// 32-bit words at the end (ARM_THREAD_STATE64 ends with cpsr and flags).
struct RegisterLayout {
  uint32_t flavor;
  uint32_t count;  // in 32-bit words
  unsigned width;  // bytes per register
  std::span<const std::string_view> registers;
  std::span<const std::string_view> trailing_words;
};

constexpr std::string_view X86_64_REGISTERS[] = {"rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp",
                                                  "rsp", "r8",  "r9",  "r10", "r11", "r12", "r13",
                                                  "r14", "r15", "rip", "rflags", "cs", "fs", "gs"};
// The order differs from the 64-bit list beyond the names, with ss and eflags before eip.
// append_named_registers gives each name the next value, so moving a name mislabels registers.
constexpr std::string_view X86_32_REGISTERS[] = {"eax", "ebx", "ecx", "edx", "edi", "esi", "ebp", "esp",
                                                  "ss",  "eflags", "eip", "cs", "ds", "es", "fs", "gs"};
constexpr std::string_view ARM64_REGISTERS[] = {
    "x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",  "x8",  "x9",  "x10", "x11",
    "x12", "x13", "x14", "x15", "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
    "x24", "x25", "x26", "x27", "x28", "fp",  "lr",  "sp",  "pc"};
constexpr std::string_view ARM64_TRAILING_WORDS[] = {"cpsr", "flags"};
constexpr std::string_view ARM_REGISTERS[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7", "r8",
                                               "r9", "r10", "r11", "r12", "sp", "lr", "pc", "cpsr"};

constexpr RegisterLayout X86_LAYOUTS[] = {
    {4, 42, 8, X86_64_REGISTERS, {}},
    {1, 16, 4, X86_32_REGISTERS, {}},
};
// 33 registers of 8 bytes and two trailing words of 4 make 272 bytes, or 68 words.
constexpr RegisterLayout ARM_LAYOUTS[] = {
    {6, 68, 8, ARM64_REGISTERS, ARM64_TRAILING_WORDS},
    {1, 17, 4, ARM_REGISTERS, {}},
};

// A layout is picked for a state of exactly its count, so its registers must fill
// that many words.
constexpr bool fills_its_state(const RegisterLayout& layout) {
  return layout.registers.size() * layout.width + layout.trailing_words.size() * 4 == uint64_t{layout.count} * 4;
}
// A name added or dropped without its count stops the build here instead of shifting the values at
// run time.
static_assert(std::ranges::all_of(X86_LAYOUTS, fills_its_state));
static_assert(std::ranges::all_of(ARM_LAYOUTS, fills_its_state));

bool is_x86(uint32_t cputype) { return cputype == CPU_TYPE_X86 || cputype == CPU_TYPE_X86_64; }
bool is_arm(uint32_t cputype) {
  return cputype == CPU_TYPE_ARM || cputype == CPU_TYPE_ARM64 || cputype == CPU_TYPE_ARM64_32;
}

// CPU types outside the three families get an empty table, so their flavours take the caller's
// fallback text.
NameTable flavor_names(uint32_t cputype) {
  if (is_x86(cputype)) return X86_FLAVORS;
  if (is_arm(cputype)) return ARM_FLAVORS;
  if (cputype == CPU_TYPE_PPC || cputype == CPU_TYPE_PPC64) return PPC_FLAVORS;
  return {};
}

// Flavour and count must both match. An x86 state of flavour 4 with count 42 gets the 64-bit
// layout; with count 40 it gets null, and the caller prints plain words. The returned pointer
// refers to a constant table and stays valid.
const RegisterLayout* register_layout(uint32_t cputype, const ThreadState& state) {
  std::span<const RegisterLayout> layouts;
  if (is_x86(cputype)) layouts = X86_LAYOUTS;
  if (is_arm(cputype)) layouts = ARM_LAYOUTS;
  for (const RegisterLayout& layout : layouts) {
    if (layout.flavor == state.flavor && layout.count == state.count) return &layout;
  }
  return nullptr;
}

// Register lines are labelled like the command fields, right-aligned to eight columns.
void append_register(std::string& out, std::string_view name, std::string value) {
  out.append(pad_left(name, 8)).append(" ").append(value).append("\n");
}

// One line per register of a state the layout fills.
void append_named_registers(std::string& out, const RegisterLayout& layout, const ByteReader& registers) {
  // Each read moves the cursor on, so the registers have to be read in table order and before the
  // trailing words.
  Cursor cursor(registers, 0);
  for (std::string_view name : layout.registers) {
    const uint64_t value = layout.width == 8 ? cursor.u64() : cursor.u32();
    // The width counts the "0x" prefix: 2 + 2 * 8 = 18 characters for a 64-bit register, 10 for a
    // 32-bit one.
    append_register(out, name, hex_padded(value, 2 + 2 * layout.width));
  }
  for (std::string_view name : layout.trailing_words) append_register(out, name, hex_padded(cursor.u32(), 10));
}

// One line per 32-bit word of a state without a known layout.
void append_words(std::string& out, const ThreadState& state) {
  Cursor cursor(state.registers, 0);
  // count is in 32-bit words, so a count of 3 gives the lines word 0, word 1 and word 2.
  for (uint32_t k = 0; k < state.count; ++k) append_register(out, "word " + dec(k), hex_padded(cursor.u32(), 10));
}

std::string thread_flavor_text(uint32_t cputype, uint32_t flavor, bool symbolic) {
  if (!symbolic) return dec(flavor);
  return name_or(flavor_names(cputype), flavor, "unknown flavor " + dec(flavor));
}

// These labels take nine characters with their closing space, the same as the eight columns and
// space of append_register, so the values below line up. symbolic changes the flavour line alone:
// known registers keep their names in the numeric form.
std::string thread_state_text(const ThreadState& state, uint32_t cputype, bool symbolic) {
  std::string out = labelled_lines({
      {"  flavor ", thread_flavor_text(cputype, state.flavor, symbolic)},
      {"   count ", dec(state.count)},
  });
  if (const RegisterLayout* layout = register_layout(cputype, state)) {
    append_named_registers(out, *layout, state.registers);
  } else {
    append_words(out, state);
  }
  return out;
}

// What the string of an LC_RPATH or LC_SUB_* command is.
std::string_view string_command_label(uint32_t cmd) { return find_name(STRING_LABELS, cmd).value_or("name"); }

// cmd, cmdsize and the lines of `fields`, each label right-aligned to the longest.
std::string aligned_lines(const LoadCommandRef& command,
                          std::initializer_list<std::pair<std::string_view, std::string>> fields) {
  // cmd and cmdsize head the text whatever the fields are, so the width starts at 7. The label
  // path is shorter and gets three more spaces, while sub_umbrella widens the column to 12 for the
  // two head lines as well.
  size_t width = std::string_view("cmdsize").size();
  for (const auto& [label, value] : fields) width = std::max(width, label.size());
  std::string out = " " + pad_left("cmd", width) + " " + load_command_name(command.cmd) + "\n";
  out += " " + pad_left("cmdsize", width) + " " + dec(command.cmdsize) + "\n";
  for (const auto& [label, value] : fields) out += " " + pad_left(label, width) + " " + value + "\n";
  return out;
}

std::string head_lines(const LoadCommandRef& command) {
  return labelled_lines({
      {"     cmd ", load_command_name(command.cmd)},
      {" cmdsize ", dec(command.cmdsize)},
  });
}

}  // namespace

// The string is read before a line is built, so an unreadable one gives nullopt and no partial
// text.
std::optional<std::string> string_command_text(const LoadCommandRef& command, const StringCommand& string) {
  std::optional<std::string> text = command_string_text(string.name);
  if (!text) return std::nullopt;
  return aligned_lines(command, {{string_command_label(command.cmd), *text + " (offset " + dec(string.name.offset) + ")"}});
}

// n/a appears in the symbolic form alone; the numeric form passes an sdk of 0 to version_text like
// another value.
std::string version_min_command_text(const LoadCommandRef& command, const VersionMinCommand& version,
                                     bool symbolic) {
  // An SDK of 0 was not recorded.
  const std::string sdk = symbolic && version.sdk == 0 ? "n/a" : version_text(version.sdk, symbolic);
  return head_lines(command) + labelled_lines({
                                   {" version ", version_text(version.version, symbolic)},
                                   {"     sdk ", sdk},
                               });
}


// The CPU type comes from the caller because flavour numbers cannot be told apart without it.
std::string thread_command_text(const LoadCommandRef& command, const ThreadCommand& thread, uint32_t cputype,
                                bool symbolic) {
  std::string out = head_lines(command);
  for (const ThreadState& state : thread.states) out += thread_state_text(state, cputype, symbolic);
  if (thread.truncated) out += "(the last thread state runs past the end of the command)\n";
  return out;
}

std::string string_list_command_text(const LoadCommandRef& command, const StringListCommand& list) {
  std::string out = head_lines(command);
  if (list.count) out += labelled_lines({{"   count ", dec(*list.count)}});
  // Runs over the strings that were decoded, not over count: a count of 3 with two strings gives
  // string #1 and string #2, and the truncated note follows if it is set.
  for (size_t i = 0; i < list.strings.size(); ++i) {
    out += "  string #" + dec(i + 1) + " " + utf8_prefix(list.strings[i]) + "\n";
  }
  if (list.truncated) out += "(fewer strings than count fit in the command)\n";
  return out;
}

std::optional<std::string> fileset_entry_command_text(const LoadCommandRef& command,
                                                      const FilesetEntryCommand& entry) {
  std::optional<std::string> id = command_string_text(entry.entry_id);
  if (!id) return std::nullopt;
  return labelled_lines({
      {"      cmd ", load_command_name(command.cmd)},
      {"  cmdsize ", dec(command.cmdsize)},
      {"   vmaddr ", hex16(entry.vmaddr)},
      {"  fileoff ", dec(entry.fileoff)},
      {" entry_id ", *id + " (offset " + dec(entry.entry_id.offset) + ")"},
      {" reserved ", dec(entry.reserved)},
  });
}

std::string routines_command_text(const LoadCommandRef& command, const RoutinesCommand& routines) {
  std::string out = labelled_lines({
      {"          cmd ", load_command_name(command.cmd)},
      {"      cmdsize ", dec(command.cmdsize)},
      {" init_address ", hex(routines.init_address)},
      {"  init_module ", dec(routines.init_module)},
  });
  // Numbered from 1, so reserved[0] prints as reserved1. With one digit the label fills the 13
  // columns of init_address and its leading space; a tenth entry would push its value right by
  // one.
  for (size_t i = 0; i < routines.reserved.size(); ++i) {
    out += "    reserved" + dec(i + 1) + " " + dec(routines.reserved[i]) + "\n";
  }
  return out;
}

std::optional<std::string> prebound_dylib_command_text(const LoadCommandRef& command,
                                                       const PreboundDylibCommand& prebound) {
  std::optional<std::string> name = command_string_text(prebound.name);
  if (!name) return std::nullopt;
  // linked_modules shows its offset alone; the data there is not read.
  return labelled_lines({
      {"            cmd ", load_command_name(command.cmd)},
      {"        cmdsize ", dec(command.cmdsize)},
      {"           name ", *name + " (offset " + dec(prebound.name.offset) + ")"},
      {"       nmodules ", dec(prebound.nmodules)},
      {" linked_modules ", "(offset " + dec(prebound.linked_modules_offset) + ")"},
  });
}

std::string twolevel_hints_command_text(const LoadCommandRef& command, const TwolevelHintsCommand& hints) {
  return head_lines(command) + labelled_lines({
                                   {"  offset ", dec(hints.offset)},
                                   {"  nhints ", dec(hints.nhints)},
                               });
}

std::optional<std::string> fvmlib_command_text(const LoadCommandRef& command, const FvmlibCommand& fvmlib) {
  std::optional<std::string> name = command_string_text(fvmlib.name);
  if (!name) return std::nullopt;
  std::string out = labelled_lines({
      {"           cmd ", load_command_name(command.cmd)},
      {"       cmdsize ", dec(command.cmdsize)},
      {"          name ", *name + " (offset " + dec(fvmlib.name.offset) + ")"},
  });
  // An absent minor version leaves out its line. It belongs between name and header addr, which is
  // why the text is built in three parts.
  if (fvmlib.minor_version) out += labelled_lines({{" minor version ", dec(*fvmlib.minor_version)}});
  return out + labelled_lines({{"   header addr ", hex_padded(fvmlib.header_addr, 10)}});
}

std::string symseg_command_text(const LoadCommandRef& command, const SymsegCommand& symseg) {
  return head_lines(command) + labelled_lines({
                                   {"  offset ", dec(symseg.offset)},
                                   {"    size ", dec(symseg.size)},
                               });
}

std::string prebind_cksum_command_text(const LoadCommandRef& command, const PrebindChecksumCommand& checksum) {
  return head_lines(command) + labelled_lines({{"   cksum ", dec(checksum.cksum)}});
}

std::string bare_command_text(const LoadCommandRef& command) { return head_lines(command); }

std::string encryption_info_command_text(const LoadCommandRef& command, const EncryptionInfoCommand& encryption) {
  std::string out = labelled_lines({
      {"       cmd ", load_command_name(command.cmd)},
      {"   cmdsize ", dec(command.cmdsize)},
      {"  cryptoff ", dec(encryption.cryptoff)},
      {" cryptsize ", dec(encryption.cryptsize)},
      {"   cryptid ", dec(encryption.cryptid)},
  });
  // The 64-bit form of the command has this field; without it the line is left out, not printed as
  // 0.
  if (encryption.pad) out += labelled_lines({{"       pad ", dec(*encryption.pad)}});
  return out;
}

// data_owner is a fixed-size name inside the command, not an offset to a string, so this text has
// no failure case.
std::string note_command_text(const LoadCommandRef& command, const NoteCommand& note) {
  return labelled_lines({
      {"        cmd ", load_command_name(command.cmd)},
      {"    cmdsize ", dec(command.cmdsize)},
      {" data_owner ", name_field_text(note.data_owner)},
      {"     offset ", dec(note.offset)},
      {"       size ", dec(note.size)},
  });
}

}  // namespace tessel
