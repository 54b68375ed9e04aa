/*
 * Adds a `debug_file` text that tells where the separate debug file of an ELF file was looked for
 * and what was found. The section's name or type decides which of two keys is used: the file name
 * and CRC of a debug link, or the bytes of a build ID. The key is parsed while planning, and the
 * file system is searched when the text is written.
 */
#include "elf/tree/debug_file_entries.hpp"

#include "base/text.hpp"
#include "debugfile/debug_file.hpp"
#include "elf/read/constants.hpp"
#include "elf/read/debug_links.hpp"

namespace tessel {
namespace {

// With directories `/a` and `/b` and inside `/.build-id`, gives "under /a/.build-id,
// /b/.build-id".
std::string under(const std::vector<std::string>& directories, std::string_view inside) {
  std::vector<std::string> places;
  for (const std::string& directory : directories) places.push_back(directory + std::string(inside));
  return "under " + join(places, ", ");
}

Node debuglink_file(const PlanOptions& options, const ElfDebugLink& link) {
  const std::string name = utf8_prefix(link.name);
  const uint32_t crc = link.crc;
  // The name, CRC and options are captured by value, since this runs after the arguments are gone.
  return lazy_file("debug_file", {}, [name, crc, options](Sink& sink) -> Result<> {
    const std::vector<std::string> directories = debug_directories(options.debug_directories);
    const DebugFileSearch search =
        find_debug_file(debuglink_candidates(options.file_path, name, directories), crc32_check(crc));
    sink.out() += "debug link: " + name + "\ncrc:        " + hex(crc) + "\n";
    sink.out() += debug_file_text(search, "beside the file, in its .debug directory and " +
                                              under(directories, "/<the file's directory>"));
    return {};
  });
}

Node build_id_file(const PlanOptions& options, Bytes id) {
  std::string digits;
  for (uint8_t byte : id) append_hex_byte(digits, byte);
  // A copy of its own, so the search does not depend on the section's bytes staying in place.
  const std::vector<uint8_t> bytes(id.begin(), id.end());
  return lazy_file("debug_file", {}, [digits, bytes, options](Sink& sink) -> Result<> {
    const std::vector<std::string> directories = debug_directories(options.debug_directories);
    const DebugFileSearch search = find_debug_file(build_id_candidates(bytes, directories));
    sink.out() += "build ID:   " + digits + "\n";
    sink.out() += debug_file_text(search, under(directories, "/.build-id"));
    return {};
  });
}

}  // namespace

void add_debug_file_entry(const PlanOptions& options, const ElfView& elf, const ElfSectionHeader& section,
                          std::string_view name, std::optional<Bytes> bytes, std::vector<Node>& children) {
  if (options.file_path.empty() || !bytes) return;
  const ByteReader reader(*bytes, elf.file.big_endian());
  if (name == DEBUGLINK_SECTION_NAME) {
    Result<ElfDebugLink> link = parse_debuglink(reader);
    if (!link.ok()) {
      for (Node& entry : error_entry(link.error().message)) children.push_back(std::move(entry));
      return;
    }
    children.push_back(debuglink_file(options, *link));
  } else if (section.type == SHT_NOTE) {
    std::optional<Bytes> id = build_id_note(reader, section.addralign);
    // A build ID's first byte names a directory and the rest the file in it: ab 12 34 becomes
    // `.build-id/ab/1234.debug`. With fewer than two bytes there is no file name left.
    if (id && id->size() >= 2) children.push_back(build_id_file(options, *id));
  }
}

}  // namespace tessel
