/*
 * Produces the text files of the call frame sections and of the exception table. Both kinds come
 * in a human and a raw form, written by callbacks that carry copies of the section description and
 * of an UnwindImage. Call frames are decoded from their own section and streamed to a writer. The
 * exception table is read from starting points gathered in other sections, so its callback first
 * collects those, then decodes an LSDA at each, and last writes them with the type names that
 * relocations or symbols supply.
 */
#include "macho/tree/unwind_entries.hpp"

#include <map>
#include <set>
#include <string>

#include "entries/entries.hpp"
#include "macho/read/constants.hpp"
#include "macho/read/unwind_info.hpp"
#include "macho/text/section_text.hpp"
#include "macho/tree/relocation_entries.hpp"
#include "unwind/read/call_frames.hpp"
#include "unwind/read/lsda.hpp"
#include "unwind/text/unwind_text.hpp"

namespace tessel {
namespace {

constexpr char EH_FRAME[] = "__eh_frame";
constexpr char DEBUG_FRAME[] = "__debug_frame";
constexpr char EXCEPT_TABLE[] = "__gcc_except_tab";

// Both 64-bit ARM types share one machine, and a CPU type not listed here becomes other instead of
// failing.
FrameMachine frame_machine(uint32_t cputype) {
  switch (cputype) {
    case CPU_TYPE_X86: return FrameMachine::x86;
    case CPU_TYPE_X86_64: return FrameMachine::x86_64;
    case CPU_TYPE_ARM: return FrameMachine::arm;
    case CPU_TYPE_ARM64:
    case CPU_TYPE_ARM64_32: return FrameMachine::aarch64;
    case CPU_TYPE_PPC: return FrameMachine::ppc;
    case CPU_TYPE_PPC64: return FrameMachine::ppc64;
  }
  return FrameMachine::other;
}

// What the producers read, which lives as long as the tree.
struct UnwindImage {
  // Shared ownership keeps valid the reference that view() hands out.
  std::shared_ptr<const MachoSymbols> symbols;
  ByteReader data;
  bool swapped = false;

  const MachoView& view() const { return symbols->view(); }
  // Follows the width of the file, not the CPU type: a 32-bit ARM64_32 file gets 4-byte addresses
  // although its machine is aarch64.
  uint8_t address_size() const { return view().is64 ? 8 : 4; }
};

FrameSection frame_section(const MachoSection& section, Bytes bytes, const UnwindImage& image) {
  // The two formats differ in how an FDE refers to its CIE, so the decoder must know which it has.
  // Any name but __debug_frame counts as the eh form.
  const bool is_eh = name_field_text(section.sectname) != DEBUG_FRAME;
  return {bytes, section.addr, image.data.big_endian(), image.address_size(), is_eh,
          frame_machine(image.view().header.cputype)};
}

// The image's base address: that of the segment holding the file's first bytes, to
// which the compact unwind table's offsets are relative.
std::optional<uint64_t> image_base(const std::vector<MachoSegment>& segments) {
  for (const MachoSegment& segment : segments) {
    // The size test passes over __PAGEZERO, which also has file offset 0 but no file data. In a
    // usual 64-bit executable that skips address 0 and returns 0x100000000, the address of __TEXT.
    if (segment.fileoff == 0 && segment.filesize != 0) return segment.vmaddr;
  }
  return std::nullopt;
}

// The LSDAs that an object's __compact_unwind entries name (function start, length,
// encoding, personality, LSDA), whose section-relative relocations leave the addresses
// in the fields.
void add_compact_unwind_starts(Bytes bytes, const UnwindImage& image, const MachoSection& except_table,
                               std::set<LsdaStart>& starts) {
  const ByteReader reader(bytes, image.data.big_endian());
  const bool is64 = image.view().is64;
  // Three words and two 32-bit fields: 3 * 8 + 2 * 4 = 32 bytes, or 3 * 4 + 2 * 4 = 20. An
  // incomplete entry at the end is not read.
  const uint64_t entry_size = is64 ? 32 : 20;
  for (uint64_t offset = 0; reader.contains(offset, entry_size); offset += entry_size) {
    Cursor cursor(reader, offset);
    const uint64_t function = cursor.word(is64);
    // The values of the skipped fields are unused, but reading them moves the cursor on to the
    // LSDA field.
    cursor.u32();  // length
    cursor.u32();  // encoding
    cursor.word(is64);  // personality
    const uint64_t lsda = cursor.word(is64);
    // Subtracting after the lower bound check avoids an overflowing addr + size. For a table at
    // 0x100 of size 0x40, 0x13F is accepted and 0x140 is not.
    if (lsda >= except_table.addr && lsda - except_table.addr < except_table.size) starts.insert({lsda, function});
  }
}

// Where the LSDAs of the section start: from the FDEs of __eh_frame, from the LSDA
// descriptors of __unwind_info, which a linked image uses for most functions, and from
// an object's __compact_unwind.
std::vector<LsdaStart> lsda_starts_of(const MachoSection& except_table, const UnwindImage& image) {
  // A set, because several sections can name the same LSDA for the same function, and it should be
  // decoded once.
  std::set<LsdaStart> starts;
  const std::optional<uint64_t> base = image_base(image.view().segments);
  for (const MachoSection& section : image.view().sections) {
    const std::string name = name_field_text(section.sectname);
    if (!section.has_file_data || (name != EH_FRAME && name != "__unwind_info" && name != "__compact_unwind")) continue;
    auto bytes = image.data.bytes(section.offset, section.size);
    // A source that cannot be read is passed over, so the others still contribute their starts.
    if (!bytes) continue;
    if (name == EH_FRAME) {
      for (const LsdaStart& start : lsda_starts(decode_call_frames(frame_section(section, *bytes, image), FrameDetail::fields),
                                                except_table.addr, except_table.size)) {
        starts.insert(start);
      }
      continue;
    }
    if (name == "__compact_unwind") {
      add_compact_unwind_starts(*bytes, image, except_table, starts);
      continue;
    }
    UnwindDecoding decoding = decode_unwind_info(*bytes, image.swapped);
    // The descriptors hold offsets from the image base, so without a base they cannot be turned
    // into addresses.
    if (!decoding.result.ok() || !base) continue;
    for (const UnwindLsdaDescriptor& descriptor : decoding.result->lsda_descriptors) {
      // With base 0x100000000, an lsda_offset of 0x3F00 becomes 0x100003F00, which can then be
      // compared with the section's address range.
      const uint64_t address = *base + descriptor.lsda_offset;
      if (address >= except_table.addr && address - except_table.addr < except_table.size) {
        starts.insert({address, *base + descriptor.function_offset});
      }
    }
  }
  return {starts.begin(), starts.end()};
}

// The names of the section's relocations by the address they fill (objects), and of
// the symbols by address (linked images).
class TypeSymbols {
 public:
  // try_emplace keeps the first name found for an address, so the order of the relocations and of
  // the symbol table decides between aliases. Debugging entries (N_STAB) and symbols with value 0,
  // such as undefined ones, are left out because their values would not identify a type.
  TypeSymbols(const MachoSection& section, const UnwindImage& image) {
    for (const RelocationNote& note : section_relocation_notes(section, *image.symbols)) {
      if (note.target) relocated_.try_emplace(note.address, note.target->name);
    }
    for (const MachoSymbol& symbol : image.view().symbols) {
      if (symbol.n_value == 0 || (symbol.n_type & N_STAB)) continue;
      if (auto name = image.symbols->strings().at(symbol.n_strx); name && !name->empty()) {
        by_address_.try_emplace(symbol.n_value, std::string(as_text(*name)));
      }
    }
  }

  std::optional<std::string> operator()(const LsdaType& type) const {
    // The relocation is looked up by where the field lies, the symbol by what the field holds.
    // Relocations go first, as an object's field need not hold the final address yet. A zero field
    // can be named by a relocation only.
    if (auto found = relocated_.find(type.field_address); found != relocated_.end()) return found->second;
    if (auto found = by_address_.find(type.value); !type.zero_field && found != by_address_.end()) {
      return found->second;
    }
    return std::nullopt;
  }

 private:
  std::map<uint64_t, std::string> relocated_;
  std::map<uint64_t, std::string> by_address_;
};

}  // namespace

bool is_unwind_section(const std::string& sectname) {
  return sectname == EH_FRAME || sectname == DEBUG_FRAME || sectname == EXCEPT_TABLE;
}

// A section with any name other than __gcc_except_tab is treated as call frames, so callers should
// ask is_unwind_section first.
std::vector<Node> unwind_files(const MachoSection& section, Bytes bytes, const MachoContext& macho) {
  const UnwindImage image{macho.symbols, macho.data, macho.swapped};
  if (name_field_text(section.sectname) != EXCEPT_TABLE) {
    const FrameSection frames = frame_section(section, bytes, image);
    return text_pair_files("frames", bytes, [frames](Sink& sink, bool human) {
      CallFramesWriter writer(sink, frames.machine, human);
      // std::ref makes the visit feed this very writer; a copy would keep what it gathered to
      // itself. The visit is an argument of finish and so completes before finish runs.
      writer.finish(visit_call_frames(frames, FrameDetail::full, std::ref(writer)));
    });
  }
  return text_pair_files("lsda", bytes, [section, bytes, image](Sink& sink, bool human) {
    const ByteReader reader(bytes, image.data.big_endian());
    std::vector<Lsda> lsdas;
    // Gathering the starts scans the sections again on each run of the callback, so that work is
    // not done while the tree is built.
    for (const LsdaStart& start : lsda_starts_of(section, image)) {
      lsdas.push_back(decode_lsda(reader, section.addr, start, image.address_size()));
    }
    append_lsda_text(sink, lsdas, TypeSymbols(section, image), human);
  });
}

}  // namespace tessel
