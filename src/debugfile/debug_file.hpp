// Separate debug files, found the way debuggers find them: by a `.gnu_debuglink` name
// (beside the file, in its `.debug` directory, then under each debug directory at the
// file's own directory), by a GNU build ID (`.build-id/xx/rest.debug` under each debug
// directory) and, for Mach-O, as the `X.dSYM` bundle beside `X`. The debug directories
// are the ones the user gives, then /usr/lib/debug.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_reader.hpp"

namespace tessel {

inline constexpr std::string_view SYSTEM_DEBUG_DIRECTORY = "/usr/lib/debug";

// The user's debug directories followed by the system's.
std::vector<std::string> debug_directories(const std::vector<std::string>& given);

// Where a file at `file_path` with the debug link `link_name` may have its debug file,
// in the order they are tried. `file_path` is made absolute against the current
// directory; the debug directories are used as given.
std::vector<std::string> debuglink_candidates(const std::string& file_path, std::string_view link_name,
                                              const std::vector<std::string>& directories);
// Where the debug file of the build ID `id` may be: nothing for an ID under two bytes.
std::vector<std::string> build_id_candidates(Bytes id, const std::vector<std::string>& directories);
// The DWARF file of the `X.dSYM` bundle beside `file_path` (named `X`), then of one in
// each debug directory.
std::vector<std::string> dsym_candidates(const std::string& file_path, const std::vector<std::string>& directories);

// Where the package of split units of the file at `file_path` (named `X`) may be:
// `X.dwp` beside it, then under each debug directory at the file's own directory.
std::vector<std::string> dwp_candidates(const std::string& file_path, const std::vector<std::string>& directories);
// Where a split unit's file `dwo_name` (DW_AT_dwo_name) may be: the name itself when it
// is absolute, else in the unit's compilation directory (taken against the file's
// directory when relative), beside the file, then in each debug directory; after the
// name with its directories, its last component alone beside the file and in each
// debug directory.
std::vector<std::string> dwo_candidates(const std::string& file_path, std::string_view dwo_name,
                                        std::string_view compilation_dir, const std::vector<std::string>& directories);
// `path` with the directory of the file at `file_path` written as "<the file's
// directory>", so that a text naming it stays the same wherever the file is.
std::string path_from_file_directory(const std::string& path, const std::string& file_path);

// The CRC-32 that `.gnu_debuglink` holds, of a whole file read in pieces; nothing when
// the file cannot be read.
std::optional<uint32_t> file_crc32(const std::string& path);

// The `size` bytes at `offset` of the file at `path`; nothing when the file cannot be read
// or does not hold them all.
std::optional<std::vector<uint8_t>> read_file_range(const std::string& path, uint64_t offset, uint64_t size);

// Why the regular file at `path` is not the debug file looked for (say "<path>: its
// CRC-32 is 0x…, not 0x…"); nothing when it is.
using DebugFileCheck = std::function<std::optional<std::string>(const std::string& path)>;
// The check of a debug link: the whole file's CRC-32 is `crc`.
DebugFileCheck crc32_check(uint32_t crc);

// The first candidate that is a regular file passing `check` (any, without a check), with
// why the others that are there did not pass.
struct DebugFileSearch {
  std::optional<std::string> found;
  std::vector<std::string> mismatches;
};
DebugFileSearch find_debug_file(const std::vector<std::string>& candidates, const DebugFileCheck& check = {});

// The text of a search: `found:` and the path, or `found:` and "no, looked …" saying
// where without the file's own directories (so the text does not change with the
// place of the input), then a `mismatch:` line per file that did not match.
std::string debug_file_text(const DebugFileSearch& search, std::string_view looked);

}  // namespace tessel
