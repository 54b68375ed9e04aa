// Constants of the dynamic section and the symbol version sections, with the names the
// texts show for them. Like elf/read/constants.hpp: one X(identifier, value, text) list
// per family, expanded into the constants below and into the renderers' name tables.
// Identifiers and values follow <elf.h>; list order is the order flag names print in.
#pragma once

#include <cstdint>

// d_tag. Range markers (DT_LOOS, DT_VALRNGLO ...) and DT_ENCODING, which shares its
// value with DT_PREINIT_ARRAY, are not tags of their own and are left out.
#define TESSEL_ELF_DYNAMIC_TAGS(X) \
  X(DT_NULL, 0, "NULL") \
  X(DT_NEEDED, 1, "NEEDED") \
  X(DT_PLTRELSZ, 2, "PLTRELSZ") \
  X(DT_PLTGOT, 3, "PLTGOT") \
  X(DT_HASH, 4, "HASH") \
  X(DT_STRTAB, 5, "STRTAB") \
  X(DT_SYMTAB, 6, "SYMTAB") \
  X(DT_RELA, 7, "RELA") \
  X(DT_RELASZ, 8, "RELASZ") \
  X(DT_RELAENT, 9, "RELAENT") \
  X(DT_STRSZ, 10, "STRSZ") \
  X(DT_SYMENT, 11, "SYMENT") \
  X(DT_INIT, 12, "INIT") \
  X(DT_FINI, 13, "FINI") \
  X(DT_SONAME, 14, "SONAME") \
  X(DT_RPATH, 15, "RPATH") \
  X(DT_SYMBOLIC, 16, "SYMBOLIC") \
  X(DT_REL, 17, "REL") \
  X(DT_RELSZ, 18, "RELSZ") \
  X(DT_RELENT, 19, "RELENT") \
  X(DT_PLTREL, 20, "PLTREL") \
  X(DT_DEBUG, 21, "DEBUG") \
  X(DT_TEXTREL, 22, "TEXTREL") \
  X(DT_JMPREL, 23, "JMPREL") \
  X(DT_BIND_NOW, 24, "BIND_NOW") \
  X(DT_INIT_ARRAY, 25, "INIT_ARRAY") \
  X(DT_FINI_ARRAY, 26, "FINI_ARRAY") \
  X(DT_INIT_ARRAYSZ, 27, "INIT_ARRAYSZ") \
  X(DT_FINI_ARRAYSZ, 28, "FINI_ARRAYSZ") \
  X(DT_RUNPATH, 29, "RUNPATH") \
  X(DT_FLAGS, 30, "FLAGS") \
  X(DT_PREINIT_ARRAY, 32, "PREINIT_ARRAY") \
  X(DT_PREINIT_ARRAYSZ, 33, "PREINIT_ARRAYSZ") \
  X(DT_SYMTAB_SHNDX, 34, "SYMTAB_SHNDX") \
  X(DT_RELRSZ, 35, "RELRSZ") \
  X(DT_RELR, 36, "RELR") \
  X(DT_RELRENT, 37, "RELRENT") \
  X(DT_GNU_PRELINKED, 0x6ffffdf5, "GNU_PRELINKED") \
  X(DT_GNU_CONFLICTSZ, 0x6ffffdf6, "GNU_CONFLICTSZ") \
  X(DT_GNU_LIBLISTSZ, 0x6ffffdf7, "GNU_LIBLISTSZ") \
  X(DT_CHECKSUM, 0x6ffffdf8, "CHECKSUM") \
  X(DT_PLTPADSZ, 0x6ffffdf9, "PLTPADSZ") \
  X(DT_MOVEENT, 0x6ffffdfa, "MOVEENT") \
  X(DT_MOVESZ, 0x6ffffdfb, "MOVESZ") \
  X(DT_FEATURE_1, 0x6ffffdfc, "FEATURE_1") \
  X(DT_POSFLAG_1, 0x6ffffdfd, "POSFLAG_1") \
  X(DT_SYMINSZ, 0x6ffffdfe, "SYMINSZ") \
  X(DT_SYMINENT, 0x6ffffdff, "SYMINENT") \
  X(DT_GNU_HASH, 0x6ffffef5, "GNU_HASH") \
  X(DT_TLSDESC_PLT, 0x6ffffef6, "TLSDESC_PLT") \
  X(DT_TLSDESC_GOT, 0x6ffffef7, "TLSDESC_GOT") \
  X(DT_GNU_CONFLICT, 0x6ffffef8, "GNU_CONFLICT") \
  X(DT_GNU_LIBLIST, 0x6ffffef9, "GNU_LIBLIST") \
  X(DT_CONFIG, 0x6ffffefa, "CONFIG") \
  X(DT_DEPAUDIT, 0x6ffffefb, "DEPAUDIT") \
  X(DT_AUDIT, 0x6ffffefc, "AUDIT") \
  X(DT_PLTPAD, 0x6ffffefd, "PLTPAD") \
  X(DT_MOVETAB, 0x6ffffefe, "MOVETAB") \
  X(DT_SYMINFO, 0x6ffffeff, "SYMINFO") \
  X(DT_VERSYM, 0x6ffffff0, "VERSYM") \
  X(DT_RELACOUNT, 0x6ffffff9, "RELACOUNT") \
  X(DT_RELCOUNT, 0x6ffffffa, "RELCOUNT") \
  X(DT_FLAGS_1, 0x6ffffffb, "FLAGS_1") \
  X(DT_VERDEF, 0x6ffffffc, "VERDEF") \
  X(DT_VERDEFNUM, 0x6ffffffd, "VERDEFNUM") \
  X(DT_VERNEED, 0x6ffffffe, "VERNEED") \
  X(DT_VERNEEDNUM, 0x6fffffff, "VERNEEDNUM") \
  X(DT_AUXILIARY, 0x7ffffffd, "AUXILIARY") \
  X(DT_FILTER, 0x7fffffff, "FILTER")

// d_val of DT_FLAGS.
#define TESSEL_ELF_DYNAMIC_FLAGS(X) \
  X(DF_ORIGIN, 0x1, "ORIGIN") \
  X(DF_SYMBOLIC, 0x2, "SYMBOLIC") \
  X(DF_TEXTREL, 0x4, "TEXTREL") \
  X(DF_BIND_NOW, 0x8, "BIND_NOW") \
  X(DF_STATIC_TLS, 0x10, "STATIC_TLS")

// d_val of DT_FLAGS_1.
#define TESSEL_ELF_DYNAMIC_FLAGS_1(X) \
  X(DF_1_NOW, 0x1, "NOW") \
  X(DF_1_GLOBAL, 0x2, "GLOBAL") \
  X(DF_1_GROUP, 0x4, "GROUP") \
  X(DF_1_NODELETE, 0x8, "NODELETE") \
  X(DF_1_LOADFLTR, 0x10, "LOADFLTR") \
  X(DF_1_INITFIRST, 0x20, "INITFIRST") \
  X(DF_1_NOOPEN, 0x40, "NOOPEN") \
  X(DF_1_ORIGIN, 0x80, "ORIGIN") \
  X(DF_1_DIRECT, 0x100, "DIRECT") \
  X(DF_1_TRANS, 0x200, "TRANS") \
  X(DF_1_INTERPOSE, 0x400, "INTERPOSE") \
  X(DF_1_NODEFLIB, 0x800, "NODEFLIB") \
  X(DF_1_NODUMP, 0x1000, "NODUMP") \
  X(DF_1_CONFALT, 0x2000, "CONFALT") \
  X(DF_1_ENDFILTEE, 0x4000, "ENDFILTEE") \
  X(DF_1_DISPRELDNE, 0x8000, "DISPRELDNE") \
  X(DF_1_DISPRELPND, 0x10000, "DISPRELPND") \
  X(DF_1_NODIRECT, 0x20000, "NODIRECT") \
  X(DF_1_IGNMULDEF, 0x40000, "IGNMULDEF") \
  X(DF_1_NOKSYMS, 0x80000, "NOKSYMS") \
  X(DF_1_NOHDR, 0x100000, "NOHDR") \
  X(DF_1_EDITED, 0x200000, "EDITED") \
  X(DF_1_NORELOC, 0x400000, "NORELOC") \
  X(DF_1_SYMINTPOSE, 0x800000, "SYMINTPOSE") \
  X(DF_1_GLOBAUDIT, 0x1000000, "GLOBAUDIT") \
  X(DF_1_SINGLETON, 0x2000000, "SINGLETON") \
  X(DF_1_STUB, 0x4000000, "STUB") \
  X(DF_1_PIE, 0x8000000, "PIE") \
  X(DF_1_KMOD, 0x10000000, "KMOD") \
  X(DF_1_WEAKFILTER, 0x20000000, "WEAKFILTER") \
  X(DF_1_NOCOMMON, 0x40000000, "NOCOMMON")

// d_val of DT_POSFLAG_1.
#define TESSEL_ELF_DYNAMIC_POSFLAGS_1(X) \
  X(DF_P1_LAZYLOAD, 0x1, "LAZYLOAD") \
  X(DF_P1_GROUPPERM, 0x2, "GROUPPERM")

// vd_flags and vna_flags.
#define TESSEL_ELF_VERSION_FLAGS(X) \
  X(VER_FLG_BASE, 0x1, "BASE") \
  X(VER_FLG_WEAK, 0x2, "WEAK")

// The version indexes every file has; the others are defined by its version sections.
#define TESSEL_ELF_RESERVED_VERSION_INDEXES(X) \
  X(VER_NDX_LOCAL, 0, "*local*") \
  X(VER_NDX_GLOBAL, 1, "*global*")

namespace tessel {

#define TESSEL_ELF_DYNAMIC_U16(id, value, text) inline constexpr uint16_t id{value};
#define TESSEL_ELF_DYNAMIC_U64(id, value, text) inline constexpr uint64_t id{value};

TESSEL_ELF_DYNAMIC_TAGS(TESSEL_ELF_DYNAMIC_U64)
TESSEL_ELF_DYNAMIC_FLAGS(TESSEL_ELF_DYNAMIC_U64)
TESSEL_ELF_DYNAMIC_FLAGS_1(TESSEL_ELF_DYNAMIC_U64)
TESSEL_ELF_DYNAMIC_POSFLAGS_1(TESSEL_ELF_DYNAMIC_U64)
TESSEL_ELF_VERSION_FLAGS(TESSEL_ELF_DYNAMIC_U16)
TESSEL_ELF_RESERVED_VERSION_INDEXES(TESSEL_ELF_DYNAMIC_U16)

#undef TESSEL_ELF_DYNAMIC_U16
#undef TESSEL_ELF_DYNAMIC_U64

// The bit of a versym entry that hides the symbol's version from other files.
inline constexpr uint16_t VERSYM_HIDDEN{0x8000};

}  // namespace tessel
