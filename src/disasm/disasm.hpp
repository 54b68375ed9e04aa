// Disassembler selection and instruction listings split at function starts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/byte_reader.hpp"
#include "base/sink.hpp"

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
};

enum class NameStyle { Elf, MachO };
enum class DisasmArch { X86_32, X86_64, Arm64 };

// Which capstone configuration decodes a file's code, and the style of the listing's
// name lines. The capstone handle itself belongs to the thread that lists the code.
struct DisasmEngine {
  DisasmArch arch;
  NameStyle style;
};


// Appends the listing of `bytes` loaded at `start`, split at the symbols' addresses.
// Every byte is listed: bytes that do not decode become ".byte" lines.
Result<> append_listing(Sink& sink, const DisasmEngine& engine, uint64_t start, Bytes bytes,
                        const DisasmSymbols& symbols);

// The same listing cut into at most `count` parts of about equal size, to be listed at
// once; each part's kept lines, in order, are the listing.
std::vector<Part> listing_parts(const DisasmEngine& engine, uint64_t start, Bytes bytes,
                                std::shared_ptr<const DisasmSymbols> symbols, size_t count);

}  // namespace tessel
