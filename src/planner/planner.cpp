/*
 * Turns the bytes of an object file, universal file or archive into tree nodes, link names or
 * decoded views, by looking up the detected kind in one table of function pointers. Planning runs
 * from plan_bytes or plan_tree through plan_entries to top_level_entries, which calls the planner
 * of the kind's row; the universal and archive planners hand each slice or member back to the same
 * table through callbacks. An UnsupportedItems goes down by reference with the planners and is
 * turned into text once they have returned. Problems met while planning become error entries,
 * whereas link names and decoding pass over what cannot be read.
 */
#include "planner/planner.hpp"

#include <iterator>
#include <memory>
#include <vector>

#include "archive/tree/archive_tree.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "elf/read/link_names.hpp"
#include "elf/tree/debug_input.hpp"
#include "elf/tree/elf_tree.hpp"
#include "elf/tree/provenance_records.hpp"
#include "macho/read/fat_view.hpp"
#include "macho/read/link_names.hpp"
#include "macho/tree/debug_input.hpp"
#include "macho/tree/fat_tree.hpp"
#include "macho/tree/macho_tree.hpp"
#include "macho/text/header_text.hpp"
#include "macho/tree/provenance_records.hpp"
#include "planner/link_index.hpp"
#include "provenance/provenance_names.hpp"

namespace tessel {
namespace {

// The top-level entries of a file of one kind, or the error that kept its bytes from
// being read as that kind.
using EntriesPlanner = Result<std::vector<Node>> (*)(Bytes data, FileKind kind, UnsupportedItems& unsupported,
                                                     const PlanOptions& options);
using LinkNamer = void (*)(Bytes data, FileKind kind, LinkNames& names);
// Visits the file decoded, or each thin slice of it.
using Decoder = void (*)(const std::string& path, Bytes data, FileKind kind, const DecodedFileVisitor& visit);

// What this tool does with one kind of file it recognises.
struct ObjectFormat {
  // Read only by the compile-time check of the row order; lookups index the table and do not
  // compare it.
  FileKind kind;
  // The kind as a refusal names it.
  std::string_view name;
  // The format a file of this kind is reported as where it is not planned; empty for
  // kinds that are not an object format of their own.
  std::string_view family;
  // Whether mountable_kind accepts the kind. It is true exactly in the rows that have `entries`,
  // and the two must stay in step: a mounted kind without a planner would yield nothing but an
  // error entry.
  bool mounted;
  // Null for kinds that are recognised but not planned.
  EntriesPlanner entries;
  // Null for kinds whose names are not indexed.
  LinkNamer link_names;
  // Null for kinds without whole-file views.
  Decoder decode;
};

Result<std::vector<Node>> elf_entries(Bytes data, FileKind kind, UnsupportedItems& unsupported,
                                      const PlanOptions& options) {
  // Elf32 and Elf64 share this planner, so the detected kind has to be passed on as the flag that
  // tells the two apart.
  Result<ElfView> elf = parse_elf(data, kind == FileKind::Elf64);
  if (!elf.ok()) return elf.error();
  // Shared ownership lets nodes that produce their text later keep the view after this function
  // has returned.
  return build_elf_tree(std::make_shared<const ElfView>(std::move(elf).value()), unsupported, options);
}

Result<std::vector<Node>> macho_entries(Bytes data, FileKind kind, UnsupportedItems& unsupported,
                                        const PlanOptions& options) {
  Result<MachoView> macho = parse_macho(data, kind == FileKind::MachO64);
  if (!macho.ok()) return macho.error();
  return build_macho_tree(std::make_shared<const MachoView>(std::move(macho).value()), unsupported, options);
}

// Declared ahead because the definition looks kinds up in the table, and the table names
// fat_entries, which calls it.
std::vector<Node> slice_entries(Bytes slice, UnsupportedItems& unsupported, const PlanOptions& options);

Result<std::vector<Node>> fat_entries(Bytes data, FileKind, UnsupportedItems& unsupported, const PlanOptions& options) {
  // The options are captured by value, so the callback does not depend on how long the caller's
  // reference lives.
  return build_fat_tree(data, unsupported, [options](Bytes slice, UnsupportedItems& items) {
    return slice_entries(slice, items, options);
  });
}

// Declared ahead for the same reason, with archive_entries as the caller. The descent is bounded:
// at its deepest it goes from an archive to a universal member to a thin slice.
std::vector<Node> member_entries(Bytes member, UnsupportedItems& unsupported, const PlanOptions& options);

Result<std::vector<Node>> archive_entries(Bytes data, FileKind, UnsupportedItems& unsupported,
                                          const PlanOptions& options) {
  // Shared because the walk given to index_directory runs when an index file is produced, after
  // this function has returned; its captured pointer keeps the parsed members alive until then.
  auto archive = std::make_shared<const ParsedArchive>(parse_archive(data));
  std::vector<Node> entries =
      build_archive_tree(*archive, unsupported, [options](Bytes member, UnsupportedItems& items) {
        return member_entries(member, items, options);
      });
  entries.push_back(index_directory([archive](const ObjectVisitor& visit) {
    for (const ArchiveMember& member : archive->members) {
      // The path is the bare member name, since this index belongs to the archive itself;
      // visit_objects would give "path(member)". Members without bytes are left out.
      if (!member.data.empty()) visit(member.name, member.data);
    }
  }));
  return entries;
}

// Adds the names of the file proper, then those of its provenance records. A file that does not
// parse adds nothing and reports nothing.
void elf_link_names(Bytes data, FileKind kind, LinkNames& names) {
  Result<ElfView> elf = parse_elf(data, kind == FileKind::Elf64);
  if (!elf.ok()) return;
  add_elf_link_names(*elf, names);
  // Held in a local because the next call decodes the records through a raw pointer to it.
  const std::shared_ptr<const DwarfFiles> debug = DwarfFiles::make(elf_debug_input(*elf));
  add_provenance_names(elf_provenance_records(*elf, debug.get()), names);
}

// Also runs for each thin slice of a universal file, by way of slice_link_names, with the same
// `names`. Two slices that tell of the same producer therefore add it twice.
void macho_link_names(Bytes data, FileKind kind, LinkNames& names) {
  Result<MachoView> macho = parse_macho(data, kind == FileKind::MachO64);
  if (!macho.ok()) return;
  add_macho_link_names(*macho, names);
  const std::shared_ptr<const DwarfFiles> debug = DwarfFiles::make(macho_debug_input(*macho));
  add_provenance_names(macho_provenance_records(*macho, debug.get()), names);
}

void slice_link_names(Bytes slice, LinkNames& names);

// Calls `visit` with the index, architecture and bytes of each slice inside the file,
// up to the first architecture entry that cannot be read.
template <typename Visit>
void for_each_fat_slice(Bytes data, Visit visit) {
  std::optional<FatHeader> header = read_fat_header(data);
  if (!header) return;
  // The count is what the file claims; the return at the first unreadable entry stops the loop
  // when it claims more than there are.
  for (uint64_t i = 0; i < header->nfat_arch; ++i) {
    std::optional<FatArch> arch = read_fat_arch(data, *header, i);
    if (!arch) return;
    std::optional<Bytes> slice = fat_slice(data, *arch);
    // An entry whose slice cannot be taken is skipped without ending the loop, and the index
    // remains the entry's position: if only the second of three fails, `visit` gets 0 and 2.
    if (slice) visit(i, *arch, *slice);
  }
}

void fat_link_names(Bytes data, FileKind, LinkNames& names) {
  for_each_fat_slice(data, [&](uint64_t, const FatArch&, Bytes slice) { slice_link_names(slice, names); });
}

void elf_decoded(const std::string& path, Bytes data, FileKind kind, const DecodedFileVisitor& visit) {
  Result<ElfView> elf = parse_elf(data, kind == FileKind::Elf64);
  // The visitor gets a pointer to a local view, which is gone once this function returns, so it
  // must not keep it.
  if (elf.ok()) visit(path, &*elf);
}

void macho_decoded(const std::string& path, Bytes data, FileKind kind, const DecodedFileVisitor& visit) {
  Result<MachoView> macho = parse_macho(data, kind == FileKind::MachO64);
  if (macho.ok()) visit(path, &*macho);
}

// Each thin slice as "path[slice]", the slice named as its directory in the tree.
void fat_decoded(const std::string& path, Bytes data, FileKind, const DecodedFileVisitor& visit) {
  for_each_fat_slice(data, [&](uint64_t i, const FatArch& arch, Bytes slice) {
    Result<FileKind> kind = detect_kind(slice);
    // Skips other kinds silently, which also keeps a universal file inside a universal file from
    // being descended into.
    if (!kind.ok() || (*kind != FileKind::MachO32 && *kind != FileKind::MachO64)) return;
    macho_decoded(path + "[" + fat_slice_name(i, arch.cputype, arch.cpusubtype) + "]", slice, *kind, visit);
  });
}

// In the order of FileKind, so that a kind is its row's index.
constexpr ObjectFormat FORMATS[] = {
    {FileKind::Elf32, "Elf32", "Elf", true, elf_entries, elf_link_names, elf_decoded},
    {FileKind::Elf64, "Elf64", "Elf", true, elf_entries, elf_link_names, elf_decoded},
    {FileKind::MachO32, "MachO32", "", true, macho_entries, macho_link_names, macho_decoded},
    {FileKind::MachO64, "MachO64", "", true, macho_entries, macho_link_names, macho_decoded},
    {FileKind::MachOFat32, "MachOFat32", "", true, fat_entries, fat_link_names, fat_decoded},
    {FileKind::MachOFat64, "MachOFat64", "", true, fat_entries, fat_link_names, fat_decoded},
    {FileKind::Archive, "Archive", "", true, archive_entries, nullptr, nullptr},
    {FileKind::Coff, "Coff", "Coff", false, nullptr, nullptr, nullptr},
    {FileKind::CoffBig, "CoffBig", "Coff", false, nullptr, nullptr, nullptr},
    {FileKind::CoffImport, "CoffImport", "", false, nullptr, nullptr, nullptr},
    {FileKind::DyldCache, "DyldCache", "", false, nullptr, nullptr, nullptr},
    {FileKind::Pe32, "Pe32", "Pe", false, nullptr, nullptr, nullptr},
    {FileKind::Pe64, "Pe64", "Pe", false, nullptr, nullptr, nullptr},
    {FileKind::Xcoff32, "Xcoff32", "Xcoff", false, nullptr, nullptr, nullptr},
    {FileKind::Xcoff64, "Xcoff64", "Xcoff", false, nullptr, nullptr, nullptr},
};

// Proves what format_of relies on. The loop alone would still pass if the last row were dropped,
// and format_of(FileKind::Xcoff64) would then read past the array; the count rules that out.
// Xcoff64 is row 14, so 15 rows are required. A kind added after it has to take its place in this
// comparison.
constexpr bool every_kind_is_its_row() {
  for (size_t i = 0; i < std::size(FORMATS); ++i) {
    if (static_cast<size_t>(FORMATS[i].kind) != i) return false;
  }
  return std::size(FORMATS) == static_cast<size_t>(FileKind::Xcoff64) + 1;
}
static_assert(every_kind_is_its_row());

// Indexes without a bounds check; the assertion above is what makes this right for the kinds up to
// Xcoff64.
const ObjectFormat& format_of(FileKind kind) { return FORMATS[static_cast<size_t>(kind)]; }

constexpr std::string_view UNSUPPORTED_FILE_FORMAT = "Unsupported file format";

// A kind without a planner and a planner that fails both become an error entry, so callers have no
// error to handle.
std::vector<Node> top_level_entries(Bytes data, FileKind kind, UnsupportedItems& unsupported,
                                    const PlanOptions& options) {
  const ObjectFormat& format = format_of(kind);
  if (format.entries == nullptr) {
    // The family picks the wording: Coff and CoffBig both give "Unsupported format: Coff", while
    // DyldCache, whose family is empty, gives the general message.
    if (format.family.empty()) return error_entry("gimli error: " + std::string(UNSUPPORTED_FILE_FORMAT));
    return error_entry("Unsupported format: " + std::string(format.family));
  }
  Result<std::vector<Node>> entries = format.entries(data, kind, unsupported, options);
  if (!entries.ok()) return error_entry("gimli error: " + entries.error().message);
  return std::move(entries).value();
}

// A member of an archive is planned as the file it would be on its own; an archive
// inside an archive is not opened.
std::vector<Node> member_entries(Bytes member, UnsupportedItems& unsupported, const PlanOptions& options) {
  // Uses mountable_kind rather than detect_kind, so a member that is recognised but not mounted,
  // such as a Pe64, is refused here and does not reach top_level_entries.
  Result<FileKind> kind = mountable_kind(member);
  if (!kind.ok()) return error_entry("Not an object file: " + kind.error().message);
  // Archives are a mounted kind and pass the check above; without this line they would be opened
  // through archive_entries, level after level.
  if (*kind == FileKind::Archive) return error_entry("Not an object file: an archive inside an archive");
  // A member has no path of its own to find a separate debug file by.
  PlanOptions member_options = options;
  member_options.file_path.clear();
  return top_level_entries(member, *kind, unsupported, member_options);
}

// A slice of a universal file is a thin Mach-O file; any other kind is named, not read.
std::vector<Node> slice_entries(Bytes slice, UnsupportedItems& unsupported, const PlanOptions& options) {
  Result<FileKind> kind = detect_kind(slice);
  if (!kind.ok()) return error_entry("fat error: " + kind.error().message);
  const ObjectFormat& format = format_of(*kind);
  // The test is on the kind, not on `entries`, because other kinds have planners too. An Elf64
  // slice ends as "Unsupported fat arch format: Elf"; an archive or a nested universal file has no
  // family and ends as "fat error: Unsupported file format".
  if (*kind == FileKind::MachO32 || *kind == FileKind::MachO64) {
    Result<std::vector<Node>> entries = format.entries(slice, *kind, unsupported, options);
    if (!entries.ok()) return error_entry("fat error: " + entries.error().message);
    return std::move(entries).value();
  }
  if (format.family.empty()) return error_entry("fat error: " + std::string(UNSUPPORTED_FILE_FORMAT));
  return error_entry("Unsupported fat arch format: " + std::string(format.family));
}

// A universal file inside a universal file is not opened.
void slice_link_names(Bytes slice, LinkNames& names) {
  Result<FileKind> kind = detect_kind(slice);
  // Without the test for universal kinds, this function and fat_link_names would call each other
  // once per level of nesting. It lets through more than slice_entries does: an ELF slice still
  // adds its names, while an archive adds none because its row has no namer.
  if (!kind.ok() || *kind == FileKind::MachOFat32 || *kind == FileKind::MachOFat64) return;
  const ObjectFormat& format = format_of(*kind);
  if (format.link_names != nullptr) format.link_names(slice, *kind, names);
}

}  // namespace

Result<FileKind> mountable_kind(Bytes data) {
  Result<FileKind> kind = detect_kind(data);
  if (!kind.ok()) return kind;
  const ObjectFormat& format = format_of(*kind);
  // The refusal uses the exact kind and not its family, so a CoffBig file is refused as "CoffBig".
  if (!format.mounted) {
    return failure(std::string(format.name) + " files are unsupported yet");
  }
  return kind;
}

Node plan_bytes(Bytes data, const std::string& name, const PlanOptions& options) {
  Result<FileKind> kind = detect_kind(data);
  // Unknown bytes still give a directory called `name`, so the caller has a root in either case.
  if (!kind.ok()) return dir_node(name, error_entry("gimli error: " + kind.error().message));
  return plan_tree(data, *kind, name, options);
}

Node plan_tree(Bytes data, FileKind kind, const std::string& name, const PlanOptions& options) {
  return dir_node(name, plan_entries(data, kind, options));
}

std::vector<Node> plan_entries(Bytes data, FileKind kind, const PlanOptions& options) {
  UnsupportedItems unsupported;
  std::vector<Node> entries = top_level_entries(data, kind, unsupported, options);
  if (!unsupported.empty()) {
    // Must come after top_level_entries, which fills the list. The text is made at once, so the
    // list need not outlive this call.
    entries.push_back(file_node("unsupported_items", unsupported_items_text(unsupported)));
  }
  return entries;
}

std::string_view file_kind_name(FileKind kind) { return format_of(kind).name; }

// Unknown bytes, kinds without a namer and files that do not parse all give an empty result, which
// a caller cannot tell from a file without names.
LinkNames link_names(Bytes data) {
  LinkNames names;
  Result<FileKind> kind = detect_kind(data);
  if (!kind.ok()) return names;
  const ObjectFormat& format = format_of(*kind);
  if (format.link_names != nullptr) format.link_names(data, *kind, names);
  return names;
}

void visit_decoded_files(const std::string& path, Bytes data, const DecodedFileVisitor& visit) {
  Result<FileKind> kind = detect_kind(data);
  if (!kind.ok()) return;
  const ObjectFormat& format = format_of(*kind);
  if (format.decode != nullptr) format.decode(path, data, *kind, visit);
}

// Line feeds go between items and not after the last, whose line is ended by the one that opens
// the closing request. Items "a" and "b" give five lines: the heading, a, b, the request and the
// tracker.
std::string unsupported_items_text(const UnsupportedItems& unsupported) {
  std::string text = "The following features are unsupported yet:\n";
  bool first = true;
  for (const std::string& item : unsupported.items()) {
    if (!first) text.push_back('\n');
    text.append(item);
    first = false;
  }
  text.append("\nPlease, open a new issue if any of the features above have high importance for you\n");
  text.append(ISSUE_TRACKER_URL);
  text.push_back('\n');
  return text;
}

std::string mounted_line(const std::string& input, const std::string& output) {
  return "Mounted '" + input + "' at '" + output + "'\n";
}

std::string cannot_mount_line(const std::string& input, const std::string& reason) {
  return "Cannot mount '" + input + "': " + reason + "\n";
}

}  // namespace tessel
