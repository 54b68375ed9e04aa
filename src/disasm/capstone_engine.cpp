#include "disasm/capstone_engine.hpp"

#include <capstone/capstone.h>

#include <array>
#include <cstring>
#include <mutex>

namespace tessel {
namespace {

// Relies on SystemZ being the last enumerator; an arch added after it would index past the arrays
// sized by this.
constexpr size_t ARCH_COUNT = static_cast<size_t>(DisasmArch::SystemZ) + 1;

struct CapstoneConfig {
  cs_arch arch;
  cs_mode mode;
};

CapstoneConfig capstone_config(DisasmArch arch) {
  switch (arch) {
    case DisasmArch::X86_32: return {CS_ARCH_X86, CS_MODE_32};
    case DisasmArch::X86_64: return {CS_ARCH_X86, CS_MODE_64};
    case DisasmArch::Arm64: return {CS_ARCH_ARM64, CS_MODE_ARM};
    // LLVM decodes the others.
    default: break;
  }
  return {CS_ARCH_X86, CS_MODE_64};
}

// Capstone fills some static tables of its own when it first prints an instruction (the
// x86 printer sorts its implicit-register table then), which two threads must not do at
// once. So each configuration prints a few instructions once, alone, before the thread
// that opened it goes on; later threads find the tables filled.
void warm_up(csh handle, size_t configuration) {
  static std::mutex lock;
  static std::array<bool, ARCH_COUNT * 2> warmed{};
  std::lock_guard<std::mutex> guard(lock);
  if (warmed[configuration]) return;
  static constexpr uint8_t SAMPLE[] = {0x90, 0xc3, 0x1f, 0x20, 0x03, 0xd5, 0x00, 0x00,
                                       0xa0, 0xe1, 0x00, 0xbf, 0x00, 0x00, 0x00, 0x00};
  cs_insn* insns = nullptr;
  // A count of 0 decodes until the sample ends. SKIPDATA is already on, so bytes that mean nothing
  // to this arch are stepped over and do not stop the run early.
  const size_t count = cs_disasm(handle, SAMPLE, sizeof SAMPLE, 0, 0, &insns);
  if (insns != nullptr) cs_free(insns, count);
  warmed[configuration] = true;
}

}  // namespace

class ThreadEngine {
 public:
  ~ThreadEngine() {
    // Both checks are needed because a thread's array holds a slot for every arch and order, and
    // most may never have been opened.
    if (insn_ != nullptr) cs_free(insn_, 1);
    if (handle_ != 0) cs_close(&handle_);
  }

  Result<> open(DisasmArch arch, bool big_endian) {
    if (handle_ != 0) return {};
    CapstoneConfig config = capstone_config(arch);
    const cs_mode order = big_endian ? CS_MODE_BIG_ENDIAN : CS_MODE_LITTLE_ENDIAN;
    cs_err error = cs_open(config.arch, static_cast<cs_mode>(config.mode | order), &handle_);
    if (error != CS_ERR_OK) {
      // Zero marks the slot as unopened: the next call tries again, and the destructor does not
      // close it.
      handle_ = 0;
      return Error{Error::Kind::EngineOpen, cs_strerror(error), std::nullopt};
    }
    // Undecodable bytes become ".byte" lines instead of ending the listing.
    cs_option(handle_, CS_OPT_SKIPDATA, CS_OPT_ON);
    // Two entries per arch: Arm64 has index 2, so it uses 4 for little endian and 5 for big
    // endian.
    warm_up(handle_, static_cast<size_t>(arch) * 2 + (big_endian ? 1 : 0));
    insn_ = cs_malloc(handle_);
    return {};
  }

  bool decode(Bytes code, uint64_t address, ListingLine& line) {
    const uint8_t* next_code = code.data();
    size_t left = code.size();
    uint64_t next = address;
    // The call advances its pointer, length and address arguments, which are local copies; the
    // caller moves on by the size of the line's bytes instead.
    if (!cs_disasm_iter(handle_, &next_code, &left, &next, insn_)) return false;
    // The bytes are a view into the caller's code, while both texts are views into the record.
    line = ListingLine{address, code.first(insn_->size),
                       std::string_view(insn_->mnemonic, ::strnlen(insn_->mnemonic, sizeof insn_->mnemonic)),
                       std::string_view(insn_->op_str, ::strnlen(insn_->op_str, sizeof insn_->op_str))};
    return true;
  }

  std::optional<Error> failure(uint64_t address) const {
    cs_err error = cs_errno(handle_);
    if (error == CS_ERR_OK) return std::nullopt;
    return Error{Error::Kind::Disassembly, cs_strerror(error), address};
  }

 private:
  csh handle_ = 0;
  cs_insn* insn_ = nullptr;
};

Result<ThreadEngine*> thread_engine(DisasmArch arch, bool big_endian_code) {
  // Built on a thread's first call and destroyed when that thread ends, so the returned pointer
  // must not be used beyond it.
  thread_local std::array<std::array<ThreadEngine, 2>, ARCH_COUNT> engines;
  ThreadEngine& engine = engines[static_cast<size_t>(arch)][big_endian_code ? 1 : 0];
  Result<> opened = engine.open(arch, big_endian_code);
  if (!opened.ok()) return opened.error();
  return &engine;
}

bool decode(ThreadEngine& engine, Bytes code, uint64_t address, ListingLine& line) {
  return engine.decode(code, address, line);
}

std::optional<Error> decode_failure(const ThreadEngine& engine, uint64_t address) { return engine.failure(address); }

}  // namespace tessel
