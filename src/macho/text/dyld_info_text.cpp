/*
 * Writes dyld's rebase, bind, export and chained fixup tables as rows of text columns. The rebase,
 * bind and export writers send a header row to the sink, then pass a callback to the given run,
 * which hands over decoded entries; an error it returns becomes the last row, below what was
 * already written. The chained writers work on an already decoded ChainedFixupsData, and the fixup
 * rows come from walk_chained_fixups. Where rows show fixup locations, one AddressNames per table
 * turns segment indexes and addresses into names.
 */
#include "macho/text/dyld_info_text.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "macho/text/text_layout.hpp"
#include "macho/read/dyld_constants.hpp"
#include "macho/text/dyld_names.hpp"

namespace tessel {

namespace {

constexpr size_t SEGMENT_WIDTH = 16;
constexpr size_t SECTION_WIDTH = 16;
// Also the number of characters address_text pads to, "0x" and 16 digits, so changing it changes
// the addresses as well as the column.
constexpr size_t ADDRESS_WIDTH = 18;
constexpr size_t TYPE_WIDTH = 15;
constexpr size_t ADDEND_WIDTH = 8;
constexpr size_t DYLIB_WIDTH = 20;
constexpr size_t EXPORT_FLAGS_WIDTH = 24;
constexpr size_t KIND_WIDTH = 6;
constexpr char NO_VALUE[] = "-";

std::string field(std::string_view text, size_t width) { return pad_right(text, width) + " "; }

// "0x" and 16 hex digits.
std::string address_text(uint64_t address) { return hex_padded(address, ADDRESS_WIDTH); }

std::string segment_text(const MachoSegment& segment) { return column_name(name16_bytes(segment.segname)); }

// The names of the places the fixups address: segments by index and the section that
// holds an address, found by a search over the sections sorted by address.
class AddressNames {
 public:
  // Holds a reference to the image and pointers to its sections, so the image must outlive this
  // object and image.sections must not change meanwhile.
  explicit AddressNames(const DyldImage& image) : image_(image) {
    for (const MachoSection& section : image.sections) by_address_.push_back(&section);
    // Sections with the same address keep their order in the image; section() needs the list
    // sorted for its binary search.
    std::stable_sort(by_address_.begin(), by_address_.end(),
                     [](const MachoSection* a, const MachoSection* b) { return a->addr < b->addr; });
  }

  std::string segment(uint64_t index) const {
    return index < image_.segments.size() ? segment_text(image_.segments[index]) : NO_VALUE;
  }

  std::string section(uint64_t address) const {
    // Finds the first section that starts after the address, so the one before it is the
    // candidate. With sections at 0x1000 of size 0x200 and at 0x2000, 0x1100 finds the first and
    // is 0x100 into it, which fits; 0x1300 is 0x300 into it, past its end, and gives "-".
    auto after = std::upper_bound(by_address_.begin(), by_address_.end(), address,
                                  [](uint64_t value, const MachoSection* section) { return value < section->addr; });
    if (after == by_address_.begin()) return NO_VALUE;
    const MachoSection& section = **(after - 1);
    // The candidate starts at or below the address, so the difference cannot wrap, while addr +
    // size could.
    if (address - section.addr >= section.size) return NO_VALUE;
    return column_name(name16_bytes(section.sectname));
  }

 private:
  const DyldImage& image_;
  std::vector<const MachoSection*> by_address_;
};

std::string type_text(uint8_t type) { return name_or(DYLD_FIXUP_TYPE_NAMES, type, "type " + dec(type)); }

std::string ordinal_text(const DyldImage& image, int64_t ordinal) {
  auto name = dylib_ordinal_name(image, ordinal);
  return name ? column_name(*name) : "ordinal " + std::to_string(ordinal);
}

std::string signed_text(int64_t value) { return std::to_string(value); }

std::string flag_words(NameTable table, uint64_t flags) {
  std::vector<std::string> words;
  const uint64_t unnamed = collect_flag_names(table, flags, words);
  if (unnamed != 0) words.push_back(hex(unnamed));
  return join(words, " ");
}

// The location columns of a fixup: segment, section, address.
std::string location_columns(const AddressNames& names, const DyldImage& image, const DyldFixup& fixup) {
  if (!fixup.has_location)
    return field(NO_VALUE, SEGMENT_WIDTH) + field(NO_VALUE, SECTION_WIDTH) + field(NO_VALUE, ADDRESS_WIDTH);
  // Relies on has_location meaning that fixup.segment is a valid index. A vmaddr of 0x100000000
  // and an offset of 0x4010 give 0x100004010.
  const uint64_t address = image.segments[fixup.segment].vmaddr + fixup.segment_offset;
  return field(names.segment(fixup.segment), SEGMENT_WIDTH) + field(names.section(address), SECTION_WIDTH) +
         field(address_text(address), ADDRESS_WIDTH);
}

void finish(Rows& rows, const std::optional<Error>& error) {
  if (error) rows.add(dyld_error_row(*error));
}

// The address field has two meanings, so re-exports are handled first: there it is the ordinal of
// the dylib that has the symbol. An empty import name means the symbol keeps its own name there.
std::string export_address_text(const DyldImage& image, const ExportedSymbol& symbol) {
  if ((symbol.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) != 0) {
    const std::string imported = column_name(symbol.import_name.empty() ? symbol.name : as_text(symbol.import_name));
    return "[re-export] from " + ordinal_text(image, static_cast<int64_t>(symbol.address)) + " as " + imported;
  }
  const bool absolute = (symbol.flags & EXPORT_SYMBOL_FLAGS_KIND_MASK) == EXPORT_SYMBOL_FLAGS_KIND_ABSOLUTE;
  // An absolute symbol stores its value; the others store an offset from the text base, so 0x3f50
  // with a base of 0x100000000 prints as 0x0000000100003f50.
  const uint64_t base = absolute ? 0 : image.text_base;
  if ((symbol.flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER) != 0) {
    return "stub " + address_text(base + symbol.address) + " resolver " + address_text(base + symbol.resolver);
  }
  return address_text(base + symbol.address);
}

std::string export_flags_text(uint64_t flags) {
  // The mask keeps two bits and kinds 0 to 2 are defined, so the fallback can only be 3.
  std::string text = name_or(EXPORT_SYMBOL_KIND_NAMES, flags & EXPORT_SYMBOL_FLAGS_KIND_MASK, "kind 3");
  // The kind is a number, not a flag, so its bits are cleared before the flags are named. The mask
  // is widened before the complement so that the upper 32 bits of flags survive.
  const std::string others = flag_words(EXPORT_SYMBOL_FLAG_NAMES, flags & ~uint64_t{EXPORT_SYMBOL_FLAGS_KIND_MASK});
  return others.empty() ? text : text + " " + others;
}

// ---- Chained fixups ----

std::string import_name_text(const ChainedFixupsData& data, const ChainedImport& import) {
  auto name = data.symbol_names.at(import.name_offset);
  return name ? column_name(*name) : "(unreadable name at " + hex(import.name_offset) + ")";
}

std::string format_text(NameTable names, uint64_t value, bool symbolic) {
  if (!symbolic) return dec(value);
  auto name = find_name(names, value);
  return name ? std::string(*name) : "unknown " + dec(value);
}

// START_NONE is 0xffff and so has the START_MULTI bit 0x8000 set: it must be tested first. With
// START_MULTI the rest is an index, so 0x8004 prints overflow entry 4; a plain value is the offset
// of the page's first fixup.
std::string page_start_text(uint16_t start, bool symbolic) {
  if (!symbolic) return hex(start);
  if (start == DYLD_CHAINED_PTR_START_NONE) return "DYLD_CHAINED_PTR_START_NONE";
  if ((start & DYLD_CHAINED_PTR_START_MULTI) != 0) {
    return "DYLD_CHAINED_PTR_START_MULTI, overflow entry " + dec(start & ~DYLD_CHAINED_PTR_START_MULTI);
  }
  return hex(start);
}

std::string overflow_entry_text(uint16_t entry, bool symbolic) {
  if (!symbolic) return hex(entry);
  // The same bit 0x8000 marks the last entry here, so 0x8010 prints as 0x10 with
  // DYLD_CHAINED_PTR_START_LAST.
  const std::string offset = hex(entry & ~DYLD_CHAINED_PTR_START_LAST);
  return (entry & DYLD_CHAINED_PTR_START_LAST) != 0 ? offset + ", DYLD_CHAINED_PTR_START_LAST" : offset;
}

void write_segment_starts(const AddressNames& names, const ChainedSegmentStarts& starts, bool symbolic, Rows& rows) {
  constexpr size_t LABEL_WIDTH = 20;
  auto line = [&](std::string_view label, const std::string& value) {
    rows.add("  " + field(label, LABEL_WIDTH) + value);
  };
  rows.add("segment " + dec(starts.segment_index) + " " + names.segment(starts.segment_index));
  line("size", dec(starts.size));
  line("page_size", hex(starts.page_size));
  line("pointer_format", format_text(CHAINED_POINTER_FORMAT_NAMES, starts.pointer_format, symbolic));
  line("segment_offset", hex(starts.segment_offset));
  line("max_valid_pointer", hex(starts.max_valid_pointer));
  line("page_count", dec(starts.page_count));
  // The first page_count values belong to pages and the rest are overflow entries. The minimum
  // guards against fewer values than page_count. Six values with a page_count of 4 give page_start
  // 0 to 3, then overflow 4 and 5, the same numbers that the START_MULTI text uses.
  const size_t pages = std::min<size_t>(starts.page_count, starts.page_starts.size());
  for (size_t page = 0; page < pages; ++page) {
    line("page_start " + dec(page), page_start_text(starts.page_starts[page], symbolic));
  }
  for (size_t index = pages; index < starts.page_starts.size(); ++index) {
    line("overflow " + dec(index), overflow_entry_text(starts.page_starts[index], symbolic));
  }
  if (starts.error) rows.add("  " + dyld_error_row(*starts.error));
}

std::string auth_text(const ChainedPointer& pointer) {
  return " auth key " + name_or(PTRAUTH_KEY_NAMES, pointer.key, "?") + " addr_div " +
         dec(pointer.address_diversity ? 1 : 0) + " diversity " + hex(pointer.diversity);
}

bool is_kernel_cache(uint16_t format) {
  return format == DYLD_CHAINED_PTR_64_KERNEL_CACHE || format == DYLD_CHAINED_PTR_X86_64_KERNEL_CACHE;
}

// The address a rebase points at, when the format says it within the image: offsets
// count from the text base, high8 goes into the top byte.
std::optional<uint64_t> rebase_address(const DyldImage& image, uint16_t format, const ChainedPointer& pointer) {
  // Targets of these formats count from the base of a cache level, not of this image.
  if (is_kernel_cache(format)) return std::nullopt;
  auto layout = chained_pointer_layout(format);
  // An authenticated pointer holds an offset whatever its format's layout says; an unknown format
  // without auth is taken as an address.
  const bool offset = pointer.auth || (layout && layout->target_is_offset);
  // high8 is widened before the shift, which would overflow a narrower type. A target of 0x4000 as
  // offset, a base of 0x100000000 and a high8 of 0x80 give 0x8000000100004000.
  return (offset ? image.text_base + pointer.target : pointer.target) | (uint64_t{pointer.high8} << 56);
}

std::string rebase_text(const DyldImage& image, uint16_t format, const ChainedPointer& pointer) {
  std::string text = "target " + hex(pointer.target);
  if (pointer.high8 != 0) text += " high8 " + hex(pointer.high8);
  if (auto address = rebase_address(image, format, pointer)) text += " -> " + hex(*address);
  if (is_kernel_cache(format)) text += " cache_level " + dec(pointer.cache_level);
  return text;
}

std::string bind_text(const DyldImage& image, const ChainedFixupsData& data, const ChainedPointer& pointer) {
  // The pointer's ordinal is an index into the imports, while the import's own ordinal below names
  // a dylib.
  if (pointer.ordinal >= data.imports.size()) return "import " + dec(pointer.ordinal) + " (no such import)";
  const ChainedImport& import = data.imports[pointer.ordinal];
  // The two addends add up: 8 in the pointer and 16 in the import print as 24.
  return import_name_text(data, import) + " from " + ordinal_text(image, import.ordinal) + " addend " +
         signed_text(pointer.addend + import.addend);
}

// A rebase of a threaded chain: its pointer read as DYLD_CHAINED_PTR_ARM64E, which
// lays it out the same way.
std::string threaded_rebase_text(const DyldImage& image, const ChainedPointer& pointer) {
  std::string text = rebase_text(image, DYLD_CHAINED_PTR_ARM64E, pointer);
  if (pointer.auth) text += auth_text(pointer);
  return text;
}

const char* kind_text(const ChainedPointer& pointer) {
  if (pointer.bind) return "bind";
  return pointer.non_pointer_value ? "value" : "rebase";
}

std::string target_text(const DyldImage& image, const ChainedFixupsData& data, uint16_t format,
                        const ChainedPointer& pointer) {
  // The tests run in the same order as in kind_text, so the kind and target columns of a row
  // agree.
  if (pointer.bind) return bind_text(image, data, pointer);
  if (pointer.non_pointer_value) return hex(*pointer.non_pointer_value) + " (stored " + hex(pointer.target) + ")";
  return rebase_text(image, format, pointer);
}

}  // namespace

std::optional<std::string> dylib_ordinal_name(const DyldImage& image, int64_t ordinal) {
  if (ordinal <= 0) {
    // Special ordinals are looked up in unsigned form, so -1 is searched for as
    // 0xffffffffffffffff.
    auto special = find_name(SPECIAL_DYLIB_NAMES, static_cast<uint64_t>(ordinal));
    if (!special) return std::nullopt;
    return std::string(*special);
  }
  // Ordinals of dylibs count from 1: with two dylibs, 2 is dylibs[1] and 3 gives nullopt.
  if (static_cast<uint64_t>(ordinal) > image.dylibs.size()) return std::nullopt;
  return image.dylibs[ordinal - 1];
}

std::string dyld_error_row(const Error& error) {
  std::string row = "error: " + error.message;
  if (error.offset) row += " (file offset " + hex(*error.offset) + ")";
  return row;
}

void write_rebase_table(const DyldImage& image, const FixupRun& run, Sink& sink) {
  const AddressNames names(image);
  Rows rows(sink, "\n");
  rows.add(field("segment", SEGMENT_WIDTH) + field("section", SECTION_WIDTH) + field("address", ADDRESS_WIDTH) +
           "type");
  finish(rows, run([&](const DyldFixup& fixup) {
           std::string row = location_columns(names, image, fixup) + type_text(fixup.type);
           if (fixup.threaded) row += "  " + threaded_rebase_text(image, *fixup.threaded);
           rows.add(row);
         }));
}

void write_bind_table(const DyldImage& image, BindTable table, const FixupRun& run, Sink& sink) {
  // Weak binds go to whichever image defines the symbol: they name no dylib.
  const bool has_dylib = table != BindTable::WeakBind;
  const AddressNames names(image);
  Rows rows(sink, "\n");
  rows.add(field("segment", SEGMENT_WIDTH) + field("section", SECTION_WIDTH) + field("address", ADDRESS_WIDTH) +
           field("type", TYPE_WIDTH) + field("addend", ADDEND_WIDTH) + field("dylib", DYLIB_WIDTH) + "symbol  flags");
  finish(rows, run([&](const DyldFixup& fixup) {
           std::string& row = rows.start();
           row += location_columns(names, image, fixup);
           // An entry without a location still names a symbol and its flags, so the columns about
           // the fixup get "-".
           row += field(fixup.has_location ? type_text(fixup.type) : NO_VALUE, TYPE_WIDTH);
           row += field(fixup.has_location ? signed_text(fixup.addend) : NO_VALUE, ADDEND_WIDTH);
           row += field(fixup.has_location && has_dylib ? ordinal_text(image, fixup.ordinal) : NO_VALUE, DYLIB_WIDTH);
           row += column_name(fixup.symbol);
           const std::string flags = flag_words(BIND_SYMBOL_FLAG_NAMES, fixup.symbol_flags);
           if (!flags.empty()) row += "  (" + flags + ")";
           if (fixup.threaded && fixup.threaded->auth) row += " " + auth_text(*fixup.threaded);
           sink.checkpoint();
         }));
}

void write_export_table(const DyldImage& image, const ExportRun& run, Sink& sink) {
  Rows rows(sink, "\n");
  rows.add(field("address", ADDRESS_WIDTH) + field("flags", EXPORT_FLAGS_WIDTH) + "name");
  finish(rows, run([&](const ExportedSymbol& symbol) {
           std::string& row = rows.start();
           row += field(export_address_text(image, symbol), ADDRESS_WIDTH);
           row += field(export_flags_text(symbol.flags), EXPORT_FLAGS_WIDTH);
           row += column_name(symbol.name);
           sink.checkpoint();
         }));
}

std::string chained_header_text(const ChainedFixupsHeader& header, bool symbolic) {
  return labelled_lines({
      {"fixups_version  ", dec(header.fixups_version)},
      {"starts_offset   ", hex(header.starts_offset)},
      {"imports_offset  ", hex(header.imports_offset)},
      {"symbols_offset  ", hex(header.symbols_offset)},
      {"imports_count   ", dec(header.imports_count)},
      {"imports_format  ", format_text(CHAINED_IMPORT_FORMAT_NAMES, header.imports_format, symbolic)},
      {"symbols_format  ", format_text(CHAINED_SYMBOL_FORMAT_NAMES, header.symbols_format, symbolic)},
  });
}

void write_chained_imports(const DyldImage& image, const ChainedFixupsData& data, Sink& sink) {
  Rows rows(sink, "\n");
  rows.add(field("index", 8) + field("ordinal", 8) + field("dylib", DYLIB_WIDTH) + field("weak", 5) +
           field("addend", ADDEND_WIDTH) + "name");
  for (size_t i = 0; i < data.imports.size(); ++i) {
    const ChainedImport& import = data.imports[i];
    // The index is the number that a chained bind refers to; the ordinal is printed as a number
    // and again as the dylib it names.
    rows.add(field(dec(i), 8) + field(signed_text(import.ordinal), 8) +
             field(ordinal_text(image, import.ordinal), DYLIB_WIDTH) + field(import.weak ? "yes" : "no", 5) +
             field(signed_text(import.addend), ADDEND_WIDTH) + import_name_text(data, import));
  }
  finish(rows, data.imports_error);
}

void write_chained_starts(const DyldImage& image, const ChainedFixupsData& data, bool symbolic, Sink& sink) {
  const AddressNames names(image);
  Rows rows(sink, "\n");
  rows.add("segment_count " + dec(data.segment_count));
  // Blocks carry their own segment_index, so data.starts need not have segment_count elements.
  for (const ChainedSegmentStarts& starts : data.starts) write_segment_starts(names, starts, symbolic, rows);
  finish(rows, data.starts_error);
}

void write_chained_fixups(const DyldImage& image, const ChainedFixupsData& data, Sink& sink) {
  const AddressNames names(image);
  Rows rows(sink, "\n");
  rows.add(field("address", ADDRESS_WIDTH) + field("segment", SEGMENT_WIDTH) + field("section", SECTION_WIDTH) +
           field("kind", KIND_WIDTH) + "target");
  walk_chained_fixups(image, data, [&](const ChainedFixupRow& row) {
    const auto* fixup = std::get_if<ChainedFixup>(&row);
    if (fixup == nullptr) {
      // The walk reports errors in the same stream as fixups; the return ends this row, not the
      // walk.
      rows.add(dyld_error_row(std::get<Error>(row)));
      return;
    }
    const ChainedPointer& pointer = fixup->pointer;
    std::string& text = rows.start();
    text += field(address_text(fixup->address), ADDRESS_WIDTH);
    text += field(names.segment(fixup->segment_index), SEGMENT_WIDTH);
    text += field(names.section(fixup->address), SECTION_WIDTH);
    text += field(kind_text(pointer), KIND_WIDTH);
    text += target_text(image, data, fixup->format, pointer);
    // Binds and rebases can both be authenticated, so this comes after either kind of target.
    if (pointer.auth) text += auth_text(pointer);
    sink.checkpoint();
  });
}

}  // namespace tessel
