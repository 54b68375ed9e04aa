#include "disasm/llvm_engine.hpp"

#include <llvm/MC/MCAsmInfo.h>
#include <llvm/MC/MCContext.h>
#include <llvm/MC/MCDisassembler/MCDisassembler.h>
#include <llvm/MC/MCInst.h>
#include <llvm/MC/MCInstPrinter.h>
#include <llvm/MC/MCInstrAnalysis.h>
#include <llvm/MC/MCInstrInfo.h>
#include <llvm/MC/MCRegisterInfo.h>
#include <llvm/MC/MCSubtargetInfo.h>
#include <llvm/MC/MCTargetOptions.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/RISCVISAInfo.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/TargetParser/Triple.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#define TESSEL_LLVM_TARGETS(X) \
  X(ARM) X(Mips) X(PowerPC) X(Sparc) X(SystemZ) X(RISCV) X(LoongArch) X(BPF) X(Hexagon) X(MSP430) X(AVR) \
  X(Lanai) X(VE) X(AMDGPU)

#define TESSEL_DECLARE_TARGET(name)                   \
  extern "C" void LLVMInitialize##name##TargetInfo(); \
  extern "C" void LLVMInitialize##name##TargetMC();   \
  extern "C" void LLVMInitialize##name##Disassembler();
TESSEL_LLVM_TARGETS(TESSEL_DECLARE_TARGET)

namespace tessel {
namespace {

// The registry is filled once, before any thread looks a target up in it.
void register_targets() {
  static std::once_flag once;
  std::call_once(once, [] {
#define TESSEL_REGISTER_TARGET(name)  \
  LLVMInitialize##name##TargetInfo(); \
  LLVMInitialize##name##TargetMC();   \
  LLVMInitialize##name##Disassembler();
    TESSEL_LLVM_TARGETS(TESSEL_REGISTER_TARGET)
  });
}

const char* triple_name(DisasmArch arch, bool big_endian) {
  switch (arch) {
    case DisasmArch::Arm: return big_endian ? "armebv7" : "armv7";
    case DisasmArch::Thumb: return big_endian ? "thumbebv7" : "thumbv7";
    case DisasmArch::Mips32:
    case DisasmArch::MicroMips:
    case DisasmArch::Mips32R6: return big_endian ? "mips" : "mipsel";
    case DisasmArch::Mips64:
    case DisasmArch::Mips64R6: return big_endian ? "mips64" : "mips64el";
    case DisasmArch::Ppc32: return big_endian ? "powerpc" : "powerpcle";
    case DisasmArch::Ppc64: return big_endian ? "powerpc64" : "powerpc64le";
    case DisasmArch::Sparc: return big_endian ? "sparc" : "sparcel";
    case DisasmArch::SparcV9: return "sparcv9";
    case DisasmArch::SystemZ: return "s390x";
    case DisasmArch::RiscV32: return "riscv32";
    case DisasmArch::RiscV64: return "riscv64";
    case DisasmArch::LoongArch32: return "loongarch32";
    case DisasmArch::LoongArch64: return "loongarch64";
    case DisasmArch::Bpf: return big_endian ? "bpfeb" : "bpfel";
    case DisasmArch::Hexagon: return "hexagon";
    case DisasmArch::Msp430: return "msp430";
    case DisasmArch::Avr: return "avr";
    case DisasmArch::Lanai: return "lanai";
    case DisasmArch::Ve: return "ve";
    case DisasmArch::Amdgcn: return "amdgcn-amd-amdhsa";
    case DisasmArch::X86_32:
    case DisasmArch::X86_64:
    case DisasmArch::Arm64: break;
  }
  return "";
}

// The features an ISA string names, in LLVM's terms ("+m,+c"), read as llvm-objdump
// reads build attributes; extensions LLVM does not know are left out, as is a string
// it cannot read.
std::string riscv_features(const std::string& isa) {
  auto info = llvm::RISCVISAInfo::parseNormalizedArchString(isa);
  if (!info) {
    llvm::consumeError(info.takeError());
    return {};
  }
  std::string features;
  for (const std::string& feature : (*info)->toFeatureVector()) {
    llvm::StringRef name = llvm::StringRef(feature).drop_front();
    name.consume_front("experimental-");
    if (!llvm::RISCVISAInfo::isSupportedExtensionFeature(name)) continue;
    if (!features.empty()) features.push_back(',');
    features.append(feature);
  }
  return features;
}

// ARM files seldom say which extensions their code uses where the engine could read
// it, so ARM and Thumb code is read with those of ARMv7-A cores: VFPv4 with 32 double
// registers, NEON, integer division, multiprocessing and security extensions.
constexpr const char* ARM_FEATURES = "+vfp4,+d32,+neon,+hwdiv,+hwdiv-arm,+mp,+trustzone,+virtualization";

std::string features_of(const DisasmEngine& engine, DisasmArch arch) {
  switch (arch) {
    case DisasmArch::RiscV32:
    case DisasmArch::RiscV64: return riscv_features(engine.isa);
    case DisasmArch::MicroMips: return "+micromips";
    case DisasmArch::Arm:
    case DisasmArch::Thumb: return ARM_FEATURES;
    default: return {};
  }
}

constexpr uint8_t BPF_CALL = 0x85;
constexpr uint8_t BPF_PSEUDO_CALL = 1;
constexpr uint64_t BPF_INSTRUCTION_SIZE = 8;
constexpr uint64_t HEXAGON_WORD = 4;
constexpr uint64_t CONTEXT_RESET_INTERVAL = 4096;

struct Configuration {
  DisasmArch arch;
  bool big_endian;
  std::string cpu;
  std::string isa;
  bool operator==(const Configuration&) const = default;
};

}  // namespace

class LlvmThreadEngine {
 public:
  explicit LlvmThreadEngine(Configuration configuration) : configuration_(std::move(configuration)) {}

  const Configuration& configuration() const { return configuration_; }
  // A listing that takes the engine reads its packets itself, whatever was read before.
  void forget_packet() { packet_words_ = 0; }

  Result<> open(const DisasmEngine& engine) {
    register_targets();
    const llvm::Triple triple(triple_name(configuration_.arch, configuration_.big_endian));
    std::string message;
    const llvm::Target* target = llvm::TargetRegistry::lookupTarget(triple.getTriple(), message);
    if (target == nullptr) return failure(message);
    registers_.reset(target->createMCRegInfo(triple.getTriple()));
    if (!registers_) return failure("no register information");
    asm_info_.reset(target->createMCAsmInfo(*registers_, triple.getTriple(), options_));
    if (!asm_info_) return failure("no assembly information");
    const std::string features = features_of(engine, configuration_.arch);
    subtarget_.reset(target->createMCSubtargetInfo(triple.getTriple(), "", features));
    if (!subtarget_) return failure("no subtarget information");
    // A CPU LLVM does not know leaves the generic one (LLVM would warn on stderr).
    if (!configuration_.cpu.empty() && subtarget_->isCPUStringValid(configuration_.cpu)) {
      subtarget_.reset(target->createMCSubtargetInfo(triple.getTriple(), configuration_.cpu, features));
      if (!subtarget_) return failure("no subtarget information");
    }
    instructions_.reset(target->createMCInstrInfo());
    if (!instructions_) return failure("no instruction information");
    context_ = std::make_unique<llvm::MCContext>(triple, asm_info_.get(), registers_.get(), subtarget_.get());
    disassembler_.reset(target->createMCDisassembler(*subtarget_, *context_));
    if (!disassembler_) return failure("no disassembler");
    printer_.reset(target->createMCInstPrinter(triple, asm_info_->getAssemblerDialect(), *asm_info_,
                                               *instructions_, *registers_));
    if (!printer_) return failure("no instruction printer");
    analysis_.reset(target->createMCInstrAnalysis(instructions_.get()));
    // As llvm-objdump prints: hex immediates, branch targets as addresses.
    printer_->setPrintImmHex(true);
    printer_->setPrintBranchImmAsAddress(true);
    printer_->setMCInstrAnalysis(analysis_.get());
    return {};
  }

  void decode(Bytes code, uint64_t address, ListingLine& line) {
    if (in_packet(address, code)) {
      line = split_text(packet_lines_[(address - packet_start_) / HEXAGON_WORD], address, code.first(HEXAGON_WORD));
      return;
    }
    llvm::MCInst instruction;
    uint64_t size = 0;
    const llvm::ArrayRef<uint8_t> bytes(code.data(), code.size());
    const auto status = disassembler_->getInstruction(instruction, size, bytes, address, llvm::nulls());
    // As in llvm-objdump: bytes that do not decode are stepped over as far as the
    // disassembler says, or else as far as it suggests for its CPU.
    if (size == 0) size = disassembler_->suggestBytesToSkip(bytes, address);
    size = std::clamp<uint64_t>(size, 1, code.size());
    if (status == llvm::MCDisassembler::Fail) {
      line = byte_line(address, code.first(size), text_);
      return;
    }
    text_.clear();
    llvm::raw_string_ostream out(text_);
    printer_->printInst(&instruction, address, "", *subtarget_, out);
    out.flush();
    if (configuration_.arch == DisasmArch::Hexagon && start_packet(address, size)) {
      line = split_text(packet_lines_.front(), address, code.first(HEXAGON_WORD));
      release_expressions();
      return;
    }
    line = split_text(text_, address, code.first(size));
    line.target = branch_target(instruction, address, line.bytes);
    release_expressions();
  }

 private:
  // A BPF call of a BPF function (source register 1) counts its immediate in
  // instructions from the next one; calls of kernel helpers number the helper.
  std::optional<uint64_t> bpf_call_target(Bytes bytes) const {
    const ByteReader reader(bytes, configuration_.big_endian);
    const auto registers = reader.u8(1);
    const auto immediate = reader.u32(4);
    if (reader.u8(0) != BPF_CALL || !registers || !immediate) return std::nullopt;
    const uint8_t source = configuration_.big_endian ? *registers & 0xf : *registers >> 4;
    if (source != BPF_PSEUDO_CALL) return std::nullopt;
    return static_cast<uint64_t>(static_cast<int32_t>(*immediate) + 1) * BPF_INSTRUCTION_SIZE;
  }

  std::optional<uint64_t> branch_target(const llvm::MCInst& instruction, uint64_t address, Bytes bytes) const {
    if (configuration_.arch == DisasmArch::Bpf) {
      if (auto offset = bpf_call_target(bytes)) return address + *offset;
    }
    uint64_t target = 0;
    if (analysis_ && analysis_->evaluateBranch(instruction, address, bytes.size(), target)) return target;
    return std::nullopt;
  }

  static Error failure(const std::string& message) { return Error{Error::Kind::EngineOpen, message, std::nullopt}; }

  // Some disassemblers (Hexagon's for every operand) put what they decode into the
  // context's memory, which is freed only with the context's other contents: every
  // so many instructions it is, as nothing decoded earlier is needed again.
  void release_expressions() {
    if (++decoded_ < CONTEXT_RESET_INTERVAL) return;
    context_->reset();
    decoded_ = 0;
  }

  // Hexagon code comes in packets of up to four words, which the disassembler decodes at
  // once and the printer writes one word's instruction a line: "\tr0 = r1\vjumpr r31"
  // for a word of two (a duplex), then a last line of the packet's loop marks. Each word
  // gets a line as in llvm-objdump, "{" in front of the packet's first and "}" and the
  // marks behind its last. False when the lines do not match the words.
  bool start_packet(uint64_t address, uint64_t size) {
    std::string_view text = text_;
    const size_t marks_at = text.rfind('\n');
    if (marks_at == std::string_view::npos || size % HEXAGON_WORD != 0) return false;
    std::string_view marks = text.substr(marks_at + 1);
    text = text.substr(0, marks_at);
    // The lines' strings are kept from packet to packet, so their memory is reused.
    packet_words_ = 0;
    while (!text.empty()) {
      if (packet_words_ == packet_lines_.size()) packet_lines_.emplace_back();
      std::string& word = packet_lines_[packet_words_++];
      word.assign(packet_words_ == 1 ? "{ " : "");
      const size_t end = std::min(text.find('\n'), text.size());
      word.append(text.substr(0, end));
      const size_t duplex = word.find('\v');
      if (duplex != std::string::npos) word.replace(duplex, word.find_first_not_of("\v\t", duplex) - duplex, "; ");
      text.remove_prefix(std::min(text.size(), end + 1));
    }
    if (packet_words_ == 0 || packet_words_ != size / HEXAGON_WORD) {
      packet_words_ = 0;
      return false;
    }
    std::string& last = packet_lines_[packet_words_ - 1];
    last.append(" }");
    if (!marks.empty()) last.append(" ").append(marks);
    packet_start_ = address;
    return true;
  }

  bool in_packet(uint64_t address, Bytes code) const {
    return configuration_.arch == DisasmArch::Hexagon && address > packet_start_ &&
           address < packet_start_ + packet_words_ * HEXAGON_WORD && (address - packet_start_) % HEXAGON_WORD == 0 &&
           code.size() >= HEXAGON_WORD;
  }

  // The printer writes "\tmnemonic\toperands"; some put a space after the mnemonic.
  static ListingLine split_text(std::string_view text, uint64_t address, Bytes bytes) {
    const size_t first = text.find_first_not_of(" \t");
    text.remove_prefix(first == std::string_view::npos ? text.size() : first);
    const size_t last = text.find_last_not_of(" \t\n");
    text = text.substr(0, last == std::string_view::npos ? 0 : last + 1);
    const size_t gap = text.find_first_of(" \t");
    if (gap == std::string_view::npos) return ListingLine{address, bytes, text, {}};
    std::string_view operands = text.substr(gap);
    operands.remove_prefix(std::min(operands.size(), operands.find_first_not_of(" \t")));
    return ListingLine{address, bytes, text.substr(0, gap), operands};
  }

  Configuration configuration_;
  llvm::MCTargetOptions options_;
  std::unique_ptr<llvm::MCRegisterInfo> registers_;
  std::unique_ptr<llvm::MCAsmInfo> asm_info_;
  std::unique_ptr<llvm::MCSubtargetInfo> subtarget_;
  std::unique_ptr<llvm::MCInstrInfo> instructions_;
  std::unique_ptr<llvm::MCContext> context_;
  std::unique_ptr<llvm::MCDisassembler> disassembler_;
  std::unique_ptr<llvm::MCInstPrinter> printer_;
  std::unique_ptr<llvm::MCInstrAnalysis> analysis_;
  std::string text_;
  // The lines of the last Hexagon packet, its address and its number of words.
  std::vector<std::string> packet_lines_;
  uint64_t packet_start_ = 0;
  uint64_t packet_words_ = 0;
  uint64_t decoded_ = 0;
};

Result<LlvmThreadEngine*> llvm_thread_engine(const DisasmEngine& engine, DisasmArch arch) {
  thread_local std::vector<std::unique_ptr<LlvmThreadEngine>> engines;
  Configuration wanted{arch, engine.big_endian_code, engine.cpu, engine.isa};
  for (const auto& open : engines) {
    if (open->configuration() != wanted) continue;
    open->forget_packet();
    return open.get();
  }
  auto opened = std::make_unique<LlvmThreadEngine>(std::move(wanted));
  Result<> setup = opened->open(engine);
  if (!setup.ok()) return setup.error();
  engines.push_back(std::move(opened));
  return engines.back().get();
}

void decode(LlvmThreadEngine& engine, Bytes code, uint64_t address, ListingLine& line) {
  engine.decode(code, address, line);
}

}  // namespace tessel
