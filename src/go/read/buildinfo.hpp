// The build information the Go linker keeps in `.go.buildinfo` (Mach-O `__go_buildinfo`):
// the Go version and the module list that `go version -m` shows. Since Go 1.18 both
// strings follow the 32-byte header inline; before, the header points at two string
// headers in the program's memory.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

// The bytes at [address, address + size) of the program's memory as the file maps them;
// nothing where the file holds no such bytes.
using AddressReader = std::function<std::optional<Bytes>(uint64_t address, uint64_t size)>;

inline constexpr std::string_view GO_BUILDINFO_MAGIC = "\xff Go buildinf:";
inline constexpr uint8_t GO_BUILDINFO_BIG_ENDIAN = 0x1;
inline constexpr uint8_t GO_BUILDINFO_INLINE = 0x2;

// A module as a `mod`, `dep` or `=>` line gives it; `sum` is empty when the line has none.
struct GoModuleVersion {
  std::string path;
  std::string version;
  std::string sum;
};

struct GoModule {
  GoModuleVersion module;
  // The module the `=>` line after it puts in its place.
  std::optional<GoModuleVersion> replacement;
};

// A `build` line, `key=value` as the line has it (a key or value with spaces, quotes or
// `=` in it is quoted there as Go quotes strings).
struct GoBuildSetting {
  std::string key;
  std::string value;
};

struct GoBuildInfo {
  uint8_t pointer_size = 0;
  uint8_t flags = 0;
  std::string version;
  // The module information between its two 16-byte sentinels; empty when it has none.
  std::string modinfo;
  std::string main_package;
  std::optional<GoModule> main_module;
  std::vector<GoModule> dependencies;
  std::vector<GoBuildSetting> settings;
  // Why decoding stopped early; what was decoded before it is kept.
  std::optional<std::string> error;

  bool big_endian() const { return (flags & GO_BUILDINFO_BIG_ENDIAN) != 0; }
  bool inline_strings() const { return (flags & GO_BUILDINFO_INLINE) != 0; }
};

// True when `section` starts with the build information's magic.
bool has_go_buildinfo_magic(Bytes section);

// Decodes the build information of a section that starts with the magic; `memory` reads
// what the pointers of the old form point at.
GoBuildInfo decode_go_buildinfo(Bytes section, const AddressReader& memory);

// Fills the modules and settings of `info` from its `modinfo` lines, stopping with an
// error at the first line that is none of `path`, `mod`, `dep`, `=>` or `build`.
void parse_go_modinfo(GoBuildInfo& info);

}  // namespace tessel
