// Disassembler selection and instruction listings split at function starts.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/sink.hpp"
#include "disasm/target_names.hpp"

namespace tessel {

enum class NameStyle { Elf, MachO };
enum class DisasmArch {
  X86_32, X86_64, Arm64,
  Arm, Thumb,
  Mips32, Mips64, MicroMips, Mips32R6, Mips64R6,
  Ppc32, Ppc64,
  Sparc, SparcV9,
  SystemZ,
  RiscV32, RiscV64,
  LoongArch32, LoongArch64,
  Bpf,
  Hexagon,
  Msp430, Avr, Lanai, Ve,
  Amdgcn,
};

// Whether LLVM's disassembler decodes the arch's code; capstone decodes the others.
bool decodes_with_llvm(DisasmArch arch);

// Where the bytes of a listing change how they are read: from `start` on, up to the
// next range's start, they are instructions of `arch`, or data when it is empty.
struct CodeRange {
  uint64_t start;
  std::optional<DisasmArch> arch;
  bool operator==(const CodeRange&) const = default;
};

// How the bytes at `address` are read: the mode of the last range starting at or before
// it, or `arch` when there is none. `ranges` ascend by start.
std::optional<DisasmArch> range_mode_at(const std::vector<CodeRange>& ranges, DisasmArch arch, uint64_t address);

// The symbol input of one listing.
struct DisasmSymbols {
  // Split addresses in ascending order, duplicates allowed; `base` is added to each.
  std::vector<uint64_t> split_addresses = {};
  uint64_t base = 0;
  // Names the planner made (PLT entries' "puts@plt"), which the names below point into.
  std::deque<std::string> own_names = {};
  // Names to show in front of the piece that starts at an address (the list may be empty).
  // They are views into the input, which outlives every listing, so a name used by many
  // symbols is never copied.
  std::unordered_map<uint64_t, std::vector<std::string_view>> names_by_address = {};
  // Ascending by start; addresses, `base` is not added. Bytes in front of the first
  // range, and all bytes when there is none, are read with the engine's arch.
  std::vector<CodeRange> ranges = {};
};

// Which engine configuration decodes a file's code, and the style of the listing's
// name lines. The engine handles themselves belong to the thread that lists the code.
struct DisasmEngine {
  DisasmArch arch;
  NameStyle style;
  // The byte order of instructions, and that of data words in code; they differ in ARM
  // BE8 files, whose code is little endian in a big-endian file.
  bool big_endian_code = false;
  bool big_endian_data = false;
  // What the file says about the CPU, for the archs LLVM decodes: a CPU name as LLVM
  // knows it ("hexagonv68", "mips32r2"; empty for the arch's generic CPU), and for
  // RISC-V the ISA string of the extensions the code uses ("rv64imac", or the
  // attribute's "rv64i2p1_m2p0_a2p1_c2p0").
  std::string cpu = {};
  std::string isa = {};
};


// What a relocation names as the target of the operand it patches. In a relocatable
// file the operand's own address means little (the bytes are not yet relocated), so the
// relocation's symbol names it: `name` plus `addend` plus how far the address the engine
// read lies from the base, which is the relocated place (the page of the place for
// AArch64 `adrp`) or, where the file's bytes hold the target's offset from the symbol
// (Mach-O i386 and ARM), zero. Section-relative entries (`section` set to the section's
// address) point at the operand's address itself: a symbol covering it names it, else
// the section's name with the offset into it.
struct RelocationTarget {
  enum class Base { Place, Zero };
  std::string name;
  int64_t addend = 0;
  Base base = Base::Place;
  std::optional<uint64_t> section = std::nullopt;
};

// A relocation of the listed bytes, shown on a line of its own after the instruction
// it patches: "\t\t\t1c: R_X86_64_PLT32\tstrcpy-0x4".
struct RelocationNote {
  uint64_t address;
  // The type name, a tab and the symbol with its addend.
  std::string text;
  // What the relocation names, when it names something.
  std::optional<RelocationTarget> target = std::nullopt;
};

// The source positions the annotated form shows before instructions, from a file's
// debug information. Looked up by the parts of a listing at once.
class SourceLines {
 public:
  virtual ~SourceLines() = default;
  // Appends the lines that say where the source position of the bytes [from, to)
  // changes, each ending in a line feed; nothing where it does not.
  virtual void append(std::string& out, uint64_t from, uint64_t to) const = 0;
};

// What the annotated form adds to a listing; nothing in the plain form.
struct ListingNotes {
  // Names after operands that point at a symbol's address; set in every annotated
  // listing (empty when nothing is named), so PC-relative operands get their address.
  std::shared_ptr<const TargetNames> targets;
  // Ascending by address.
  std::vector<RelocationNote> relocations;
  // Absent when the file has no line information.
  std::shared_ptr<const SourceLines> sources = nullptr;
};

// The notes of a listing in the plain form.
std::shared_ptr<const ListingNotes> no_notes();

// The listing of `bytes` loaded at `start`, split at the symbols' addresses, cut into at
// most `count` parts of about equal size to be listed at once; each part's kept lines,
// in order, are the listing. Every byte is listed: bytes that do not decode become
// ".byte" lines, and data ranges become ".word", ".short" and ".byte" lines.
std::vector<Part> listing_parts(const DisasmEngine& engine, uint64_t start, Bytes bytes,
                                std::shared_ptr<const DisasmSymbols> symbols,
                                std::shared_ptr<const ListingNotes> notes, size_t count);

}  // namespace tessel
