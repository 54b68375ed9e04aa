/*
 * Describes a compressed section in lines of a label and a value: first what its header states,
 * then the length of its stream before and after decompression. Decompression has already run when
 * compression_text is called, and its outcome is only reported; an error adds a last line.
 */
#include "elf/text/compression_text.hpp"

#include "base/named_values.hpp"
#include "base/text.hpp"
#include "elf/read/constants.hpp"

namespace tessel {
namespace {

#define X(id, value, text) {value, text},
constexpr NamedValue COMPRESSION_TYPE_NAMES[] = {TESSEL_ELF_COMPRESSION_TYPES(X)};
#undef X

// The values start in the same column, as the longest label, "decompressed:", has 13 characters
// and fits the width of 15.
std::string line(std::string_view label, std::string_view value) { return pad_right(label, 15) + std::string(value) + "\n"; }

std::string format_text(CompressedSection::Form form, bool human) {
  const bool header = form == CompressedSection::Form::CompressionHeader;
  if (human) return header ? "SHF_COMPRESSED" : ".zdebug";
  return header ? "chdr" : "zdebug";
}

// A type without a name keeps its number, shown in hex in brackets after "unknown".
std::string type_text(uint32_t type, bool human) {
  if (!human) return hex(type);
  return std::string(find_name(COMPRESSION_TYPE_NAMES, type).value_or("unknown")) +
         (find_name(COMPRESSION_TYPE_NAMES, type) ? "" : " (" + hex(type) + ")");
}

}  // namespace

std::string compression_text(const CompressedSection& section, const Decompressed& outcome, bool human) {
  std::string text = line("format:", format_text(section.form, human));
  text += line("type:", type_text(section.type, human));
  text += line("size:", dec(section.size));
  if (section.alignment) text += line("alignment:", dec(*section.alignment));
  text += line("compressed:", dec(section.stream.size()));
  text += line("decompressed:", dec(outcome.size));
  if (outcome.error) {
    // The position is given only when the error carries one.
    std::string where = outcome.error->offset ? " (at byte " + dec(*outcome.error->offset) + " of the stream)" : "";
    text += "error: " + outcome.error->message + where + "\n";
  }
  return text;
}

}  // namespace tessel
