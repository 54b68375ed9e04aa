// Disassembler selection and instruction listings split at function starts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "byte_reader.hpp"
#include "mount/mount_context.hpp"

namespace tessel {

// The symbol input of one listing.
struct DisasmSymbols {
  // Split addresses in ascending order, duplicates allowed; `base` is added to each.
  std::vector<uint64_t> split_addresses;
  uint64_t base = 0;
  // Names to show in front of the piece that starts at an address (the list may be empty).
  std::unordered_map<uint64_t, std::vector<std::string>> names_by_address;
};

enum class NameStyle { Elf, MachO };

// An open capstone handle and the style of the listing's name lines.
class DisasmEngine {
 public:
  DisasmEngine(size_t handle, NameStyle style) : handle_(handle), style_(style) {}
  DisasmEngine(const DisasmEngine&) = delete;
  DisasmEngine& operator=(const DisasmEngine&) = delete;
  DisasmEngine(DisasmEngine&& other) noexcept;
  DisasmEngine& operator=(DisasmEngine&&) = delete;
  ~DisasmEngine();

  size_t handle() const { return handle_; }
  NameStyle style() const { return style_; }

 private:
  size_t handle_;
  NameStyle style_;
};

std::optional<DisasmEngine> elf_disasm_engine(uint16_t machine, MountContext& ctx);
std::optional<DisasmEngine> macho_disasm_engine(uint32_t cputype, MountContext& ctx);

// The listing of `bytes` loaded at `start`, split at the symbols' addresses.
std::string disasm_listing(const DisasmEngine& engine, uint64_t start, Bytes bytes,
                           const DisasmSymbols& symbols);

}  // namespace tessel
