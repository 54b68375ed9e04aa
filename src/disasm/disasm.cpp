#include "disasm/disasm.hpp"

#include <capstone/capstone.h>

#include <cstdio>
#include <cstdlib>

#include "fself/elf_printer.hpp"
#include "fsmacho/macho_printer.hpp"
#include "text.hpp"

namespace tessel {
namespace {

constexpr size_t BYTE_COLUMN_WIDTH = 48;

[[noreturn]] void fatal(const char* what, cs_err error) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s\n", what, cs_strerror(error));
  std::exit(1);
}

DisasmEngine open_engine(cs_arch arch, cs_mode mode, NameStyle style) {
  csh handle = 0;
  cs_err error = cs_open(arch, static_cast<cs_mode>(mode | CS_MODE_LITTLE_ENDIAN), &handle);
  if (error != CS_ERR_OK) fatal("Cannot construct capstone", error);
  return DisasmEngine(handle, style);
}

void append_instruction(std::string& out, const cs_insn& insn) {
  append_hex_digits(out, insn.address);
  out.append(":\t");
  for (uint16_t i = 0; i < insn.size; ++i) {
    out.push_back(' ');
    append_hex_byte(out, insn.bytes[i]);
  }
  size_t used = 3 * static_cast<size_t>(insn.size);
  if (used < BYTE_COLUMN_WIDTH) out.append(BYTE_COLUMN_WIDTH - used, ' ');
  out.push_back(' ');
  out.append(insn.mnemonic);
  out.push_back(' ');
  out.append(insn.op_str);
  out.push_back('\n');
}

// Appends one line for each instruction that decodes from the start of `bytes`.
void append_instructions(std::string& out, const DisasmEngine& engine, uint64_t address, Bytes bytes) {
  if (bytes.empty()) return;
  cs_insn* insns = nullptr;
  size_t count = cs_disasm(engine.handle(), bytes.data(), bytes.size(), address, 0, &insns);
  if (count == 0) {
    cs_err error = cs_errno(engine.handle());
    // Bytes that do not decode end the piece; only engine failures are fatal.
    if (error != CS_ERR_OK) fatal("Cannot disasm", error);
    return;
  }
  for (size_t i = 0; i < count; ++i) append_instruction(out, insns[i]);
  cs_free(insns, count);
}

// Appends the name lines in front of a piece, each ending in ":\n"; a piece whose
// address has an empty name list still gets its ":\n".
void append_name_lines(std::string& out, NameStyle style, uint64_t address,
                       const std::vector<std::string>& names) {
  if (names.empty()) out.append(":\n");
  for (const std::string& name : names) {
    if (style == NameStyle::Elf) {
      append_hex_digits(out, address, 16);
      out.append(" <").append(name).append(">");
    } else {
      out.append(name);
    }
    out.append(":\n");
  }
}

}  // namespace

DisasmEngine::DisasmEngine(DisasmEngine&& other) noexcept
    : handle_(other.handle_), style_(other.style_) {
  other.handle_ = 0;
}

DisasmEngine::~DisasmEngine() {
  if (handle_ != 0) {
    csh handle = handle_;
    cs_close(&handle);
  }
}

std::optional<DisasmEngine> elf_disasm_engine(uint16_t machine, MountContext& ctx) {
  constexpr uint16_t EM_386 = 3;
  constexpr uint16_t EM_X86_64 = 62;
  constexpr uint16_t EM_AARCH64 = 183;
  switch (machine) {
    case EM_386: return open_engine(CS_ARCH_X86, CS_MODE_32, NameStyle::Elf);
    case EM_X86_64: return open_engine(CS_ARCH_X86, CS_MODE_64, NameStyle::Elf);
    case EM_AARCH64: return open_engine(CS_ARCH_ARM64, CS_MODE_ARM, NameStyle::Elf);
  }
  ctx.add_unsupported("elf disasm: unsupported machine type: " + elf_machine_name(machine, ctx) +
                      " (" + dec(machine) + ")");
  return std::nullopt;
}

std::optional<DisasmEngine> macho_disasm_engine(uint32_t cputype, MountContext& ctx) {
  constexpr uint32_t CPU_TYPE_X86 = 7;
  constexpr uint32_t CPU_TYPE_X86_64 = 0x01000007;
  constexpr uint32_t CPU_TYPE_ARM64 = 0x0100000c;
  switch (cputype) {
    case CPU_TYPE_X86: return open_engine(CS_ARCH_X86, CS_MODE_32, NameStyle::MachO);
    case CPU_TYPE_X86_64: return open_engine(CS_ARCH_X86, CS_MODE_64, NameStyle::MachO);
    case CPU_TYPE_ARM64: return open_engine(CS_ARCH_ARM64, CS_MODE_ARM, NameStyle::MachO);
  }
  ctx.add_unsupported("mach-o disasm: unsupported cpu type: " + cpu_type_text(cputype, true) +
                      " (" + dec(cputype) + ")");
  return std::nullopt;
}

std::string disasm_listing(const DisasmEngine& engine, uint64_t start, Bytes bytes,
                           const DisasmSymbols& symbols) {
  const uint64_t end = start + bytes.size();
  std::vector<uint64_t> kept;
  for (uint64_t value : symbols.split_addresses) {
    uint64_t address = symbols.base + value;
    if (address >= start && address < end) kept.push_back(address);
  }
  std::string out;
  if (kept.empty()) {
    append_instructions(out, engine, start, bytes);
    return out;
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k != 0) out.push_back('\n');
    auto names = symbols.names_by_address.find(kept[k]);
    if (names != symbols.names_by_address.end()) append_name_lines(out, engine.style(), kept[k], names->second);
    uint64_t piece_end = k + 1 < kept.size() ? kept[k + 1] : end;
    append_instructions(out, engine, kept[k], bytes.subspan(kept[k] - start, piece_end - kept[k]));
  }
  return out;
}

}  // namespace tessel
