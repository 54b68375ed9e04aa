#include "disasm/disasm.hpp"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "reader/elf_view.hpp"
#include "reader/macho_constants.hpp"
#include "text.hpp"

namespace tessel {
namespace {

constexpr size_t BYTE_COLUMN_WIDTH = 48;
constexpr size_t ENGINE_COUNT = 3;

struct CapstoneConfig {
  cs_arch arch;
  cs_mode mode;
};

CapstoneConfig capstone_config(DisasmArch arch) {
  switch (arch) {
    case DisasmArch::X86_32: return {CS_ARCH_X86, CS_MODE_32};
    case DisasmArch::X86_64: return {CS_ARCH_X86, CS_MODE_64};
    case DisasmArch::Arm64: return {CS_ARCH_ARM64, CS_MODE_ARM};
  }
  return {CS_ARCH_X86, CS_MODE_64};
}

// One open handle and one reusable instruction per architecture, owned by the thread.
class ThreadEngine {
 public:
  ~ThreadEngine() {
    if (insn_ != nullptr) cs_free(insn_, 1);
    if (handle_ != 0) cs_close(&handle_);
  }
  std::optional<Fault> open(DisasmArch arch) {
    if (handle_ != 0) return std::nullopt;
    CapstoneConfig config = capstone_config(arch);
    cs_err error = cs_open(config.arch, static_cast<cs_mode>(config.mode | CS_MODE_LITTLE_ENDIAN), &handle_);
    if (error != CS_ERR_OK) {
      handle_ = 0;
      return Fault{Fault::Kind::EngineOpen, cs_strerror(error), 0};
    }
    // Undecodable bytes become ".byte" lines instead of ending the listing.
    cs_option(handle_, CS_OPT_SKIPDATA, CS_OPT_ON);
    insn_ = cs_malloc(handle_);
    return std::nullopt;
  }
  csh handle() const { return handle_; }
  cs_insn* insn() const { return insn_; }

 private:
  csh handle_ = 0;
  cs_insn* insn_ = nullptr;
};

ThreadEngine& thread_engine(DisasmArch arch) {
  thread_local std::array<ThreadEngine, ENGINE_COUNT> engines;
  return engines[static_cast<size_t>(arch)];
}

void append_instruction(std::string& out, const cs_insn& insn) {
  // Address (at most 16 digits), ":\t", the byte column and the fixed separators.
  char line[16 + 2 + 3 * 24 + BYTE_COLUMN_WIDTH + 2];
  char* p = put_hex_digits(line, insn.address, hex_length(insn.address));
  *p++ = ':';
  *p++ = '\t';
  for (uint16_t i = 0; i < insn.size; ++i) {
    *p++ = ' ';
    p = put_hex_digits(p, insn.bytes[i], 2);
  }
  size_t used = 3 * static_cast<size_t>(insn.size);
  size_t fill = used < BYTE_COLUMN_WIDTH ? BYTE_COLUMN_WIDTH - used : 0;
  std::memset(p, ' ', fill + 1);
  p += fill + 1;
  out.append(line, p);
  out.append(insn.mnemonic, ::strnlen(insn.mnemonic, sizeof insn.mnemonic));
  out.push_back(' ');
  out.append(insn.op_str, ::strnlen(insn.op_str, sizeof insn.op_str));
  out.push_back('\n');
}

// A ".byte" line for bytes too few for the engine's own data step (the last one to
// three bytes of an AArch64 section), written as the engine writes skipped data.
void append_data_line(std::string& out, uint64_t address, Bytes bytes) {
  cs_insn data{};
  data.address = address;
  data.size = static_cast<uint16_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), data.bytes);
  std::string operands;
  for (uint8_t byte : bytes) {
    if (!operands.empty()) operands.append(", ");
    operands.append("0x");
    append_hex_byte(operands, byte);
  }
  std::strcpy(data.mnemonic, ".byte");
  std::strncpy(data.op_str, operands.c_str(), sizeof data.op_str - 1);
  append_instruction(out, data);
}

// Appends one line per instruction of `bytes`; bytes that do not decode are skipped
// as data, so the lines cover every byte.
std::optional<Fault> append_instructions(Sink& sink, ThreadEngine& engine, uint64_t address, Bytes bytes) {
  const uint8_t* code = bytes.data();
  size_t left = bytes.size();
  uint64_t next = address;
  while (left > 0) {
    if (!cs_disasm_iter(engine.handle(), &code, &left, &next, engine.insn())) {
      cs_err error = cs_errno(engine.handle());
      if (error != CS_ERR_OK) return Fault{Fault::Kind::Disassembly, cs_strerror(error), next};
      append_data_line(sink.out(), next, Bytes(code, left));
      break;
    }
    append_instruction(sink.out(), *engine.insn());
    sink.checkpoint();
  }
  return std::nullopt;
}

// Appends the name lines in front of a piece, each ending in ":\n"; a piece whose
// address has an empty name list still gets its ":\n".
void append_name_lines(std::string& out, NameStyle style, uint64_t address,
                       const std::vector<std::string_view>& names) {
  if (names.empty()) out.append(":\n");
  for (std::string_view name : names) {
    if (style == NameStyle::Elf) {
      append_hex_digits(out, address, 16);
      out.append(" <").append(name).append(">");
    } else {
      out.append(name);
    }
    out.append(":\n");
  }
}

// The split addresses that fall inside [start, end), in list order.
std::vector<uint64_t> kept_split_addresses(const DisasmSymbols& symbols, uint64_t start, uint64_t end) {
  std::vector<uint64_t> kept;
  for (uint64_t value : symbols.split_addresses) {
    uint64_t address = symbols.base + value;
    if (address >= start && address < end) kept.push_back(address);
  }
  return kept;
}

}  // namespace

std::optional<DisasmEngine> elf_disasm_engine(uint16_t machine) {
  switch (machine) {
    case EM_386: return DisasmEngine{DisasmArch::X86_32, NameStyle::Elf};
    case EM_X86_64: return DisasmEngine{DisasmArch::X86_64, NameStyle::Elf};
    case EM_AARCH64: return DisasmEngine{DisasmArch::Arm64, NameStyle::Elf};
  }
  return std::nullopt;
}

std::optional<DisasmEngine> macho_disasm_engine(uint32_t cputype) {
  switch (cputype) {
    case CPU_TYPE_X86: return DisasmEngine{DisasmArch::X86_32, NameStyle::MachO};
    case CPU_TYPE_X86_64: return DisasmEngine{DisasmArch::X86_64, NameStyle::MachO};
    case CPU_TYPE_ARM64: return DisasmEngine{DisasmArch::Arm64, NameStyle::MachO};
  }
  return std::nullopt;
}

std::optional<Fault> append_listing(Sink& sink, const DisasmEngine& engine, uint64_t start, Bytes bytes,
                                    const DisasmSymbols& symbols) {
  ThreadEngine& capstone = thread_engine(engine.arch);
  if (auto fault = capstone.open(engine.arch)) return fault;
  const uint64_t end = start + bytes.size();
  std::vector<uint64_t> kept = kept_split_addresses(symbols, start, end);
  // Bytes in front of the first split address form a piece of their own, without names.
  const bool leading_piece = kept.empty() || kept.front() != start;
  if (leading_piece) kept.insert(kept.begin(), start);
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k != 0) sink.out().push_back('\n');
    auto names = symbols.names_by_address.find(kept[k]);
    if (!(leading_piece && k == 0) && names != symbols.names_by_address.end()) {
      append_name_lines(sink.out(), engine.style, kept[k], names->second);
    }
    uint64_t piece_end = k + 1 < kept.size() ? kept[k + 1] : end;
    Bytes piece = bytes.subspan(kept[k] - start, piece_end - kept[k]);
    if (auto fault = append_instructions(sink, capstone, kept[k], piece)) return fault;
  }
  return std::nullopt;
}

}  // namespace tessel
