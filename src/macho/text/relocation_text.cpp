/*
 * Lays out Mach-O relocation entries as a table: a heading and, per entry, a row of padded cells
 * with an unpadded last column. Both are built with append_cell and the same widths, so their
 * cells must keep the same order and count. The CPU type selects the names of relocation types,
 * while the row context supplies the target text and tells whether lengths are ARM halves.
 */
#include "macho/text/relocation_text.hpp"

#include <optional>
#include <string_view>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

namespace {

constexpr NamedValue X86_64_TYPES[] = {TESSEL_MACHO_X86_64_RELOCATIONS(TESSEL_MACHO_NAMED_VALUE)};
constexpr NamedValue ARM64_TYPES[] = {TESSEL_MACHO_ARM64_RELOCATIONS(TESSEL_MACHO_NAMED_VALUE)};
constexpr NamedValue GENERIC_TYPES[] = {TESSEL_MACHO_GENERIC_RELOCATIONS(TESSEL_MACHO_NAMED_VALUE)};
constexpr NamedValue ARM_TYPES[] = {TESSEL_MACHO_ARM_RELOCATIONS(TESSEL_MACHO_NAMED_VALUE)};
constexpr NamedValue PPC_TYPES[] = {TESSEL_MACHO_PPC_RELOCATIONS(TESSEL_MACHO_NAMED_VALUE)};

// Type numbers overlap between CPU types, so the type alone does not give a name; both ARM64 kinds
// share one table, as do both PPC kinds. An unlisted CPU type gets an empty table, and type_text
// then writes "unknown type" with the number.
NameTable relocation_types(uint32_t cputype) {
  switch (cputype) {
    case CPU_TYPE_X86_64: return X86_64_TYPES;
    case CPU_TYPE_ARM64:
    case CPU_TYPE_ARM64_32: return ARM64_TYPES;
    case CPU_TYPE_X86: return GENERIC_TYPES;
    case CPU_TYPE_ARM: return ARM_TYPES;
    case CPU_TYPE_PPC:
    case CPU_TYPE_PPC64: return PPC_TYPES;
  }
  return {};
}

// Column widths; the type column of the symbolic form fits the longest type name.
constexpr size_t ADDRESS_WIDTH = 8;
constexpr size_t PCREL_WIDTH = 5;
constexpr size_t LENGTH_WIDTH = 6;
constexpr size_t EXTERN_WIDTH = 6;
constexpr size_t SYMBOLIC_TYPE_WIDTH = 33;
constexpr size_t NUMERIC_TYPE_WIDTH = 4;
constexpr size_t SCATTERED_WIDTH = 9;

size_t type_width(bool symbolic) { return symbolic ? SYMBOLIC_TYPE_WIDTH : NUMERIC_TYPE_WIDTH; }

std::string flag_text(bool flag, bool symbolic) {
  if (symbolic) return flag ? "True" : "False";
  return flag ? "1" : "0";
}

std::string type_text(const MachoRelocation& entry, uint32_t cputype, bool symbolic) {
  if (!symbolic) return dec(entry.type);
  std::optional<std::string_view> name = macho_relocation_type_name(cputype, entry.type);
  return name ? std::string(*name) : "unknown type " + dec(entry.type);
}

std::string extern_text(const MachoRelocation& entry, bool symbolic) {
  // A scattered entry has no extern bit, so a flag value would mislead.
  if (entry.scattered) return symbolic ? "n/a" : "-";
  return flag_text(entry.is_extern, symbolic);
}

// "byte", "word", "long" or "quad"; for ARM half relocations "lo/arm", "hi/arm",
// "lo/thm" or "hi/thm".
std::string_view relocation_length_name(uint8_t length, bool arm_half) {
  constexpr std::string_view SIZES[] = {"byte", "word", "long", "quad"};
  constexpr std::string_view HALVES[] = {"lo/arm", "hi/arm", "lo/thm", "hi/thm"};
  // The mask keeps the index within the four names: length 5 gives 5 & 3 = 1, "word" or "hi/arm".
  return (arm_half ? HALVES : SIZES)[length & 3];
}

void append_cell(std::string& row, std::string_view text, size_t width) {
  row.append(pad_right(text, width)).push_back(' ');
}

}  // namespace

std::optional<std::string_view> macho_relocation_type_name(uint32_t cputype, uint8_t type) {
  return find_name(relocation_types(cputype), type);
}

std::string macho_relocation_heading(bool symbolic) {
  std::string heading;
  append_cell(heading, "address", ADDRESS_WIDTH);
  append_cell(heading, "pcrel", PCREL_WIDTH);
  append_cell(heading, "length", LENGTH_WIDTH);
  append_cell(heading, "extern", EXTERN_WIDTH);
  append_cell(heading, "type", type_width(symbolic));
  append_cell(heading, "scattered", SCATTERED_WIDTH);
  return heading.append("symbolnum/value");
}

std::string macho_relocation_row(const MachoRelocation& entry, const RelocationRowContext& context, bool symbolic) {
  // A pair entry gets a blank address in the symbolic form; the cell is still padded, so later
  // columns stay in place.
  const bool blank_address = symbolic && is_pair_relocation(context.cputype, entry);
  std::string row;
  append_cell(row, blank_address ? "" : hex_digits(entry.address, ADDRESS_WIDTH), ADDRESS_WIDTH);
  append_cell(row, flag_text(entry.pcrel, symbolic), PCREL_WIDTH);
  append_cell(row, symbolic ? std::string(relocation_length_name(entry.length, context.arm_half)) : dec(entry.length),
              LENGTH_WIDTH);
  append_cell(row, extern_text(entry, symbolic), EXTERN_WIDTH);
  append_cell(row, type_text(entry, context.cputype, symbolic), type_width(symbolic));
  append_cell(row, flag_text(entry.scattered, symbolic), SCATTERED_WIDTH);
  if (symbolic) return row.append(context.target);
  // A scattered entry carries a value in place of a symbol number; the target text is used only in
  // the symbolic form.
  return row.append(entry.scattered ? hex_padded(entry.value, 10) : dec(entry.symbolnum));
}

}  // namespace tessel
