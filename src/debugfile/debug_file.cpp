/*
 * Finds the separate files that hold a program's debug information. The `*_candidates` functions
 * compose paths in order of preference, without looking whether they exist. `find_debug_file`
 * takes such a list and returns the first regular file that its check accepts, keeping a line for
 * each one refused before it. `crc32_check` makes such a check from an expected checksum, and
 * `debug_file_text` turns the outcome into text. `read_file_range` fetches one stretch of a file,
 * whole or not at all.
 */
#include "debugfile/debug_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "base/file_io.hpp"
#include "base/text.hpp"

namespace tessel {
namespace {

namespace fs = std::filesystem;

constexpr size_t CRC_PIECE = size_t{1} << 20;

std::string absolute_directory(const std::string& file_path) {
  std::error_code error;
  fs::path absolute = fs::absolute(file_path, error);
  if (error) absolute = file_path;
  return absolute.parent_path().lexically_normal().string();
}

// Drops a leading slash of `rest`, so that an absolute directory lands below the other: `/dbg` and
// `/usr/bin` give `/dbg/usr/bin`, where the `/` of `fs::path` would give `/usr/bin`.
std::string joined(std::string_view directory, std::string_view rest) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(rest.starts_with('/') ? rest.substr(1) : rest);
  return path;
}

bool is_regular_file(const std::string& path) {
  struct stat status{};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::vector<std::string> debug_directories(const std::vector<std::string>& given) {
  std::vector<std::string> directories = given;
  directories.emplace_back(SYSTEM_DEBUG_DIRECTORY);
  return directories;
}

std::vector<std::string> debuglink_candidates(const std::string& file_path, std::string_view link_name,
                                              const std::vector<std::string>& directories) {
  // A name with a directory in it would lead anywhere; debuggers take it as a file name.
  if (link_name.empty() || link_name.find('/') != std::string_view::npos) return {};
  // For `/usr/bin/app`, link name `app.debug` and debug directory `/dbg` the order is
  // /usr/bin/app.debug, /usr/bin/.debug/app.debug, /dbg/usr/bin/app.debug.
  const std::string directory = absolute_directory(file_path);
  std::vector<std::string> candidates = {joined(directory, link_name), joined(joined(directory, ".debug"), link_name)};
  for (const std::string& debug : directories) candidates.push_back(joined(joined(debug, directory), link_name));
  return candidates;
}

std::vector<std::string> build_id_candidates(Bytes id, const std::vector<std::string>& directories) {
  // The first byte names the directory and the rest the file: ab cd ef gives
  // `.build-id/ab/cdef.debug`. Below two bytes nothing would be left for the file name.
  if (id.size() < 2) return {};
  std::string digits;
  for (uint8_t byte : id) append_hex_byte(digits, byte);
  const std::string name = ".build-id/" + digits.substr(0, 2) + "/" + digits.substr(2) + ".debug";
  std::vector<std::string> candidates;
  for (const std::string& debug : directories) candidates.push_back(joined(debug, name));
  return candidates;
}

std::vector<std::string> dsym_candidates(const std::string& file_path, const std::vector<std::string>& directories) {
  const std::string name = fs::path(file_path).filename().string();
  const std::string inside = name + ".dSYM/Contents/Resources/DWARF/" + name;
  std::vector<std::string> candidates = {joined(absolute_directory(file_path), inside)};
  for (const std::string& debug : directories) candidates.push_back(joined(debug, inside));
  return candidates;
}

std::vector<std::string> dwp_candidates(const std::string& file_path, const std::vector<std::string>& directories) {
  const std::string directory = absolute_directory(file_path);
  const std::string name = fs::path(file_path).filename().string() + ".dwp";
  std::vector<std::string> candidates = {joined(directory, name)};
  for (const std::string& debug : directories) candidates.push_back(joined(joined(debug, directory), name));
  return candidates;
}

std::vector<std::string> dwo_candidates(const std::string& file_path, std::string_view dwo_name,
                                        std::string_view compilation_dir, const std::vector<std::string>& directories) {
  if (dwo_name.empty()) return {};
  if (dwo_name.starts_with('/')) return {fs::path(dwo_name).lexically_normal().string()};
  const std::string directory = absolute_directory(file_path);
  const std::string in_compilation_dir = compilation_dir.starts_with('/') ? std::string(compilation_dir)
                                                                          : joined(directory, compilation_dir);
  std::vector<std::string> candidates;
  // Drops repeats: a `dwo_name` without a directory equals its last part, so the second round
  // would list the same paths again.
  auto add = [&candidates](const std::string& path) {
    std::string normal = fs::path(path).lexically_normal().string();
    if (std::find(candidates.begin(), candidates.end(), normal) == candidates.end()) candidates.push_back(normal);
  };
  const std::string last = fs::path(dwo_name).filename().string();
  // For `/b/app`, compilation directory `/src`, name `obj/x.dwo` and debug directory `/dbg` this
  // gives /src/obj/x.dwo, /b/obj/x.dwo, /dbg/obj/x.dwo, /b/x.dwo, /dbg/x.dwo.
  for (std::string_view name : {dwo_name, std::string_view(last)}) {
    // Comparing pointers tells the first round, as `last` has storage of its own; the shortened
    // name is not tried in the compilation directory.
    if (name.data() == dwo_name.data()) add(joined(in_compilation_dir, name));
    add(joined(directory, name));
    for (const std::string& debug : directories) add(joined(debug, name));
  }
  return candidates;
}

std::string path_from_file_directory(const std::string& path, const std::string& file_path) {
  // The slash ends the prefix at a whole name, so that `/src/app2/x` is not taken to lie in
  // `/src/app`.
  const std::string directory = absolute_directory(file_path) + "/";
  if (!path.starts_with(directory)) return path;
  return "<the file's directory>/" + path.substr(directory.size());
}

std::optional<uint32_t> file_crc32(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  std::vector<uint8_t> piece(CRC_PIECE);
  // zlib's starting value; each piece continues from the checksum of those before, so memory stays
  // at one piece whatever the file's size.
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    const ssize_t count = ::read(fd.get(), piece.data(), piece.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return static_cast<uint32_t>(crc);
    crc = crc32(crc, piece.data(), static_cast<uInt>(count));
  }
}

std::optional<std::vector<uint8_t>> read_file_range(const std::string& path, uint64_t offset, uint64_t size) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat status{};
  if (!fd.valid() || ::fstat(fd.get(), &status) != 0) return std::nullopt;
  const auto file_size = static_cast<uint64_t>(status.st_size);
  // Written as a subtraction because `offset + size` could wrap. In a file of 100 bytes, offset 90
  // with size 20 fails as 20 exceeds 10. It also bounds the allocation below by the file's size.
  if (offset > file_size || size > file_size - offset) return std::nullopt;
  std::vector<uint8_t> bytes(size);
  for (uint64_t done = 0; done < size;) {
    const ssize_t count = ::pread(fd.get(), bytes.data() + done, size - done, static_cast<off_t>(offset + done));
    if (count < 0 && errno == EINTR) continue;
    // A count of 0 means the file shrank after `fstat`; a part is not returned as if it were
    // whole.
    if (count <= 0) return std::nullopt;
    done += static_cast<uint64_t>(count);
  }
  return bytes;
}

DebugFileCheck crc32_check(uint32_t crc) {
  return [crc](const std::string& path) -> std::optional<std::string> {
    const std::optional<uint32_t> actual = file_crc32(path);
    // An empty `actual` equals no number, so an unreadable file goes on to the message; an empty
    // result means the file is accepted.
    if (actual == crc) return std::nullopt;
    return path + ": " + (actual ? "its CRC-32 is " + hex(*actual) + ", not " + hex(crc) : "cannot be read");
  };
}

DebugFileSearch find_debug_file(const std::vector<std::string>& candidates, const DebugFileCheck& check) {
  DebugFileSearch search;
  for (const std::string& candidate : candidates) {
    if (!is_regular_file(candidate)) continue;
    // Without a check the first regular file is accepted.
    std::optional<std::string> mismatch = check ? check(candidate) : std::nullopt;
    if (!mismatch) {
      search.found = candidate;
      return search;
    }
    search.mismatches.push_back(std::move(*mismatch));
  }
  return search;
}

std::string debug_file_text(const DebugFileSearch& search, std::string_view looked) {
  std::string text = "found:      " + (search.found ? *search.found : "no, looked " + std::string(looked)) + "\n";
  for (const std::string& mismatch : search.mismatches) text += "mismatch:   " + mismatch + "\n";
  return text;
}

}  // namespace tessel
