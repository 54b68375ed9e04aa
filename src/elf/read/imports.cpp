#include "elf/read/imports.hpp"

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "elf/read/relocations.hpp"

namespace tessel {
namespace {

// The names the dynamic relocations give to the places they patch, by address.
std::vector<GotSlot> slot_names(const ElfView& elf) {
  std::vector<GotSlot> names;
  if (!elf.dynsym) return names;
  const ElfSymbolTable& dynsym = *elf.dynsym;
  for (const ElfSectionHeader& section : elf.sections) {
    auto kind = relocation_kind(section.type);
    // Relr relocations carry no symbol, so they have no name to give.
    if (!kind || *kind == RelocationKind::Relr) continue;
    const ElfRelocationSection relocations = relocation_section(elf, section);
    // Symbol indexes mean something only in their own table, so sections tied to another one are
    // skipped.
    if (relocations.error || relocations.symbols != &dynsym) continue;
    for (uint64_t i = 0; i < relocations.count; ++i) {
      const ElfRelocation r = read_relocation(relocations, i, elf.is64);
      const uint32_t sym = decode_relocation_info(r.info, elf.is64, elf.header.machine, elf.file.big_endian()).sym;
      // Index 0 is the null symbol, as in relative relocations.
      if (sym == 0 || sym >= dynsym.symbols.size()) continue;
      auto name = elf_string(dynsym.strings, dynsym.symbols[sym].name);
      if (name && !name->empty()) names.push_back(GotSlot{r.offset, utf8_prefix_view(*name)});
    }
  }
  // Stable, so that when several relocations patch one address, `name_of_slot` finds the first in
  // section order.
  std::stable_sort(names.begin(), names.end(),
                   [](const GotSlot& a, const GotSlot& b) { return a.address < b.address; });
  return names;
}

std::optional<std::string_view> name_of_slot(const std::vector<GotSlot>& names, uint64_t slot) {
  auto found = std::lower_bound(names.begin(), names.end(), slot,
                                [](const GotSlot& entry, uint64_t wanted) { return entry.address < wanted; });
  if (found == names.end() || found->address != slot) return std::nullopt;
  return found->name;
}

std::optional<std::string_view> section_name(const ElfView& elf, const ElfSectionHeader& section) {
  auto name = elf_string(elf.section_names, section.name);
  if (!name) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(name->data()), name->size());
}

std::optional<uint64_t> section_address(const ElfView& elf, std::string_view wanted) {
  auto section = elf_section_named(elf, wanted);
  if (!section) return std::nullopt;
  return section->addr;
}

// x86-64: `jmp qword ptr [rip + disp32]` (ff 25), relative to the next instruction.
std::optional<uint64_t> x86_64_slot(ByteReader code, uint64_t address) {
  // Tries each byte, since other instructions such as `endbr64` may precede the jump. The bound
  // leaves room for all 6 bytes, so the displacement read below has a value.
  for (uint64_t i = 0; i + 6 <= code.size(); ++i) {
    if (code.u8(i) == 0xff && code.u8(i + 1) == 0x25) {
      const auto displacement = static_cast<int32_t>(*code.u32(i + 2));
      // At address 0x1020 with `i` 0 and displacement 0x2fe2, the slot is 0x1020 + 6 + 0x2fe2 =
      // 0x4008. Widening through a signed type lets a negative displacement reach backwards.
      return address + i + 6 + static_cast<uint64_t>(static_cast<int64_t>(displacement));
    }
  }
  return std::nullopt;
}

// i386: `jmp dword ptr [abs32]` (ff 25), or `jmp dword ptr [ebx + disp32]` (ff a3) with
// ebx holding the address of the GOT.
std::optional<uint64_t> i386_slot(ByteReader code, std::optional<uint64_t> got) {
  for (uint64_t i = 0; i + 6 <= code.size(); ++i) {
    if (code.u8(i) != 0xff) continue;
    if (code.u8(i + 1) == 0x25) return *code.u32(i + 2);
    // The sum wraps at 32 bits, so displacements can be negative: GOT 0x4000 plus 0xfffffff8 gives
    // 0x3ff8. Without a GOT address this form is passed over.
    if (code.u8(i + 1) == 0xa3 && got) return (*got + *code.u32(i + 2)) & UINT32_MAX;
  }
  return std::nullopt;
}

// AArch64: `adrp x16, page` then `ldr x17, [x16, #offset]`.
std::optional<uint64_t> aarch64_slot(ByteReader code, uint64_t address) {
  for (uint64_t i = 0; i + 8 <= code.size(); i += 4) {
    const uint32_t adrp = *code.u32(i);
    const uint32_t ldr = *code.u32(i + 4);
    // The masks leave out the register fields, so the pair matches whichever registers it uses.
    if ((adrp & 0x9f000000) != 0x90000000 || (ldr & 0xffc00000) != 0xf9400000) continue;
    // The 21-bit page count is split: its low two bits sit at bits 29 and 30, the other 19 from
    // bit 5 up. Shifting left and back by 43 copies its sign bit upwards, so 0x1fffff becomes -1.
    const uint64_t pages = uint64_t{(adrp >> 5) & 0x7ffff} << 2 | ((adrp >> 29) & 3);
    const int64_t signed_pages = static_cast<int64_t>(pages << 43) >> 43;
    const uint64_t page = ((address + i) & ~uint64_t{0xfff}) + static_cast<uint64_t>(signed_pages * 4096);
    // A 64-bit load stores its offset in units of 8 bytes: a field of 3 means 24.
    return page + uint64_t{(ldr >> 10) & 0xfff} * 8;
  }
  return std::nullopt;
}

// Any other sh_entsize, such as 0 or 4, is replaced by a usual size. The result is the loop step
// in `plt_entries`, so it must not be 0.
uint64_t entry_size(const ElfSectionHeader& section, std::string_view name) {
  if (section.entsize == 8 || section.entsize == 16) return section.entsize;
  return name == ".plt.got" ? 8 : 16;
}

bool is_plt(std::string_view name) { return name == ".plt" || name == ".plt.sec" || name == ".plt.got"; }
bool is_got(std::string_view name) { return name == ".got" || name == ".got.plt"; }

std::vector<PltEntry> plt_entries(const ElfView& elf, const std::vector<GotSlot>& names) {
  std::vector<PltEntry> entries;
  const uint16_t machine = elf.header.machine;
  if (machine != EM_X86_64 && machine != EM_386 && machine != EM_AARCH64) return entries;
  const std::optional<uint64_t> got = section_address(elf, ".got.plt");
  for (uint64_t index = 1; index < elf.sections.size(); ++index) {
    const ElfSectionHeader& section = elf.sections[index];
    const auto name = section_name(elf, section);
    if (!name || !is_plt(*name) || section.type == SHT_NOBITS) continue;
    const auto bytes = elf.file.bytes(section.offset, section.size);
    if (!bytes) continue;
    const uint64_t size = entry_size(section, *name);
    // Bytes at the end that do not fill an entry are ignored.
    for (uint64_t at = 0; at + size <= section.size; at += size) {
      const ByteReader code(bytes->subspan(at, size), false);
      const uint64_t address = section.addr + at;
      const std::optional<uint64_t> slot = machine == EM_X86_64 ? x86_64_slot(code, address)
                                           : machine == EM_386  ? i386_slot(code, got)
                                                                : aarch64_slot(code, address);
      if (!slot) continue;
      // An entry whose slot no relocation names is left out, as happens with the resolver stub
      // that opens a lazy PLT.
      if (auto symbol = name_of_slot(names, *slot)) entries.push_back(PltEntry{address, size, *symbol, index});
    }
  }
  return entries;
}

std::vector<GotSlot> got_slots(const ElfView& elf, const std::vector<GotSlot>& names) {
  std::vector<GotSlot> slots;
  for (const ElfSectionHeader& section : elf.sections) {
    const auto name = section_name(elf, section);
    if (!name || !is_got(*name)) continue;
    auto first = std::lower_bound(names.begin(), names.end(), section.addr,
                                  [](const GotSlot& slot, uint64_t wanted) { return slot.address < wanted; });
    // `lower_bound` ensures the address is not below the section, so the subtraction cannot wrap.
    // For a section at 0x3fc0 of size 0x40, slot 0x3ff8 is in and 0x4000 is out.
    for (; first != names.end() && first->address - section.addr < section.size; ++first) slots.push_back(*first);
  }
  // The sections may come in any address order, so the joined runs need sorting again.
  std::sort(slots.begin(), slots.end(), [](const GotSlot& a, const GotSlot& b) { return a.address < b.address; });
  return slots;
}

}  // namespace

ElfImports elf_imports(const ElfView& elf) {
  const std::vector<GotSlot> names = slot_names(elf);
  if (names.empty()) return {};
  return ElfImports{plt_entries(elf, names), got_slots(elf, names)};
}

}  // namespace tessel
