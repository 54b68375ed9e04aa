/*
 * Reads a Go function table in two stages. GoFunctionTable::parse() settles the byte order, layout
 * and part offsets and checks that the index fits, then function() decodes one function from its
 * index slot and record. Nothing is cached, so functions can be read in any order. Names, files
 * and lines lie behind further offsets, which are checked when a function is read, so a table that
 * parses can still fail at a single function.
 */
#include "go/read/pclntab.hpp"

#include "base/text.hpp"

namespace tessel {
namespace {

// None of the four magics is another one byte-swapped, so the first four bytes give the byte order
// as well as the layout.
constexpr uint32_t MAGIC_12 = 0xfffffffb;
constexpr uint32_t MAGIC_116 = 0xfffffffa;
constexpr uint32_t MAGIC_118 = 0xfffffff0;
constexpr uint32_t MAGIC_120 = 0xfffffff1;
constexpr uint64_t HEADER_FIELDS_OFFSET = 8;
// A compilation unit's entry for a file its functions do not use.
constexpr uint32_t NO_FILE = 0xffffffff;

bool is_new_layout(GoPclnLayout layout) { return layout == GoPclnLayout::Go118 || layout == GoPclnLayout::Go120; }

// The width of a function's entry in the index and in its record.
uint64_t entry_width(const GoPclnHeader& header) { return is_new_layout(header.layout) ? 4 : header.pointer_size; }

}  // namespace

// Compares the number as it stands: a byte-swapped magic gives nothing, which is how parse()
// notices a big-endian table.
std::optional<GoPclnLayout> go_pcln_layout(uint32_t magic) {
  switch (magic) {
    case MAGIC_12: return GoPclnLayout::Go12;
    case MAGIC_116: return GoPclnLayout::Go116;
    case MAGIC_118: return GoPclnLayout::Go118;
    case MAGIC_120: return GoPclnLayout::Go120;
  }
  return std::nullopt;
}

std::string_view go_pcln_layout_name(GoPclnLayout layout) {
  switch (layout) {
    case GoPclnLayout::Go12: return "Go 1.2";
    case GoPclnLayout::Go116: return "Go 1.16";
    case GoPclnLayout::Go118: return "Go 1.18";
    case GoPclnLayout::Go120: return "Go 1.20";
  }
  return "";
}

Result<GoFunctionTable> GoFunctionTable::parse(Bytes section, uint64_t text_address) {
  GoPclnHeader header;
  const ByteReader little(section, false);
  auto magic = little.u32(0);
  auto pads = little.u16(4);
  if (!magic || !pads) return format_error("the table is shorter than its header", 0);
  // A magic unknown in little-endian order is read again as big endian: the bytes ff ff ff fb give
  // 0xfbffffff first, then 0xfffffffb, which is Go 1.2. Anything still unknown is refused below.
  header.big_endian = !go_pcln_layout(*magic);
  const ByteReader table(section, header.big_endian);
  header.magic = *table.u32(0);
  auto layout = go_pcln_layout(header.magic);
  if (!layout || *pads != 0) return format_error("unknown magic " + hex(*magic), 0);
  header.layout = *layout;
  Cursor c(table, 6);
  header.quantum = c.u8();
  header.pointer_size = c.u8();
  if (header.pointer_size != 4 && header.pointer_size != 8) {
    return format_error("pointer size " + dec(header.pointer_size) + " is neither 4 nor 8", 7);
  }
  const bool is64 = header.pointer_size == 8;
  header.function_count = c.word(is64);
  // The Go 1.2 header ends after the function count, so with 8-byte pointers the index starts at 8
  // + 8 = 16.
  if (header.layout == GoPclnLayout::Go12) {
    header.functions = HEADER_FIELDS_OFFSET + header.pointer_size;
  } else {
    header.file_count = c.word(is64);
    if (is_new_layout(header.layout)) header.text_start = c.word(is64);
    header.names = c.word(is64);
    header.compilation_units = c.word(is64);
    header.files = c.word(is64);
    header.pc_values = c.word(is64);
    header.functions = c.word(is64);
  }
  if (!c.ok()) return format_error("the table is shorter than its header", 0);
  if (header.text_start == 0) header.text_start = text_address;
  // The index: an entry and a record offset per function, then the end of the last one.
  const uint64_t width = is_new_layout(header.layout) ? 4 : header.pointer_size;
  // An index offset past the end leaves a room of 0 instead of wrapping around, and then even an
  // empty index fails for want of its closing entry.
  const uint64_t room = section.size() - std::min<uint64_t>(header.functions, section.size());
  // The division bounds the count first, so the product after it cannot overflow. Three functions
  // of width 4 need 7 * 4 = 28 bytes: a room of 24 passes the division (24 / 8 = 3) but fails the
  // exact test.
  if (header.function_count > room / (2 * width) || (2 * header.function_count + 1) * width > room) {
    return format_error("the index of " + dec(header.function_count) + " functions runs past the end of the table",
                        header.functions);
  }
  if (header.layout == GoPclnLayout::Go12) {
    // In Go 1.2 the file table's offset is the 32-bit number right after the index. If the count
    // it leads to cannot be read, it becomes 0 and file_name() then finds no file.
    auto files = table.u32(header.functions + (2 * header.function_count + 1) * width);
    if (!files) return format_error("the file table offset lies past the end of the table", header.functions);
    header.files = *files;
    header.file_count = table.u32(header.files).value_or(0);
  }
  return GoFunctionTable(table, header);
}

// Bytes outside the table read as 0 with no error, so callers must have checked the range.
uint64_t GoFunctionTable::word(uint64_t offset) const {
  if (header_.pointer_size == 8) return table_.u64(offset).value_or(0);
  return table_.u32(offset).value_or(0);
}

// The index must be below size(), since the slot reads dereference their results unchecked.
Result<GoFunction> GoFunctionTable::function(uint64_t index) const {
  const uint64_t width = entry_width(header_);
  const uint64_t slot = header_.functions + 2 * width * index;
  const auto entry_at = [&](uint64_t offset) {
    return is_new_layout(header_.layout) ? header_.text_start + *table_.u32(offset) : word(offset);
  };
  GoFunction function;
  // parse() checked that the index lies inside the table.
  function.entry = entry_at(slot);
  // The end is the next slot's entry; for the last function that is the closing entry of the
  // index.
  function.end = entry_at(slot + 2 * width);
  // Testing the width, not the pointer size, matters here: Go 1.18 and later use 4-byte fields
  // even with 8-byte pointers, where word() would read two fields as one.
  const uint64_t record_offset = width == 4 ? *table_.u32(slot + width) : word(slot + width);
  // Go 1.2 counts record offsets from the table's start, later layouts from the index.
  const uint64_t record = record_offset + (header_.layout == GoPclnLayout::Go12 ? 0 : header_.functions);
  Cursor c(table_, record);
  const uint64_t record_entry = width == 4 ? c.u32() : c.word(header_.pointer_size == 8);
  const uint32_t name = c.u32();
  c.u32();  // args
  c.u32();  // deferreturn (Go 1.2: frame)
  c.u32();  // pcsp
  const uint32_t pcfile = c.u32();
  const uint32_t pcln = c.u32();
  c.u32();  // npcdata
  // Go 1.2 records have no such field; file_name() ignores the 0 in that layout.
  const uint32_t compilation_unit = header_.layout == GoPclnLayout::Go12 ? 0 : c.u32();
  if (!c.ok()) return format_error("the record of function " + dec(index) + " lies past the end of the table", record);
  // Newer records store the entry relative to the text start, so that is taken off again before
  // comparing. A mismatch means that the record offset does not lead to this function's record.
  const uint64_t expected_entry = is_new_layout(header_.layout) ? function.entry - header_.text_start : function.entry;
  if (record_entry != expected_entry) {
    return format_error("the record of function " + dec(index) + " starts at " + hex(record_entry) + ", not at " +
                            hex(expected_entry),
                        record);
  }
  auto name_bytes = table_.c_string(header_.names + name);
  if (!name_bytes) return format_error("the name of function " + dec(index) + " lies past the end of the table", record);
  function.name = *name_bytes;
  const uint64_t values = header_.layout == GoPclnLayout::Go12 ? 0 : header_.pc_values;
  // An offset of 0 stands for no table, and a negative value for no line; neither is an error, the
  // field just stays empty.
  if (auto line = pcln != 0 ? entry_value(values + pcln) : std::nullopt; line && *line >= 0) function.line = line;
  if (auto number = pcfile != 0 ? entry_value(values + pcfile) : std::nullopt; number && *number >= 0) {
    function.file = file_name(static_cast<uint64_t>(*number), compilation_unit);
  }
  return function;
}

std::optional<int64_t> GoFunctionTable::entry_value(uint64_t offset) const {
  Cursor c(table_, offset);
  const uint64_t delta = c.uleb128();
  if (!c.ok()) return std::nullopt;
  // Zig-zag: the low bit is the sign; values start from -1. The most negative step
  // would take the value below what 64 bits hold.
  if (delta == UINT64_MAX) return std::nullopt;
  // A delta of 84 is step 42 and gives the value 41; a delta of 1 is step -1 and gives -2.
  const int64_t step = (delta & 1) ? -static_cast<int64_t>(delta >> 1) - 1 : static_cast<int64_t>(delta >> 1);
  return -1 + step;
}

std::optional<Bytes> GoFunctionTable::file_name(uint64_t file, uint64_t compilation_unit) const {
  if (header_.layout == GoPclnLayout::Go12) {
    // The file table is a count and then one name offset per file; file 0 is not used.
    if (file == 0 || file >= header_.file_count) return std::nullopt;
    // The count fills the first four bytes, so file 1 has its offset at files + 4.
    auto name = table_.u32(header_.files + 4 * file);
    if (!name) return std::nullopt;
    return table_.c_string(*name);
  }
  // A file number indexes its compilation unit's list of 32-bit offsets; the lists of
  // all units end where the file names begin.
  const uint64_t units_end = header_.files > header_.compilation_units ? header_.files : table_.size();
  const uint64_t slots = (units_end - header_.compilation_units) / 4;
  // Comparing with the slots left avoids a sum that could wrap. With 10 slots, a unit whose list
  // starts at slot 8 can reach files 0 and 1.
  if (compilation_unit >= slots || file >= slots - compilation_unit) return std::nullopt;
  auto name = table_.u32(header_.compilation_units + 4 * (compilation_unit + file));
  if (!name || *name == NO_FILE) return std::nullopt;
  return table_.c_string(header_.files + *name);
}

}  // namespace tessel
