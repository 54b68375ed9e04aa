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

// The symbol input of one listing.
struct DisasmSymbols {
  // Split addresses in ascending order, duplicates allowed; `base` is added to each.
  std::vector<uint64_t> split_addresses;
  uint64_t base = 0;
  // Names to show in front of the piece that starts at an address (the list may be empty).
  // They are views into the input, which outlives every listing, so a name used by many
  // symbols is never copied.
  std::unordered_map<uint64_t, std::vector<std::string_view>> names_by_address;
  // Names the planner made (PLT entries' "puts@plt"), which the lists above point into.
  std::deque<std::string> own_names;
};

enum class NameStyle { Elf, MachO };
enum class DisasmArch { X86_32, X86_64, Arm64 };

// Which capstone configuration decodes a file's code, and the style of the listing's
// name lines. The capstone handle itself belongs to the thread that lists the code.
struct DisasmEngine {
  DisasmArch arch;
  NameStyle style;
};


// A relocation of the listed bytes, shown on a line of its own after the instruction
// it patches: "\t\t\t1c: R_X86_64_PLT32\tstrcpy-0x4".
struct RelocationNote {
  uint64_t address;
  // The type name, a tab and the symbol with its addend.
  std::string text;
};

// What the annotated form adds to a listing; nothing in the plain form.
struct ListingNotes {
  // Names after operands that point at a symbol's address.
  std::shared_ptr<const TargetNames> targets;
  // Ascending by address.
  std::vector<RelocationNote> relocations;
};

// The notes of a listing in the plain form.
std::shared_ptr<const ListingNotes> no_notes();

// Appends the listing of `bytes` loaded at `start`, split at the symbols' addresses.
// Every byte is listed: bytes that do not decode become ".byte" lines.
Result<> append_listing(Sink& sink, const DisasmEngine& engine, uint64_t start, Bytes bytes,
                        const DisasmSymbols& symbols, const ListingNotes& notes = {});

// The same listing cut into at most `count` parts of about equal size, to be listed at
// once; each part's kept lines, in order, are the listing.
std::vector<Part> listing_parts(const DisasmEngine& engine, uint64_t start, Bytes bytes,
                                std::shared_ptr<const DisasmSymbols> symbols,
                                std::shared_ptr<const ListingNotes> notes, size_t count);

}  // namespace tessel
