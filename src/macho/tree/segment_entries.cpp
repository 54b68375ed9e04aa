/*
 * Builds the directories of the segments, where detailed load command entries stand beside the
 * sections with their headers, data, listings and relocations. Segments and sections are grouped
 * by segment name, and a command goes where the file offset of its data falls; data that no
 * segment holds goes to a pseudo-segment at the end. SegmentEntries does this in one build call:
 * it numbers the names, places the commands, then creates the children. Larger texts are produced
 * later by callbacks that own or share what they need, because the builder is gone by then.
 */
#include "macho/tree/segment_entries.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "base/text.hpp"
#include "dwarf/tree/debug_files.hpp"
#include "entries/entries.hpp"
#include "macho/tree/load_command_entries.hpp"
#include "macho/tree/macho_tree.hpp"
#include "macho/tree/listing_targets.hpp"
#include "macho/tree/relocation_entries.hpp"
#include "macho/tree/symbol_table_entries.hpp"
#include "macho/tree/unwind_entries.hpp"
#include "macho/text/header_text.hpp"
#include "macho/text/section_text.hpp"
#include "macho/text/objc_text.hpp"
#include "macho/text/unwind_info_text.hpp"
#include "macho/read/constants.hpp"
#include "macho/read/objc_image_info.hpp"
#include "macho/read/unwind_info.hpp"

namespace tessel {

namespace {

constexpr char SECTION_OUTSIDE_ERROR[] = "Cannot read section data: Section data is outside the file";
constexpr char NO_DYSYMTAB_ERROR[] = "Cannot get dysymtab";
constexpr char DYSYMTAB_SIZE_ERROR[] = "Cannot get dysymtab: Invalid Mach-O command size";
constexpr char STRIDE_ERROR[] = "Symbol stub size is 0";
constexpr char INDIRECT_INDEX_ERROR[] = "Indirect symbol index is outside the indirect symbol table";

// Sections of these types have a run of entries in the indirect symbol table, starting at index
// reserved1, which add_indirect_pointers lists.
bool is_pointer_section(uint32_t type) {
  return type == S_NON_LAZY_SYMBOL_POINTERS || type == S_LAZY_SYMBOL_POINTERS || type == S_SYMBOL_STUBS ||
         type == S_LAZY_DYLIB_SYMBOL_POINTERS || type == S_THREAD_LOCAL_VARIABLE_POINTERS;
}

// Both names have to fit, so an `__objc_imageinfo` section in a segment other than these three is
// not decoded as image info.
bool is_image_info(const std::string& segname, const std::string& sectname) {
  if (sectname == "__objc_imageinfo") {
    return segname == "__DATA" || segname == "__DATA_CONST" || segname == "__DATA_DIRTY";
  }
  return sectname == "__image_info" && segname == "__OBJC2";
}

// The smallest non-zero offset of the tables LC_DYSYMTAB points at.
std::optional<uint64_t> dysymtab_data_offset(const DysymtabCommand& dysymtab) {
  // An offset of 0 counts as no table. With extreloff 0x3000, indirectsymoff 0x2000 and the rest 0
  // the result is 0x2000; with six zeros it is nothing, which place_commands treats as a case of
  // its own.
  std::optional<uint64_t> smallest;
  for (uint32_t offset : {dysymtab.tocoff, dysymtab.modtaboff, dysymtab.extrefsymoff, dysymtab.indirectsymoff,
                          dysymtab.extreloff, dysymtab.locreloff}) {
    if (offset != 0 && (!smallest || offset < *smallest)) smallest = offset;
  }
  return smallest;
}

// The file offset at which a command's data lies; nothing for commands without data.
struct DataOffset {
  std::optional<uint64_t> operator()(const LinkeditDataCommand& data) const { return data.dataoff; }
  std::optional<uint64_t> operator()(const MachoSegment& segment) const { return segment.fileoff; }
  std::optional<uint64_t> operator()(const SymtabCommand& symtab) const { return symtab.symoff; }
  std::optional<uint64_t> operator()(const EncryptionInfoCommand& encryption) const { return encryption.cryptoff; }
  std::optional<uint64_t> operator()(const DysymtabCommand& dysymtab) const { return dysymtab_data_offset(dysymtab); }
  std::optional<uint64_t> operator()(const NoteCommand& note) const { return note.offset; }
  std::optional<uint64_t> operator()(const SymsegCommand& symseg) const { return symseg.offset; }
  std::optional<uint64_t> operator()(const TwolevelHintsCommand& hints) const { return hints.offset; }
  // Catches the record types without an overload above, since an exact non-template match is
  // preferred. A new command type that has data needs its own overload, or it compiles and is
  // silently left out of the segments.
  template <typename Other>
  std::optional<uint64_t> operator()(const Other&) const {
    return std::nullopt;
  }
};

std::optional<uint64_t> data_offset(const LoadCommandRef& command) { return std::visit(DataOffset{}, command.record); }

// For each command (by position), the segments (by position, ascending) whose file
// range [fileoff, fileoff + filesize) holds its data offset. One sweep over the
// offsets in ascending order keeps the work proportional to the matches found.
std::vector<std::vector<size_t>> containing_segments(const std::vector<std::optional<uint64_t>>& offsets,
                                                     const std::vector<MachoSegment>& segments) {
  struct Range {
    uint64_t start;
    uint64_t end;
    size_t segment;
  };
  std::vector<Range> ranges;
  for (size_t s = 0; s < segments.size(); ++s) {
    const uint64_t end = segments[s].fileoff + segments[s].filesize;  // wraps like the 64-bit field sum
    // Drops empty ranges and those whose end wrapped past 64 bits, because a wrapped end is
    // smaller than its start. Neither kind can hold an offset.
    if (segments[s].fileoff < end) ranges.push_back({segments[s].fileoff, end, s});
  }
  std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });

  std::vector<size_t> by_offset;
  for (size_t c = 0; c < offsets.size(); ++c) {
    if (offsets[c]) by_offset.push_back(c);
  }
  // by_offset holds positions of commands that have an offset, so both dereferences are valid.
  std::stable_sort(by_offset.begin(), by_offset.end(),
                   [&](size_t a, size_t b) { return *offsets[a] < *offsets[b]; });

  std::vector<std::vector<size_t>> found(offsets.size());
  std::set<std::pair<uint64_t, size_t>> open;  // (end, segment) of ranges that start at or before the offset
  size_t next = 0;
  for (size_t c : by_offset) {
    const uint64_t offset = *offsets[c];
    // Ranges are opened up to the offset first and expired ones are then closed. With A = [0,
    // 0x4000) and B = [0x4000, 0x6000), offset 0x4000 opens B and removes A, as the end is
    // exclusive. A removed range cannot be needed again, because the offsets ascend.
    for (; next < ranges.size() && ranges[next].start <= offset; ++next) {
      open.insert({ranges[next].end, ranges[next].segment});
    }
    while (!open.empty() && open.begin()->first <= offset) open.erase(open.begin());
    for (const auto& [end, segment] : open) found[c].push_back(segment);
    // `open` is ordered by range end, so the matches have to be sorted back into segment order.
    std::sort(found[c].begin(), found[c].end());
  }
  return found;
}

// The name of the pseudo-segment that holds the detailed entries of the commands
// whose data no segment holds: the symbol tables of object files, whose one segment
// covers the sections only.
constexpr char OUTSIDE_SEGMENTS_NAME[] = "(outside segments)";

// The symbol table offset of the first LC_SYMTAB.
std::optional<uint64_t> symbol_table_offset(const std::vector<LoadCommandRef>& commands) {
  for (const LoadCommandRef& command : commands) {
    if (const auto* symtab = std::get_if<SymtabCommand>(&command.record)) return symtab->symoff;
  }
  return std::nullopt;
}

// The two flag bits are tested before the entry is used as a symbol index, since a flagged entry
// names no symbol. An unflagged entry whose name cannot be found yields an empty string, so its
// row ends after the index.
std::string indirect_symbol_name(uint32_t entry, const MachoSymbols& symbols) {
  const bool local = (entry & INDIRECT_SYMBOL_LOCAL) != 0;
  const bool absolute = (entry & INDIRECT_SYMBOL_ABS) != 0;
  if (local && absolute) return "LOCAL ABSOLUTE";
  if (absolute) return "ABSOLUTE";
  if (local) return "LOCAL";
  return symbol_name(symbols, entry).value_or("");
}

// Which entries a pointer or stub section lists: `count` of them from `first`, one per
// `stride` bytes of the section starting at file offset `address`.
struct PointerRun {
  uint64_t address;
  uint64_t stride;
  uint64_t first;
  uint64_t count;
};

// Refuses a run that cannot be listed, with the fault the lines would meet first.
Result<> check_pointer_run(const PointerRun& run, const IndirectSymbolTable& table, const MachoSymbols& symbols) {
  if (std::optional<uint32_t> faulty = table.first_faulty_entry(run.first, run.first + run.count)) {
    return format_error(std::string(indirect_entry_fault_text(symbols.indirect_entry_fault(*faulty))));
  }
  // With first 6, count 4 and a table of 8 entries, 10 > 8 refuses the run. An empty run passes
  // whatever its first index is, so a section of size 0 gives a list with no rows.
  if (run.count != 0 && run.first + run.count > table.count()) return format_error(INDIRECT_INDEX_ERROR);
  return {};
}

Node indirect_pointers_file(const PointerRun& run, std::shared_ptr<const IndirectSymbolTable> table,
                            std::shared_ptr<const MachoSymbols> symbols) {
  // The callback shares ownership of the table and the symbols and copies the run, so it does not
  // depend on the SegmentEntries object that created it.
  return lazy_file("indirect_pointers", {}, [run, table, symbols](Sink& sink) -> Result<> {
    std::string& out = sink.out();
    out.append(run.count == 1 ? "Indirect symbols (1 entry)" : "Indirect symbols (" + dec(run.count) + " entries)");
    out.append("\n").append(pad_right("address", 18)).append(" index name");
    const std::span<const uint32_t> entries = table->entries(run.first, run.count);
    for (uint64_t i = 0; i < entries.size(); ++i) {
      const uint32_t entry = entries[i];
      out.append("\n0x");
      // The address column holds file offsets, not virtual addresses: for a section at offset
      // 0x8000 with stride 8, the third row shows 0x8010.
      append_hex_digits(out, run.address + i * run.stride, 16);
      out.append(" ").append(pad_left(dec(entry), 5)).append(" ").append(indirect_symbol_name(entry, *symbols));
      sink.checkpoint();
    }
    return {};
  });
}

Node info_plist_file(Bytes bytes) {
  return lazy_file("Info.plist", bytes, [bytes](Sink& sink) -> Result<> {
    const std::string_view text = as_text(bytes);
    // The text stops at the length utf8_valid_length returns, so it can be shorter than the
    // section; data.hex still shows all the bytes.
    sink.out().append(text.substr(0, utf8_valid_length(text)));
    return {};
  });
}

// A decoded compact unwind table, or the message its decoding stopped with.
using DecodedUnwindInfo = Result<std::shared_ptr<const UnwindInfo>>;

// The file's listing notes with the relocation lines of the section, read when the
// listing is produced.
std::shared_ptr<const ListingNotes> section_notes(const DisasmContext& disasm, const MachoSection& section,
                                                  const MachoSymbols& symbols) {
  // Without relocations of its own the section shares the file's notes, which may be null when the
  // listing is not annotated. Past this line `annotated` is true, and build_macho_tree has then
  // set the notes.
  if (!disasm.annotated || section.nreloc == 0) return disasm.notes;
  // The file's notes are const and shared by the other sections, so the section's lines go into a
  // copy.
  auto notes = std::make_shared<ListingNotes>(*disasm.notes);
  std::vector<RelocationNote> own = section_relocation_notes(section, symbols);
  notes->relocations.insert(notes->relocations.end(), own.begin(), own.end());
  // The two lists are merged by address. The stable sort keeps the file's lines before the
  // section's own where the addresses are equal.
  std::stable_sort(notes->relocations.begin(), notes->relocations.end(),
                   [](const RelocationNote& a, const RelocationNote& b) { return a.address < b.address; });
  return notes;
}

// Holds the state of a single build call: the numbering of segment names and the cache of decoded
// unwind tables. The names accumulate in members that are not reset, so an object is meant for one
// call of build.
class SegmentEntries {
 public:
  SegmentEntries(const std::vector<MachoSegment>& segments, const std::vector<MachoSection>& sections,
                 const MachoContext& macho, const std::shared_ptr<const DisasmContext>& disasm)
      : segments_(segments), sections_(sections), macho_(macho), disasm_(disasm) {}

  std::vector<Node> build(const std::vector<LoadCommandRef>& commands) {
    // The segments are numbered before the sections, so directories follow segment order. Segments
    // __TEXT, __DATA, __TEXT give names_ {__TEXT, __DATA} and segment_name_index_ {0, 1, 0}, which
    // merges the two __TEXT segments into one directory.
    for (const MachoSegment& segment : segments_) segment_name_index_.push_back(name_index(segment.segname));
    std::vector<size_t> section_name_index;
    // A section whose segment name matches no segment adds a name here and gets a directory after
    // those of the segments. Object files rely on this, as their one segment has an empty name
    // while the sections carry names such as __TEXT.
    for (const MachoSection& section : sections_) section_name_index.push_back(name_index(section.segname));

    // The lists below are sized by names_, so both loops above have to finish first; a name added
    // later would have no slot.
    std::vector<std::vector<LoadCommandRef>> commands_by_name(names_.size());
    std::vector<LoadCommandRef> outside_segments;
    place_commands(commands, commands_by_name, outside_segments);
    std::vector<std::vector<const MachoSection*>> sections_by_name(names_.size());
    for (size_t i = 0; i < sections_.size(); ++i) sections_by_name[section_name_index[i]].push_back(&sections_[i]);

    std::vector<Node> entries;
    // The pseudo-segment is part of the total, so its label and those of the named directories are
    // numbered against the same count.
    const uint64_t count = names_.size() + (outside_segments.empty() ? 0 : 1);
    for (uint64_t i = 0; i < names_.size(); ++i) {
      std::string label = entry_index(i, count);
      // An unnamed segment is labelled with its number alone.
      if (!names_[i].empty()) label += " " + names_[i];
      entries.push_back(dir_node(std::move(label), segment_children(commands_by_name[i], sections_by_name[i])));
    }
    if (!outside_segments.empty()) {
      entries.push_back(dir_node(entry_index(names_.size(), count) + " " + OUTSIDE_SEGMENTS_NAME,
                                 load_command_entries(outside_segments, macho_, disasm_, LoadCommandMode::Detailed)));
    }
    return entries;
  }

 private:
  // The position of a segment name in the ordered list, added at its first appearance.
  size_t name_index(const Name16& field) {
    std::string name = name_field_text(field);
    // try_emplace copies the name, so it can still be moved into names_ below. The stored index is
    // the size before the push, which is the position the new name then takes.
    auto [found, added] = index_of_name_.try_emplace(name, names_.size());
    if (added) names_.push_back(std::move(name));
    return found->second;
  }

  // Puts each command with data under the names of the segments that hold it, and
  // those that no segment holds in `outside_segments`.
  void place_commands(const std::vector<LoadCommandRef>& commands,
                      std::vector<std::vector<LoadCommandRef>>& commands_by_name,
                      std::vector<LoadCommandRef>& outside_segments) const {
    std::vector<std::optional<uint64_t>> offsets;
    std::vector<bool> follows_symbols;  // by command: placed by the symbol table's offset
    offsets.reserve(commands.size());
    // Stays empty in a file without LC_SYMTAB; a dynamic symbol table command without tables of
    // its own is then listed nowhere.
    const std::optional<uint64_t> symbols_offset = symbol_table_offset(commands);
    for (const LoadCommandRef& command : commands) {
      std::optional<uint64_t> offset = data_offset(command);
      // An LC_DYSYMTAB that points at no table of its own shows groups of the symbol
      // table, so it joins the symbol table outside the segments. Inside a segment it
      // stays unlisted, so that the commands listed there keep their numbers.
      const bool follows = !offset && std::holds_alternative<DysymtabCommand>(command.record);
      follows_symbols.push_back(follows);
      offsets.push_back(follows ? symbols_offset : offset);
    }
    // The result has one list per command at the same position, empty for a command without an
    // offset.
    const std::vector<std::vector<size_t>> holders = containing_segments(offsets, segments_);
    for (size_t c = 0; c < commands.size(); ++c) {
      if (!follows_symbols[c]) {
        // Overlapping segments can both hold the offset, and the command then goes under each of
        // them.
        for (size_t segment : holders[c]) commands_by_name[segment_name_index_[segment]].push_back(commands[c]);
      }
      // Segment commands are kept out because they have no detailed entry. One with filesize 0 has
      // no range of its own and can end up without a holder, yet it must not open the
      // pseudo-segment.
      if (holders[c].empty() && offsets[c] && !std::holds_alternative<MachoSegment>(commands[c].record)) {
        outside_segments.push_back(commands[c]);
      }
    }
  }

  std::vector<Node> segment_children(const std::vector<LoadCommandRef>& commands,
                                     const std::vector<const MachoSection*>& sections) {
    std::vector<Node> children = load_command_entries(commands, macho_, disasm_, LoadCommandMode::Detailed);
    const uint64_t count = sections.size();
    for (uint64_t j = 0; j < count; ++j) children.push_back(section_entry(*sections[j], entry_index(j, count)));
    // A directory with neither commands nor sections gets a placeholder file, so that it is not
    // empty.
    if (children.empty()) children.push_back(file_node("ZERO", std::string(BLANK_FILE_TEXT)));
    return children;
  }

  Node section_entry(const MachoSection& section, const std::string& label) {
    EntryList files;
    files.add(file_node("header.raw", section_text(section, macho_.is64(), false)));
    files.add(file_node("header.human_readable", section_text(section, macho_.is64(), true)));
    // Sections without file data, such as zero-fill ones, show their header alone here.
    // Relocations are added outside this test because their table lies elsewhere in the file.
    if (section.has_file_data) add_data_entries(files, section);
    files.add(section_relocation_entries(section, macho_));
    return dir_node(label + " " + name_field_text(section.sectname), files.take());
  }

  void add_data_entries(EntryList& files, const MachoSection& section) {
    std::optional<Bytes> bytes = macho_.data.bytes(section.offset, section.size);
    // A section that reaches past the file gets an error entry in place of its data; its headers
    // and relocations are still shown.
    if (!bytes) return files.add_error(SECTION_OUTSIDE_ERROR);
    if (!bytes->empty()) files.add(hex_dump_file("data.hex", *bytes, section.offset));
    add_special_entries(files, section, *bytes);
    add_debug_entries(files, section, *bytes);
  }

  void add_debug_entries(EntryList& files, const MachoSection& section, Bytes bytes) {
    // Null when the file has no decoded debug information.
    if (!macho_.debug) return;
    std::vector<Node> entries;
    macho_.debug->add(name_field_text(section.sectname), bytes, entries);
    files.add(std::move(entries));
  }

  // The order of the tests decides which view a section gets: type tests come before most name
  // tests, and the first one that returns ends the search. A stub section is the exception, as it
  // gets a listing and then its indirect pointers. Returning there also keeps holds_instructions
  // from adding the same listing a second time.
  void add_special_entries(EntryList& files, const MachoSection& section, Bytes bytes) {
    const uint32_t type = section_type(section.flags);
    const std::string sectname = name_field_text(section.sectname);
    if (type == S_SYMBOL_STUBS) add_listing(files, section, sectname, bytes);
    if (is_pointer_section(type)) return add_indirect_pointers(files, section);
    if (type == S_CSTRING_LITERALS) return files.add(strings_list_file(bytes));
    if (sectname == "__text" || holds_instructions(section.flags)) return add_listing(files, section, sectname, bytes);
    if (sectname == "__unwind_info") return add_unwind_info(files, bytes);
    if (is_unwind_section(sectname)) return files.add(unwind_files(section, bytes, macho_));
    if (sectname == "__info_plist") return files.add(info_plist_file(bytes));
    if (is_image_info(name_field_text(section.segname), sectname)) return add_image_info(files, bytes);
  }

  void add_listing(EntryList& files, const MachoSection& section, const std::string& sectname, Bytes bytes) {
    if (bytes.empty()) return;
    const uint32_t cputype = disasm_->cputype;
    auto engine = macho_disasm_engine(cputype);
    // A CPU without a disassembler is recorded as unsupported and costs the section its listing,
    // while its other files stay.
    if (!engine) {
      macho_.unsupported.add("mach-o disasm: unsupported cpu type: " + cpu_type_text(cputype, true) + " (" +
                                   dec(cputype) + ")");
      return;
    }
    // The annotated listing of a stub section splits at its stubs.
    const std::shared_ptr<const DisasmSymbols> symbols =
        disasm_->annotated && section_type(section.flags) == S_SYMBOL_STUBS
            ? stub_section_symbols(macho_, section)
            : std::shared_ptr<const DisasmSymbols>(disasm_, &disasm_->symbols);
    // The callback copies the section and shares the contexts, so it stays valid after this object
    // is gone. The unsplit `symbols` pointer points at a member of the DisasmContext but shares
    // ownership of the whole context.
    files.add(split_file(sectname + ".s", bytes,
                         [engine = *engine, start = section.addr, bytes, symbols, disasm = disasm_, section,
                          file_symbols = macho_.symbols](size_t count) {
      return listing_parts(engine, start, bytes, symbols, section_notes(*disasm, section, *file_symbols), count);
    }));
  }

  void add_unwind_info(EntryList& files, Bytes bytes) {
    // The reference points into unwind_infos_, a std::map, whose elements keep their place when
    // others are inserted.
    const DecodedUnwindInfo& decoded = unwind_info(bytes);
    if (!decoded.ok()) return files.add_error(decoded.error().message);
    std::shared_ptr<const UnwindInfo> info = decoded.value();
    files.add(lazy_file("unwind_info", bytes, [info](Sink& sink) -> Result<> {
      append_unwind_info_text(*info, sink.out());
      return {};
    }));
  }

  // Decodes a compact unwind table once, however many sections cover the same bytes.
  const DecodedUnwindInfo& unwind_info(Bytes bytes) {
    // The key is the place and length of the bytes, not their content: two sections with the same
    // offset and size share one decoding, while equal bytes elsewhere in the file are decoded
    // again.
    const auto key = std::make_pair(bytes.data(), bytes.size());
    auto found = unwind_infos_.find(key);
    if (found != unwind_infos_.end()) return found->second;
    UnwindDecoding decoding = decode_unwind_info(bytes, macho_.swapped);
    // Runs on the first decoding alone, so sections that share a table do not report its
    // unsupported items twice.
    for (std::string& text : decoding.unsupported) macho_.unsupported.add(std::move(text));
    DecodedUnwindInfo decoded = decoding.result.ok()
                                    ? DecodedUnwindInfo(std::make_shared<const UnwindInfo>(std::move(decoding.result).value()))
                                    : DecodedUnwindInfo(decoding.result.error());
    // Failures are cached as well, so a second section over the same bytes shows the same error
    // without another decoding.
    return unwind_infos_.emplace(key, std::move(decoded)).first->second;
  }

  void add_image_info(EntryList& files, Bytes bytes) {
    // Decoded at once and not in a callback, so a fault becomes an error entry in the section's
    // directory.
    Result<ObjcImageInfo> decoded = decode_objc_image_info(ByteReader(bytes, macho_.swapped));
    if (!decoded.ok()) return files.add_error(decoded.error().message);
    files.add(file_node("image_info", objc_image_info_text(*decoded)));
  }

  void add_indirect_pointers(EntryList& files, const MachoSection& section) {
    if (!macho_.dysymtab) return files.add_error(NO_DYSYMTAB_ERROR);
    const auto* dysymtab = std::get_if<DysymtabCommand>(&macho_.dysymtab->record);
    // The command is present but its record was not decoded as a DysymtabCommand, which is
    // reported as a wrong command size.
    if (!dysymtab) return files.add_error(DYSYMTAB_SIZE_ERROR);
    const uint32_t type = section_type(section.flags);
    // Stubs have a size of their own, kept in reserved2; the other types hold one pointer per
    // entry, 8 or 4 bytes by the file's width. A zero stub size is refused next, before it is used
    // as a divisor.
    const uint64_t stride = type == S_SYMBOL_STUBS ? section.reserved2 : (macho_.is64() ? 8 : 4);
    if (stride == 0) return files.add_error(STRIDE_ERROR);
    std::shared_ptr<const IndirectSymbolTable> table = macho_.indirect_symbols(*dysymtab);
    if (!table) return files.add_error(INDIRECT_OUTSIDE_ERROR);
    // A size of 0x30 with stride 8 gives 6 entries, and a partial entry at the end is not counted.
    // The table's count caps this: with 4 entries in the table the run has 4, and with reserved1 =
    // 2 check_pointer_run then refuses it, as 6 > 4.
    const PointerRun run{section.offset, stride, section.reserved1, std::min(table->count(), section.size / stride)};
    Result<> listable = check_pointer_run(run, *table, *macho_.symbols);
    if (!listable.ok()) return files.add_error(listable.error().message);
    files.add(indirect_pointers_file(run, table, macho_.symbols));
  }

  // The three references are not owned; the caller's vectors and context have to outlive the build
  // call.
  const std::vector<MachoSegment>& segments_;
  const std::vector<MachoSection>& sections_;
  const MachoContext& macho_;
  std::shared_ptr<const DisasmContext> disasm_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, size_t> index_of_name_;
  std::vector<size_t> segment_name_index_;  // by segment position
  std::map<std::pair<const uint8_t*, size_t>, DecodedUnwindInfo> unwind_infos_;
};

}  // namespace

std::vector<Node> segment_entries(const std::vector<LoadCommandRef>& commands,
                                  const std::vector<MachoSegment>& segments,
                                  const std::vector<MachoSection>& sections, const MachoContext& macho,
                                  const std::shared_ptr<const DisasmContext>& disasm) {
  // One temporary object serves the whole file, so sections of different segments share the unwind
  // cache. It is destroyed on return, before the callbacks of the returned nodes need to run.
  return SegmentEntries(segments, sections, macho, disasm).build(commands);
}

}  // namespace tessel
