#include "elf/tree/unwind_entries.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "elf/read/arm_exidx.hpp"
#include "elf/read/function_names.hpp"
#include "elf/read/relocated_section.hpp"
#include "elf/read/relocations.hpp"
#include "elf/text/arm_unwind_text.hpp"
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

// The call frame section `index` with its relocations applied, so that the FDEs of an
// object name their functions and LSDAs by offsets in their sections.
class RelocatedFrames {
 public:
  RelocatedFrames(const ElfView& elf, uint64_t index, bool is_eh)
      : bytes_(relocated_section_bytes(elf, index)),
        section_{Bytes(bytes_), elf.sections[index].addr, elf.file.big_endian(), address_size(elf), is_eh,
                 frame_machine(elf.header.machine)} {}
  RelocatedFrames(const RelocatedFrames&) = delete;
  RelocatedFrames& operator=(const RelocatedFrames&) = delete;

  const FrameSection& section() const { return section_; }

 private:
  std::vector<uint8_t> bytes_;
  FrameSection section_;
};

// The FDEs of section `index`, without their instructions.
FrameTable frame_fields(const ElfView& elf, uint64_t index) {
  return decode_call_frames(RelocatedFrames(elf, index, true).section(), FrameDetail::fields);
}

// The file's .eh_frame, which the other exception sections point into.
std::optional<uint64_t> eh_frame_index(const ElfView& elf) {
  for (uint64_t index = 0; index < elf.sections.size(); ++index) {
    const ElfSectionHeader& section = elf.sections[index];
    if (section.type != SHT_NOBITS && section_name(elf, section) == ".eh_frame") return index;
  }
  return std::nullopt;
}

std::optional<std::string> symbol_name(const ElfSymbolTable& table, uint64_t index) {
  if (index == 0 || index >= table.symbols.size()) return std::nullopt;
  auto name = elf_string(table.strings, table.symbols[index].name);
  if (!name || name->empty()) return std::nullopt;
  return std::string(as_text(*name));
}

// Names of what a type table entry points at. In a linked file: the symbol of the
// relocation that fills the word it points at (an indirect entry), else the symbol at
// its address. In an object: the symbol of the relocation that fills the field; when
// that is a section's symbol, the relocation at the entry's offset in that section (the
// word through which the typeinfo is reached).
class TypeSymbols {
 public:
  TypeSymbols(const ElfView& elf, uint64_t section_index)
      : relocatable_(elf.header.type == ET_REL), section_index_(section_index) {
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
      if (relocatable_ || (section.flags & SHF_ALLOC)) add_relocations(elf, section);
    }
  }

  std::optional<std::string> operator()(const LsdaType& type) const {
    if (relocatable_) {
      auto field = relocated_.find({section_index_, type.field_address});
      if (field == relocated_.end()) return std::nullopt;
      if (!field->second.section) return field->second.name;
      auto word = relocated_.find({*field->second.section, type.value});
      return word == relocated_.end() ? std::nullopt : word->second.name;
    }
    const uint64_t slot = type.indirect ? type.value : type.field_address;
    if (auto found = relocated_.find({0, slot}); found != relocated_.end()) return found->second.name;
    if (auto found = by_address_.find(type.value); !type.zero_field && found != by_address_.end()) {
      return found->second;
    }
    return std::nullopt;
  }

 private:
  // What a relocation names: a symbol, or the section whose symbol it uses.
  struct Target {
    std::optional<std::string> name;
    std::optional<uint64_t> section;
  };

  void add_relocations(const ElfView& elf, const ElfSectionHeader& section) {
    const ElfRelocationSection relocations = relocation_section(elf, section);
    if (relocations.error || relocations.packed) return;
    // An object's relocations are placed by offset in the section they patch.
    const uint64_t patched = relocatable_ ? section.info : 0;
    for (uint64_t i = 0; i < relocations.count; ++i) {
      const ElfRelocation relocation = read_relocation(relocations, i, elf.is64);
      const RelocationInfo info = decode_relocation_info(relocation.info, elf.is64, elf.header.machine,
                                                         elf.file.big_endian());
      Target target;
      if (relocations.symbols) {
        target.name = symbol_name(*relocations.symbols, info.sym);
        if (!target.name && info.sym != 0 && info.sym < relocations.symbols->symbols.size()) {
          target.section = relocations.symbols->symbols[info.sym].shndx;
        }
      }
      // A relative relocation names no symbol: the symbol at the address it writes does.
      if (!target.name && info.sym == 0) {
        auto found = by_address_.find(static_cast<uint64_t>(relocation.addend));
        if (found != by_address_.end()) target.name = found->second;
      }
      if (target.name || target.section) relocated_.try_emplace({patched, relocation.offset}, std::move(target));
    }
  }

  const bool relocatable_;
  const uint64_t section_index_;
  std::map<std::pair<uint64_t, uint64_t>, Target> relocated_;
  std::map<uint64_t, std::string> by_address_;
};

// The .ARM.extab that the entries of the index `name` point into: the one of the same
// suffix (objects with a section per function), else the file's .ARM.extab.
std::optional<uint64_t> arm_table_index(const ElfView& elf, std::string_view index_name) {
  const std::string own = ".ARM.extab" + std::string(index_name.substr(std::string_view(".ARM.exidx").size()));
  std::optional<uint64_t> any;
  for (uint64_t i = 0; i < elf.sections.size(); ++i) {
    const std::string name = section_name(elf, elf.sections[i]);
    if (name == own) return i;
    if (name == ".ARM.extab" && !any) any = i;
  }
  return any;
}

ArmExidxTable decoded_arm_index(const ElfView& elf, uint64_t index, std::optional<uint64_t> table) {
  const std::vector<uint8_t> index_bytes = relocated_section_bytes(elf, index);
  const std::vector<uint8_t> table_bytes = table ? relocated_section_bytes(elf, *table) : std::vector<uint8_t>();
  const bool big_endian = elf.file.big_endian();
  return decode_arm_exidx(ByteReader(Bytes(index_bytes), big_endian), elf.sections[index].addr,
                          ByteReader(Bytes(table_bytes), big_endian), table ? elf.sections[*table].addr : 0);
}

bool is_arm_table(const ElfView& elf, std::string_view name) {
  return elf.header.machine == EM_ARM && (name == ".ARM.extab" || name.starts_with(".ARM.extab."));
}

// The sections that hold LSDAs: .gcc_except_table, and on ARM .ARM.extab, where they
// follow the unwind instructions of a generic personality routine.
bool is_lsda_section(const ElfView& elf, std::string_view name) {
  return name == ".gcc_except_table" || name.starts_with(".gcc_except_table.") || is_arm_table(elf, name);
}

// The LSDAs inside `section` that the file's call frames (on ARM: its exception index
// entries) point at.
std::vector<LsdaStart> lsda_starts_of(const ElfView& elf, std::string_view name, const ElfSectionHeader& section) {
  if (!is_arm_table(elf, name)) {
    const std::optional<uint64_t> eh_frame = eh_frame_index(elf);
    const FrameTable frames = eh_frame ? frame_fields(elf, *eh_frame) : FrameTable{};
    return lsda_starts(frames, section.addr, section.size);
  }
  const std::string index_name = ".ARM.exidx" + std::string(name.substr(std::string_view(".ARM.extab").size()));
  std::set<LsdaStart> starts;
  for (uint64_t i = 0; i < elf.sections.size(); ++i) {
    if (section_name(elf, elf.sections[i]) != index_name) continue;
    for (const ArmExidxEntry& entry : decoded_arm_index(elf, i, arm_table_index(elf, index_name)).entries) {
      if (entry.lsda && *entry.lsda >= section.addr && *entry.lsda - section.addr < section.size) {
        starts.insert({*entry.lsda, entry.function});
      }
    }
  }
  return {starts.begin(), starts.end()};
}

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
    add_files(children, text_pair_files("frames", *bytes, [view, index, is_eh = name == ".eh_frame"](Sink& sink, bool human) {
      const RelocatedFrames frames(*view, index, is_eh);
      CallFramesWriter writer(sink, frames.section().machine, human);
      writer.finish(visit_call_frames(frames.section(), FrameDetail::full, std::ref(writer)));
    }));
  } else if (name == ".eh_frame_hdr") {
    const ByteReader reader(*bytes, elf.file.big_endian());
    add_files(children, text_pair_files("table", *bytes, [view, reader, section](Sink& sink, bool human) {
      const EhFrameHdr hdr = decode_eh_frame_hdr(reader, section.addr, address_size(*view));
      std::vector<CheckedHdrEntry> checks;
      if (auto eh_frame = eh_frame_index(*view); eh_frame && human) {
        checks = check_eh_frame_hdr(hdr, frame_fields(*view, *eh_frame), view->sections[*eh_frame].addr);
      }
      append_eh_frame_hdr_text(sink, hdr, checks, human);
    }));
  } else if (elf.header.machine == EM_ARM && (name == ".ARM.exidx" || name.starts_with(".ARM.exidx."))) {
    const std::optional<uint64_t> table = arm_table_index(elf, name);
    add_files(children, text_pair_files("unwind", *bytes, [view, index, table](Sink& sink, bool human) {
      // Relocatable files name no functions by address: their sections all start at 0.
      const ElfFunctionNames functions = view->header.type == ET_REL ? ElfFunctionNames() : ElfFunctionNames(*view);
      append_arm_exidx_text(sink, decoded_arm_index(*view, index, table), functions, human);
    }));
  } else if (is_lsda_section(elf, name)) {
    add_files(children, text_pair_files("lsda", *bytes, [view, section, index, name = std::string(name)](Sink& sink, bool human) {
      const std::vector<uint8_t> bytes = relocated_section_bytes(*view, index);
      const ByteReader reader(Bytes(bytes), view->file.big_endian());
      std::vector<Lsda> lsdas;
      for (const LsdaStart& start : lsda_starts_of(*view, name, section)) {
        lsdas.push_back(decode_lsda(reader, section.addr, start, address_size(*view)));
      }
      TypeSymbols symbols(*view, index);
      append_lsda_text(sink, lsdas, std::cref(symbols), human);
    }));
  }
}

}  // namespace tessel
