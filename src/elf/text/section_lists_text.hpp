// The small per-section and per-segment lists of ELF files: the pointer arrays
// (`pointers`), the members of a section group (`members`) and the program
// interpreter (`interpreter`).
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_reader.hpp"
#include "base/sink.hpp"
#include "base/unsupported_items.hpp"
#include "elf/read/function_names.hpp"
#include "elf/read/view.hpp"

namespace tessel {

// One line per word of an SHT_INIT_ARRAY, SHT_FINI_ARRAY or SHT_PREINIT_ARRAY section
// at `address`: `address: value name`, the name of the function the word points at when
// `functions` has one. A section whose sh_entsize is not 0 or the word size is one
// error row; bytes left over after the last word end the list with an error row.
void append_pointers(Sink& sink, ByteReader words, uint64_t address, const ElfSectionHeader& section, bool is64,
                     const ElfFunctionNames& functions);

// The flags word of an SHT_GROUP section, then one line per member: its section index
// and name. A member index outside the section headers is an error row.
void append_group_members(Sink& sink, ByteReader group, const ElfSectionHeader& section, const ElfView& elf);
// Flag bits of the group without a name, recorded while planning.
void record_group_unsupported(ByteReader group, UnsupportedItems& unsupported);

// The path a PT_INTERP segment names: its bytes up to the first NUL.
std::string interpreter_text(Bytes segment);

}  // namespace tessel
