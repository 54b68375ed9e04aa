// The facts a thin Mach-O file's hardening is judged by: header flags, the __RESTRICT
// segment, the code signature (and whether its page hashes still match the file),
// pointer authentication and encryption.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "macho/read/view.hpp"

namespace tessel {

// The CodeDirectory flags the report names (<Security/CSCommon.h>).
inline constexpr uint32_t CODE_DIRECTORY_ADHOC = 0x2;
inline constexpr uint32_t CODE_DIRECTORY_REQUIRE_LV = 0x2000;
inline constexpr uint32_t CODE_DIRECTORY_RUNTIME = 0x10000;
inline constexpr uint32_t CODE_DIRECTORY_LINKER_SIGNED = 0x20000;

struct MachoSignatureFacts {
  // Why no CodeDirectory could be read from the signature; empty when one was.
  std::string problem;
  uint32_t flags = 0;
  uint64_t pages = 0;
  uint64_t pages_matching = 0;
  // Pages whose hash could not be checked (outside the file, an unknown hash type).
  uint64_t pages_unchecked = 0;
};

struct MachoHardening {
  uint32_t filetype = 0;
  uint32_t header_flags = 0;
  bool arm64e = false;
  bool restrict_section = false;
  // Nothing without LC_CODE_SIGNATURE.
  std::optional<MachoSignatureFacts> signature;
  // cryptid of LC_ENCRYPTION_INFO(_64); nothing without one.
  std::optional<uint32_t> cryptid;
  // Of ___stack_chk_fail and ___stack_chk_guard, those the symbol table names.
  std::vector<std::string> canary_symbols;
  uint64_t symbols = 0;
};

MachoHardening macho_hardening(const MachoView& macho);

}  // namespace tessel
