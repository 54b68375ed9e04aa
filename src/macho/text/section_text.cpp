/*
 * Renders segment and section fields as display text, with no state kept between calls. The
 * section header is built top to bottom from labelled lines, with its flags text spliced in
 * between the alignment and relocation fields and the reserved ones. A section's flags word is
 * treated as two parts, a type selected by mask and attribute bits around it, while a segment's
 * flags are plain bits. Constant names come from lookup tables, here or in the shared name lists.
 */
#include "macho/text/section_text.hpp"

#include <vector>

#include "macho/text/constant_names.hpp"
#include "macho/text/text_layout.hpp"
#include "macho/read/constants.hpp"

namespace tessel {

namespace {

// Every bit here lies above the low byte, so 0x400 is an attribute.
constexpr NamedValue SECTION_ATTRIBUTES[] = {
    {0x80000000, "PURE_INSTRUCTIONS"},
    {0x40000000, "NO_TOC"},
    {0x20000000, "STRIP_STATIC_SYMS"},
    {0x10000000, "NO_DEAD_STRIP"},
    {0x08000000, "LIVE_SUPPORT"},
    {0x04000000, "SELF_MODIFYING_CODE"},
    {0x02000000, "DEBUG"},
    {0x400, "SOME_INSTRUCTIONS"},
    {0x200, "EXT_RELOC"},
    {0x100, "LOC_RELOC"},
};

constexpr NamedValue SEGMENT_FLAGS[] = {
    {0x1, "HIGHVM"},
    {0x2, "FVMLIB"},
    {0x4, "NORELOC"},
    {0x8, "PROTECTED_VERSION_1"},
    {0x10, "SG_READ_ONLY"},
};

// "2^N (2 to the power N)"; a power beyond 64 bits is out of range.
std::string alignment_text(uint32_t align) {
  // Shifting a 64-bit value by 64 or more is undefined, hence the guard; an align of 4 gives "2^4
  // (16)".
  const std::string power = align < 64 ? dec(uint64_t{1} << align) : "out of range";
  return "2^" + dec(align) + " (" + power + ")";
}


}  // namespace

std::string name_field_text(Bytes field) {
  // The bound is tested before the byte, so a name that fills its field without a NUL stays in
  // range.
  size_t length = 0;
  while (length < field.size() && field[length] != 0) ++length;
  return utf8_prefix(field.first(length));
}

std::string section_type_name(uint32_t flags) {
  return name_or(SECTION_TYPE_NAMES, section_type(flags), "unsupported section type");
}

std::vector<std::string> section_attribute_names(uint32_t flags) {
  std::vector<std::string> words;
  if ((flags & ~SECTION_TYPE_MASK) != 0) collect_flag_names(SECTION_ATTRIBUTES, flags, words);
  return words;
}

std::string section_flags_text(uint32_t flags, bool symbolic) {
  if (!symbolic) return "     flags " + hex(flags);
  std::string attributes = "(none)";
  if ((flags & ~SECTION_TYPE_MASK) != 0) attributes = join(section_attribute_names(flags), " ");
  return "      type " + section_type_name(flags) + "\nattributes " + attributes;
}

std::string segment_flags_text(uint32_t flags, bool symbolic) {
  if (!symbolic) return hex(flags);
  if (flags == 0) return "(none)";
  std::vector<std::string> words;
  // Bits without a name are kept: 0x21 yields HIGHVM, then 0x20 padded to eight digits as unknown.
  const uint64_t leftover = collect_flag_names(SEGMENT_FLAGS, flags, words);
  if (leftover != 0) words.push_back(hex_padded(leftover, 8) + " (unknown flags)");
  return join(words, " ");
}

std::string protection_text(uint32_t protection, bool symbolic) {
  if (!symbolic) return dec(protection);
  // The braces build a three-character string, so 5 reads "r-x"; higher bits are not shown.
  return {protection & 0x1 ? 'r' : '-', protection & 0x2 ? 'w' : '-', protection & 0x4 ? 'x' : '-'};
}

std::string section_text(const MachoSection& section, bool is64, bool symbolic) {
  std::string text = labelled_lines({
      {"  sectname ", name_field_text(section.sectname)},
      {"   segname ", name_field_text(section.segname)},
      {"      addr ", hex16(section.addr)},
      {"      size ", hex16(section.size)},
      {"    offset ", dec(section.offset)},
      {"     align ", alignment_text(section.align)},
      {"    reloff ", dec(section.reloff)},
      {"    nreloc ", dec(section.nreloc)},
  });
  text += section_flags_text(section.flags, symbolic);
  // The flags text, one line or two, ends without a newline.
  text += '\n';
  text += labelled_lines({
      {" reserved1 ", dec(section.reserved1)},
      {" reserved2 ", dec(section.reserved2)},
  });
  if (is64) text += labelled_lines({{" reserved3 ", dec(section.reserved3)}});
  return text;
}

std::string cstring_list_text(Bytes contents) {
  StringSink sink;
  append_nul_separated_lines(sink, contents);
  // The sink is local and finished with, so its buffer can be moved out instead of copied.
  return std::move(sink.out());
}

}  // namespace tessel
