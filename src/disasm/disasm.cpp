#include "disasm/disasm.hpp"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "disasm/data_lines.hpp"
#include "disasm/operand_targets.hpp"
#include "disasm/pieces.hpp"

namespace tessel {
namespace {

constexpr size_t BYTE_COLUMN_WIDTH = 48;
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
    case DisasmArch::Arm: return {CS_ARCH_ARM, CS_MODE_ARM};
    case DisasmArch::Thumb: return {CS_ARCH_ARM, CS_MODE_THUMB};
    case DisasmArch::Mips32: return {CS_ARCH_MIPS, CS_MODE_MIPS32};
    case DisasmArch::Mips64: return {CS_ARCH_MIPS, CS_MODE_MIPS64};
    case DisasmArch::MicroMips: return {CS_ARCH_MIPS, static_cast<cs_mode>(CS_MODE_MIPS32 | CS_MODE_MICRO)};
    case DisasmArch::Mips32R6: return {CS_ARCH_MIPS, static_cast<cs_mode>(CS_MODE_MIPS32 | CS_MODE_MIPS32R6)};
    case DisasmArch::Mips64R6: return {CS_ARCH_MIPS, static_cast<cs_mode>(CS_MODE_MIPS64 | CS_MODE_MIPS32R6)};
    case DisasmArch::Ppc32: return {CS_ARCH_PPC, CS_MODE_32};
    case DisasmArch::Ppc64: return {CS_ARCH_PPC, CS_MODE_64};
    case DisasmArch::Sparc: return {CS_ARCH_SPARC, CS_MODE_LITTLE_ENDIAN};
    case DisasmArch::SparcV9: return {CS_ARCH_SPARC, CS_MODE_V9};
    case DisasmArch::SystemZ: return {CS_ARCH_SYSZ, CS_MODE_LITTLE_ENDIAN};
  }
  return {CS_ARCH_X86, CS_MODE_64};
}

// The address alignment of an arch's instructions.
uint64_t instruction_alignment(DisasmArch arch) {
  switch (arch) {
    case DisasmArch::X86_32:
    case DisasmArch::X86_64: return 1;
    case DisasmArch::Thumb:
    case DisasmArch::MicroMips:
    case DisasmArch::SystemZ: return 2;
    default: return 4;
  }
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
  const size_t count = cs_disasm(handle, SAMPLE, sizeof SAMPLE, 0, 0, &insns);
  if (insns != nullptr) cs_free(insns, count);
  warmed[configuration] = true;
}

// One open handle and one reusable instruction per architecture and byte order, owned
// by the thread.
class ThreadEngine {
 public:
  ~ThreadEngine() {
    if (insn_ != nullptr) cs_free(insn_, 1);
    if (handle_ != 0) cs_close(&handle_);
  }
  Result<> open(DisasmArch arch, bool big_endian) {
    if (handle_ != 0) return {};
    CapstoneConfig config = capstone_config(arch);
    const cs_mode order = big_endian ? CS_MODE_BIG_ENDIAN : CS_MODE_LITTLE_ENDIAN;
    cs_err error = cs_open(config.arch, static_cast<cs_mode>(config.mode | order), &handle_);
    if (error != CS_ERR_OK) {
      handle_ = 0;
      return Error{Error::Kind::EngineOpen, cs_strerror(error), std::nullopt};
    }
    // Undecodable bytes become ".byte" lines instead of ending the listing.
    cs_option(handle_, CS_OPT_SKIPDATA, CS_OPT_ON);
    warm_up(handle_, static_cast<size_t>(arch) * 2 + (big_endian ? 1 : 0));
    insn_ = cs_malloc(handle_);
    return {};
  }
  csh handle() const { return handle_; }
  cs_insn* insn() const { return insn_; }

 private:
  csh handle_ = 0;
  cs_insn* insn_ = nullptr;
};

ThreadEngine& thread_engine(DisasmArch arch, bool big_endian) {
  thread_local std::array<std::array<ThreadEngine, 2>, ARCH_COUNT> engines;
  return engines[static_cast<size_t>(arch)][big_endian ? 1 : 0];
}

InstructionText text_of(const cs_insn& insn) {
  return {insn.address, insn.size, std::string_view(insn.mnemonic, ::strnlen(insn.mnemonic, sizeof insn.mnemonic)),
          std::string_view(insn.op_str, ::strnlen(insn.op_str, sizeof insn.op_str))};
}

void append_instruction(std::string& out, const cs_insn& insn, const InstructionText& text) {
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
  out.append(text.mnemonic);
  out.push_back(' ');
  out.append(text.operands);
}

// " <name+0x1c>" after a branch target, "  # 0x4020 <name>" after a PC-relative
// operand, when a symbol covers the address.
void append_target(std::string& out, DisasmArch arch, const InstructionText& text, const TargetNames& targets) {
  auto target = operand_target(arch, text);
  if (!target) return;
  const TargetSymbol* symbol = targets.covering(target->address);
  if (symbol == nullptr) return;
  if (target->kind == TargetKind::Memory) {
    out.append("  # 0x");
    append_hex_digits(out, target->address);
  }
  append_target_name(out, *symbol, target->address);
}

// The relocation lines of the bytes [from, to).
void append_relocations(std::string& out, const std::vector<RelocationNote>& relocations, uint64_t from,
                        uint64_t to) {
  auto found = std::lower_bound(relocations.begin(), relocations.end(), from,
                                [](const RelocationNote& note, uint64_t wanted) { return note.address < wanted; });
  for (; found != relocations.end() && found->address < to; ++found) {
    out.append("\t\t\t");
    append_hex_digits(out, found->address);
    out.append(": ").append(found->text).push_back('\n');
  }
}

// The instruction's line with its notes, and the lines of the relocations that patch it.
// Data lines (no arch) point nowhere.
void append_annotated(std::string& out, std::optional<DisasmArch> arch, const cs_insn& insn,
                      const ListingNotes& notes) {
  const InstructionText text = text_of(insn);
  append_instruction(out, insn, text);
  if (notes.targets && arch) append_target(out, *arch, text, *notes.targets);
  out.push_back('\n');
  if (!notes.relocations.empty()) append_relocations(out, notes.relocations, insn.address, insn.address + insn.size);
}

// Fills `insn` with a line that is not an instruction of the engine: `bytes` at `address`
// (at most a few) written as `mnemonic` and `operands`.
void fill_line(cs_insn& insn, uint64_t address, Bytes bytes, const char* mnemonic, const std::string& operands) {
  insn.address = address;
  insn.size = static_cast<uint16_t>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), insn.bytes);
  std::memset(insn.mnemonic, 0, sizeof insn.mnemonic);
  std::strncpy(insn.mnemonic, mnemonic, sizeof insn.mnemonic - 1);
  std::memset(insn.op_str, 0, sizeof insn.op_str);
  std::strncpy(insn.op_str, operands.c_str(), sizeof insn.op_str - 1);
}

// Fills `insn` with a ".byte" instruction for bytes the engine does not step over itself
// (the last one to three bytes of an AArch64 piece, the padding in front of aligned code),
// as the engine writes skipped data.
void fill_data_instruction(cs_insn& insn, uint64_t address, Bytes bytes) {
  std::string operands;
  for (uint8_t byte : bytes) {
    if (!operands.empty()) operands.append(", ");
    operands.append("0x");
    append_hex_byte(operands, byte);
  }
  fill_line(insn, address, bytes, ".byte", operands);
}

// Decodes instructions of the listing's bytes one at a time into the thread's reused
// instruction. Bytes that do not decode are skipped as data, so every byte is covered.
// Data ranges are cut into data lines instead. In a listing with ranges, code that
// starts off its instructions' alignment (the padding behind a data range) lists the
// bytes up to the aligned address as ".byte" first.
class Decoder {
 public:
  Decoder(const DisasmEngine& engine, uint64_t start, Bytes bytes, bool aligns)
      : engine_(engine), start_(start), bytes_(bytes), aligns_(aligns) {}

  // Reads the bytes from here on as instructions of `mode`, or as data when it is empty.
  void use(std::optional<DisasmArch> mode) {
    mode_ = mode;
    if (!mode) return;
    capstone_ = &thread_engine(*mode, engine_.big_endian_code);
    Result<> opened = capstone_->open(*mode, engine_.big_endian_code);
    if (!opened.ok()) error_ = opened.error();
  }
  std::optional<DisasmArch> mode() const { return mode_; }

  // Decodes the instruction at `address` of a piece that ends at `end` and returns the
  // address after it, or nothing once the engine failed (see outcome()).
  std::optional<uint64_t> step(uint64_t address, uint64_t end) {
    if (error_) return std::nullopt;
    if (!mode_) return data_step(address, end);
    const uint64_t misaligned = aligns_ ? address % instruction_alignment(*mode_) : 0;
    if (misaligned != 0) {
      const uint64_t next = std::min(end, address + instruction_alignment(*mode_) - misaligned);
      fill_data_instruction(*capstone_->insn(), address, bytes_.subspan(address - start_, next - address));
      return next;
    }
    const uint8_t* code = bytes_.data() + (address - start_);
    size_t left = end - address;
    uint64_t next = address;
    if (cs_disasm_iter(capstone_->handle(), &code, &left, &next, capstone_->insn())) return next;
    cs_err error = cs_errno(capstone_->handle());
    if (error != CS_ERR_OK) {
      error_ = Error{Error::Kind::Disassembly, cs_strerror(error), address};
      return std::nullopt;
    }
    fill_data_instruction(*capstone_->insn(), address, Bytes(code, left));
    return end;
  }
  const cs_insn& instruction() const { return mode_ ? *capstone_->insn() : data_line_; }
  // Success, or the engine's failure once it failed.
  Result<> outcome() const {
    if (error_) return *error_;
    return {};
  }

 private:
  std::optional<uint64_t> data_step(uint64_t address, uint64_t end) {
    const uint64_t size = data_unit_size(address, end);
    const Bytes unit = bytes_.subspan(address - start_, size);
    fill_line(data_line_, address, unit, data_unit_mnemonic(size), data_unit_value(unit, engine_.big_endian_data));
    return address + size;
  }

  DisasmEngine engine_;
  uint64_t start_;
  Bytes bytes_;
  bool aligns_;
  std::optional<DisasmArch> mode_;
  ThreadEngine* capstone_ = nullptr;
  cs_insn data_line_{};
  std::optional<Error> error_;
};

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

// How far past its cut a part's instructions are followed to meet a later part's.
// Instruction streams started a few bytes apart fall into step within a few
// instructions; where they do not (long runs of zeros), the earlier part runs on.
constexpr uint64_t JOIN_WINDOW = 4096;

// A listing cut into parts that are produced at once. Part k starts at cuts[k], in the
// middle of a piece when the cut falls there, and lists on until an address where its
// instructions meet those that start at a later cut, within that cut's window. From
// there on the later part's lines are the listing's, so the parts are joined there:
// each part notes where it met, and where its lines start inside its own window.
class SplitListing {
 public:
  SplitListing(const DisasmEngine& engine, uint64_t start, Bytes bytes, std::shared_ptr<const DisasmSymbols> symbols,
               std::shared_ptr<const ListingNotes> notes, size_t count)
      : engine_(engine),
        start_(start),
        end_(start + bytes.size()),
        bytes_(bytes),
        symbols_(std::move(symbols)),
        notes_(std::move(notes)),
        pieces_(listing_pieces(*symbols_, engine.arch, start, end_)),
        cuts_(cut_addresses(count)),
        joins_(cuts_.size()),
        windows_(cuts_.size()) {}

  size_t part_count() const { return cuts_.size(); }

  Bytes part_source(size_t k) const {
    const uint64_t to = k + 1 < cuts_.size() ? cuts_[k + 1] : end_;
    return bytes_.subspan(cuts_[k] - start_, to - cuts_[k]);
  }

  // Writes part k's lines. Only part k's own notes are written, so parts may run at once.
  Result<> produce(Sink& sink, size_t k) {
    PartCursor cursor(*this, Decoder(engine_, start_, bytes_, !symbols_->ranges.empty()), k);
    if (!cursor.outcome().ok()) return cursor.outcome();
    uint64_t released = cuts_[k];
    for (;;) {
      auto met = cursor.meets_later_part();
      if (!met) return cursor.outcome();
      if (*met) {
        joins_[k] = Join{cursor.target(), cursor.address()};
        return {};
      }
      note_line_start(k, cursor.address(), sink.written());
      if (cursor.at_end()) return {};
      if (!cursor.append_unit(sink.out())) return cursor.outcome();
      if (sink.checkpoint()) {
        sink.release(bytes_.subspan(released - start_, cursor.address() - released));
        released = cursor.address();
      }
    }
  }

  // Where part k's lines go on in the listing, following the joins from the first part.
  std::optional<uint64_t> keep_from(size_t k) const {
    if (k == 0) return 0;
    for (size_t part = 0; joins_[part];) {
      const auto [next, address] = *joins_[part];
      if (next == k) return line_start(k, address);
      part = next;
    }
    return std::nullopt;
  }

 private:
  struct Join {
    size_t part;
    uint64_t address;
  };
  struct LineStart {
    uint64_t address;
    uint64_t offset;
  };

  // Walks one part: piece headers and instructions, in listing order, from its cut.
  class PartCursor {
   public:
    PartCursor(const SplitListing& listing, Decoder decoder, size_t k)
        : listing_(listing), starts_(listing.pieces_.starts), decoder_(decoder), address_(listing.cuts_[k]),
          target_(k + 1) {
      // A cut at a piece start begins with the first piece there; else it is inside one.
      piece_ = static_cast<size_t>(std::lower_bound(starts_.begin(), starts_.end(), address_) - starts_.begin());
      at_header_ = piece_ < starts_.size() && starts_[piece_] == address_;
      if (!at_header_) --piece_;
      if (!at_end()) decoder_.use(listing.pieces_.modes[piece_]);
    }

    uint64_t address() const { return address_; }
    size_t target() const { return target_; }
    bool at_end() const { return piece_ == starts_.size(); }
    Result<> outcome() const { return decoder_.outcome(); }

    // Whether the next line is where a later part's lines take over; nothing after an
    // engine failure. Cuts whose window lies behind are given up on the way.
    std::optional<bool> meets_later_part() {
      const std::vector<uint64_t>& cuts = listing_.cuts_;
      for (; target_ < cuts.size(); ++target_, other_.reset()) {
        const uint64_t cut = cuts[target_];
        if (address_ < cut) return false;
        if (address_ >= cut + JOIN_WINDOW) continue;
        // Every instruction stream reaches a piece's header, and the end.
        if (at_header_ || at_end()) return true;
        // The cut lies in this piece: follow the instructions that start there.
        if (!other_) other_ = cut;
        while (*other_ < address_) {
          other_ = decoder_.step(*other_, piece_end());
          if (!other_) return std::nullopt;
        }
        return *other_ == address_;
      }
      return false;
    }

    // Appends the piece header or the instruction at the cursor and moves past it.
    bool append_unit(std::string& out) {
      if (at_header_) {
        append_header(out);
        at_header_ = false;
      } else {
        auto next = decoder_.step(address_, piece_end());
        if (!next) return false;
        append_annotated(out, decoder_.mode(), decoder_.instruction(), *listing_.notes_);
        address_ = *next;
      }
      if (address_ == piece_end()) next_piece();
      return true;
    }

   private:
    uint64_t piece_end() const { return piece_ + 1 < starts_.size() ? starts_[piece_ + 1] : listing_.end_; }

    void next_piece() {
      ++piece_;
      at_header_ = !at_end();
      address_ = at_end() ? listing_.end_ : starts_[piece_];
      if (!at_end()) decoder_.use(listing_.pieces_.modes[piece_]);
    }

    void append_header(std::string& out) const {
      if (listing_.pieces_.silent[piece_]) return;
      if (piece_ != 0) out.push_back('\n');
      if (listing_.pieces_.leading && piece_ == 0) return;
      const auto& names = listing_.symbols_->names_by_address;
      auto found = names.find(address_);
      if (found != names.end()) append_name_lines(out, listing_.engine_.style, address_, found->second);
    }

    const SplitListing& listing_;
    const std::vector<uint64_t>& starts_;
    Decoder decoder_;
    uint64_t address_;
    size_t piece_;
    bool at_header_;
    size_t target_;
    // Where the instructions started at the target cut have got to, once followed.
    std::optional<uint64_t> other_;
  };

  // Cuts at about equal shares of the bytes, at least a window apart and 4-byte aligned
  // from the start, so AArch64 instructions started at a cut are in step at once.
  std::vector<uint64_t> cut_addresses(size_t count) const {
    std::vector<uint64_t> cuts{start_};
    const uint64_t size = end_ - start_;
    for (size_t i = 1; i < count; ++i) {
      uint64_t share = static_cast<uint64_t>(static_cast<unsigned __int128>(size) * i / count) & ~uint64_t{3};
      if (share >= cuts.back() - start_ + JOIN_WINDOW && share < size) cuts.push_back(start_ + share);
    }
    return cuts;
  }

  // Part k notes where its lines inside its window start; the first one at an address
  // is the one to join at (a header comes before its piece's first instruction).
  void note_line_start(size_t k, uint64_t address, uint64_t offset) {
    if (k == 0 || address >= cuts_[k] + JOIN_WINDOW) return;
    std::vector<LineStart>& window = windows_[k];
    if (window.empty() || window.back().address != address) window.push_back(LineStart{address, offset});
  }

  std::optional<uint64_t> line_start(size_t k, uint64_t address) const {
    const std::vector<LineStart>& window = windows_[k];
    auto found = std::lower_bound(window.begin(), window.end(), address,
                                  [](const LineStart& line, uint64_t wanted) { return line.address < wanted; });
    if (found == window.end() || found->address != address) return std::nullopt;
    return found->offset;
  }

  DisasmEngine engine_;
  uint64_t start_;
  uint64_t end_;
  Bytes bytes_;
  std::shared_ptr<const DisasmSymbols> symbols_;
  std::shared_ptr<const ListingNotes> notes_;
  Pieces pieces_;
  std::vector<uint64_t> cuts_;
  std::vector<std::optional<Join>> joins_;
  std::vector<std::vector<LineStart>> windows_;
};

}  // namespace

std::shared_ptr<const ListingNotes> no_notes() {
  static const auto none = std::make_shared<const ListingNotes>();
  return none;
}

std::vector<Part> listing_parts(const DisasmEngine& engine, uint64_t start, Bytes bytes,
                                std::shared_ptr<const DisasmSymbols> symbols,
                                std::shared_ptr<const ListingNotes> notes, size_t count) {
  auto listing =
      std::make_shared<SplitListing>(engine, start, bytes, std::move(symbols), std::move(notes), count);
  std::vector<Part> parts;
  for (size_t k = 0; k < listing->part_count(); ++k) {
    parts.push_back(Part{listing->part_source(k), [listing, k](Sink& sink) { return listing->produce(sink, k); },
                         [listing, k] { return listing->keep_from(k); }});
  }
  return parts;
}

}  // namespace tessel
