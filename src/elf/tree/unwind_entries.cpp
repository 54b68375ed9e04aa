#include "elf/tree/unwind_entries.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "elf/read/relocations.hpp"
#include "entries/entries.hpp"
#include "unwind/read/call_frames.hpp"
#include "unwind/read/eh_frame_hdr.hpp"
#include "unwind/read/lsda.hpp"
#include "unwind/text/unwind_text.hpp"

namespace tessel {
namespace {

FrameMachine frame_machine(uint16_t machine) {
  switch (machine) {
    case EM_386: return FrameMachine::x86;
    case EM_X86_64: return FrameMachine::x86_64;
    case EM_ARM: return FrameMachine::arm;
    case EM_AARCH64: return FrameMachine::aarch64;
    case EM_MIPS: return FrameMachine::mips;
    case EM_PPC: return FrameMachine::ppc;
    case EM_PPC64: return FrameMachine::ppc64;
    case EM_RISCV: return FrameMachine::riscv;
    case EM_SPARCV9: return FrameMachine::sparc;
    case EM_S390: return FrameMachine::s390x;
  }
  return FrameMachine::other;
}

uint8_t address_size(const ElfView& elf) { return elf.is64 ? 8 : 4; }

std::string section_name(const ElfView& elf, const ElfSectionHeader& section) {
  auto name = elf_string(elf.section_names, section.name);
  return name ? std::string(as_text(*name)) : std::string();
}

FrameSection frame_section(const ElfView& elf, const ElfSectionHeader& section, Bytes bytes, bool is_eh) {
  return {bytes, section.addr, elf.file.big_endian(), address_size(elf), is_eh, frame_machine(elf.header.machine)};
}

// The file's .eh_frame, which the other exception sections point into.
std::optional<FrameSection> eh_frame_section(const ElfView& elf) {
  for (const ElfSectionHeader& section : elf.sections) {
    if (section.type == SHT_NOBITS || section_name(elf, section) != ".eh_frame") continue;
    if (auto bytes = elf.file.bytes(section.offset, section.size)) return frame_section(elf, section, *bytes, true);
  }
  return std::nullopt;
}

std::optional<std::string> symbol_name(const ElfSymbolTable& table, uint64_t index) {
  if (index == 0 || index >= table.symbols.size()) return std::nullopt;
  auto name = elf_string(table.strings, table.symbols[index].name);
  if (!name || name->empty()) return std::nullopt;
  return std::string(as_text(*name));
}

// Names of what a type table entry points at: the symbol of the relocation that fills
// the field (objects) or the word it points at (linked files), else a symbol there.
class TypeSymbols {
 public:
  TypeSymbols(const ElfView& elf, uint64_t section_index) : relocatable_(elf.header.type == ET_REL) {
    for (const auto& table : {elf.symtab, elf.dynsym}) {
      if (!table) continue;
      for (uint64_t i = 1; i < table->symbols.size(); ++i) {
        const ElfSymbol& symbol = table->symbols[i];
        if (symbol.value == 0 || symbol.shndx == 0) continue;
        if (auto name = symbol_name(*table, i)) by_address_.try_emplace(symbol.value, std::move(*name));
      }
    }
    for (const ElfSectionHeader& section : elf.sections) {
      if (!relocation_kind(section.type) || is_android_packed(section.type)) continue;
      if (relocatable_ ? section.info != section_index : !(section.flags & SHF_ALLOC)) continue;
      add_relocations(elf, section);
    }
  }

  std::optional<std::string> operator()(const LsdaType& type) const {
    const uint64_t slot = relocatable_ || !type.indirect ? type.field_address : type.value;
    if (auto found = relocated_.find(slot); found != relocated_.end()) return found->second;
    if (auto found = by_address_.find(type.value); !type.zero_field && found != by_address_.end()) {
      return found->second;
    }
    return std::nullopt;
  }

 private:
  void add_relocations(const ElfView& elf, const ElfSectionHeader& section) {
    const ElfRelocationSection relocations = relocation_section(elf, section);
    if (relocations.error || relocations.packed) return;
    for (uint64_t i = 0; i < relocations.count; ++i) {
      const ElfRelocation relocation = read_relocation(relocations, i, elf.is64);
      const RelocationInfo info = decode_relocation_info(relocation.info, elf.is64, elf.header.machine,
                                                         elf.file.big_endian());
      std::optional<std::string> name;
      if (relocations.symbols) name = symbol_name(*relocations.symbols, info.sym);
      // A relative relocation names no symbol: the symbol at the address it writes does.
      if (!name && info.sym == 0) {
        auto target = by_address_.find(static_cast<uint64_t>(relocation.addend));
        if (target != by_address_.end()) name = target->second;
      }
      if (name) relocated_.try_emplace(relocation.offset, std::move(*name));
    }
  }

 private:
  const bool relocatable_;
  std::map<uint64_t, std::string> relocated_;
  std::map<uint64_t, std::string> by_address_;
};

void add_files(std::vector<Node>& children, std::vector<Node> files) {
  for (Node& file : files) children.push_back(std::move(file));
}

}  // namespace

void add_unwind_files(const std::shared_ptr<const ElfView>& view, uint64_t index, std::string_view name,
                      std::optional<Bytes> bytes, std::vector<Node>& children) {
  if (!bytes) return;
  const ElfSectionHeader& section = view->sections[index];
  const ElfView& elf = *view;
  if (name == ".eh_frame" || name == ".debug_frame") {
    const FrameSection frames = frame_section(elf, section, *bytes, name == ".eh_frame");
    add_files(children, text_pair_files("frames", *bytes, [frames](Sink& sink, bool human) {
      append_call_frames_text(sink, decode_call_frames(frames), frames.machine, human);
    }));
  } else if (name == ".eh_frame_hdr") {
    const ByteReader reader(*bytes, elf.file.big_endian());
    add_files(children, text_pair_files("table", *bytes, [view, reader, section](Sink& sink, bool human) {
      const EhFrameHdr hdr = decode_eh_frame_hdr(reader, section.addr, address_size(*view));
      std::vector<CheckedHdrEntry> checks;
      if (auto eh_frame = eh_frame_section(*view); eh_frame && human) {
        checks = check_eh_frame_hdr(hdr, decode_call_frames(*eh_frame), eh_frame->address);
      }
      append_eh_frame_hdr_text(sink, hdr, checks, human);
    }));
  } else if (name == ".gcc_except_table" || name.starts_with(".gcc_except_table.")) {
    const ByteReader reader(*bytes, elf.file.big_endian());
    add_files(children, text_pair_files("lsda", *bytes, [view, reader, section, index](Sink& sink, bool human) {
      std::vector<Lsda> lsdas;
      const std::optional<FrameSection> eh_frame = eh_frame_section(*view);
      const FrameTable frames = eh_frame ? decode_call_frames(*eh_frame) : FrameTable{};
      for (const LsdaStart& start : lsda_starts(frames, section.addr, section.size)) {
        lsdas.push_back(decode_lsda(reader, section.addr, start, address_size(*view)));
      }
      TypeSymbols symbols(*view, index);
      append_lsda_text(sink, lsdas, std::cref(symbols), human);
    }));
  }
}

}  // namespace tessel
