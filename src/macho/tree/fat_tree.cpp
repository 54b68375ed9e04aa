/*
 * Lists a universal file as a header directory followed by a directory per architecture record,
 * handing the bytes of each slice that lies inside the file to the caller's planner. Failures are
 * contained: an unreadable header gives a lone error entry, an unreadable record ends the list,
 * and a bad slice affects only its own directory.
 */
#include "macho/tree/fat_tree.hpp"

#include "base/text.hpp"
#include "macho/read/fat_view.hpp"
#include "macho/text/header_text.hpp"

namespace tessel {

namespace {

Node header_entry(const FatHeader& header) {
  std::vector<Node> files;
  files.push_back(file_node("header.raw", fat_header_text(header.magic, header.nfat_arch, false)));
  files.push_back(file_node("header.human_readable", fat_header_text(header.magic, header.nfat_arch, true)));
  return dir_node("00 Header (mach-o, fat)", std::move(files));
}

}  // namespace

std::vector<Node> build_fat_tree(Bytes data, UnsupportedItems& unsupported, const SlicePlanner& plan_slice) {
  auto header = read_fat_header(data);
  if (!header) return error_entry("fat error: universal header is outside the file");
  std::vector<Node> entries;
  entries.push_back(header_entry(*header));
  // The count comes from the file and may be far too large; stopping at the first record outside
  // the data bounds the loop by the file's real size.
  for (uint32_t index = 0; index < header->nfat_arch; ++index) {
    auto arch = read_fat_arch(data, *header, index);
    if (!arch) {
      // Every later record lies further out, so one entry stands for all of them.
      entries.push_back(dir_node("0" + dec(index) + " unreadable",
                                 error_entry("fat error: architecture record is outside the file")));
      break;
    }
    std::optional<Bytes> slice = fat_slice(data, *arch);
    entries.push_back(dir_node(fat_slice_name(index, arch->cputype, arch->cpusubtype),
                               slice ? plan_slice(*slice, unsupported)
                                     : error_entry("fat error: architecture slice is outside the file")));
  }
  return entries;
}

}  // namespace tessel
