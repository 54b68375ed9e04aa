/*
 * Lays out a universal Mach-O file as a header directory followed by one directory per
 * architecture slice. Each slice is cut out of the file, parsed as an object of its own and, if it
 * is Mach-O, handed to build_macho_tree. A failure becomes an error entry at the place where it
 * occurred, so one bad slice does not hide the others.
 */
#include "macho/fat_tree.hpp"

#include <memory>

#include "base/text.hpp"
#include "macho/macho_tree.hpp"
#include "macho_render/header_text.hpp"
#include "reader/fat_view.hpp"
#include "reader/object_reader.hpp"

namespace tessel {

namespace {

Node header_entry(const FatHeader& header) {
  std::vector<Node> files;
  files.push_back(file_node("header.raw", fat_header_text(header.magic, header.nfat_arch, false)));
  files.push_back(file_node("header.human_readable", fat_header_text(header.magic, header.nfat_arch, true)));
  return dir_node("00 Header (mach-o, fat)", std::move(files));
}

std::vector<Node> parsed_slice_entries(ParsedObject& parsed, UnsupportedItems& unsupported,
                                       const PlanOptions& options) {
  if (auto* macho = std::get_if<MachoView>(&parsed)) {
    // The view is moved into shared ownership, which leaves `parsed` unusable for the caller
    // afterwards.
    return build_macho_tree(std::make_shared<const MachoView>(std::move(*macho)), unsupported, options);
  }
  if (std::holds_alternative<ElfView>(parsed)) return error_entry("Unsupported fat arch format: Elf");
  // A universal file is not a slice of another one.
  if (std::holds_alternative<FatFile>(parsed)) return error_entry("fat error: Unsupported file format");
  // std::get throws for a different alternative, so a new kind of ParsedObject needs its own
  // branch above.
  return error_entry("Unsupported fat arch format: " + std::get<OtherFormat>(parsed).name);
}

std::vector<Node> slice_entries(Bytes data, const FatArch& arch, UnsupportedItems& unsupported,
                                const PlanOptions& options) {
  auto slice = fat_slice(data, arch);
  if (!slice) return error_entry("fat error: architecture slice is outside the file");
  Result<ParsedObject> parsed = parse_object(*slice);
  if (!parsed.ok()) return error_entry("fat error: " + parsed.error().message);
  return parsed_slice_entries(*parsed, unsupported, options);
}

}  // namespace

std::vector<Node> build_fat_tree(Bytes data, UnsupportedItems& unsupported, const PlanOptions& options) {
  auto header = read_fat_header(data);
  if (!header) return error_entry("fat error: universal header is outside the file");
  std::vector<Node> entries;
  entries.push_back(header_entry(*header));
  // The count comes from the file and may be far too large. If it claims 1000 records but the one
  // at index 2 is outside, the result is two slices and "02 unreadable", and the loop stops.
  for (uint32_t index = 0; index < header->nfat_arch; ++index) {
    auto arch = read_fat_arch(data, index);
    if (!arch) {
      // Every later record lies further out, so one entry stands for all of them.
      entries.push_back(dir_node("0" + dec(index) + " unreadable",
                                 error_entry("fat error: architecture record is outside the file")));
      break;
    }
    entries.push_back(
        dir_node(fat_slice_name(index, arch->cputype, arch->cpusubtype), slice_entries(data, *arch, unsupported, options)));
  }
  return entries;
}

}  // namespace tessel
