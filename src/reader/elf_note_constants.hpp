// Constants of ELF notes and section groups, and the names the texts show for them.
// Same pattern as reader/elf_constants.hpp: each family is one list of
// X(identifier, value, display text); identifiers follow <elf.h> where it has them.
#pragma once

#include <cstdint>

// Note types of the owner "GNU".
#define TESSEL_ELF_GNU_NOTE_TYPES(X) \
  X(NT_GNU_ABI_TAG, 1, "NT_GNU_ABI_TAG") \
  X(NT_GNU_HWCAP, 2, "NT_GNU_HWCAP") \
  X(NT_GNU_BUILD_ID, 3, "NT_GNU_BUILD_ID") \
  X(NT_GNU_GOLD_VERSION, 4, "NT_GNU_GOLD_VERSION") \
  X(NT_GNU_PROPERTY_TYPE_0, 5, "NT_GNU_PROPERTY_TYPE_0")

// Note types of the owner "Go".
#define TESSEL_ELF_GO_NOTE_TYPES(X) \
  X(NT_GO_BUILD_ID, 4, "NT_GO_BUILD_ID")

// Note types of the owner "stapsdt" (SystemTap probes).
#define TESSEL_ELF_STAPSDT_NOTE_TYPES(X) \
  X(NT_STAPSDT, 3, "NT_STAPSDT")

// Note types of the owner "FDO".
#define TESSEL_ELF_FDO_NOTE_TYPES(X) \
  X(NT_FDO_PACKAGING_METADATA, 0xcafe1a7e, "NT_FDO_PACKAGING_METADATA")

// The operating system word of NT_GNU_ABI_TAG.
#define TESSEL_ELF_NOTE_ABI_OSES(X) \
  X(ELF_NOTE_OS_LINUX, 0, "Linux") \
  X(ELF_NOTE_OS_GNU, 1, "Hurd") \
  X(ELF_NOTE_OS_SOLARIS2, 2, "Solaris") \
  X(ELF_NOTE_OS_FREEBSD, 3, "FreeBSD") \
  X(ELF_NOTE_OS_NETBSD, 4, "NetBSD") \
  X(ELF_NOTE_OS_SYLLABLE, 5, "Syllable")

// pr_type of NT_GNU_PROPERTY_TYPE_0 properties, the same for every machine.
#define TESSEL_ELF_GNU_PROPERTY_TYPES(X) \
  X(GNU_PROPERTY_STACK_SIZE, 1, "stack size") \
  X(GNU_PROPERTY_NO_COPY_ON_PROTECTED, 2, "no copy on protected")

// pr_type of x86 and x86-64 files.
#define TESSEL_ELF_X86_PROPERTY_TYPES(X) \
  X(GNU_PROPERTY_X86_FEATURE_1_AND, 0xc0000002, "x86 feature") \
  X(GNU_PROPERTY_X86_ISA_1_NEEDED, 0xc0008002, "x86 ISA needed") \
  X(GNU_PROPERTY_X86_ISA_1_USED, 0xc0010002, "x86 ISA used")

// pr_type of AArch64 files.
#define TESSEL_ELF_AARCH64_PROPERTY_TYPES(X) \
  X(GNU_PROPERTY_AARCH64_FEATURE_1_AND, 0xc0000000, "AArch64 feature")

// Bits of GNU_PROPERTY_X86_FEATURE_1_AND.
#define TESSEL_ELF_X86_FEATURE_1_FLAGS(X) \
  X(GNU_PROPERTY_X86_FEATURE_1_IBT, 0x1, "IBT") \
  X(GNU_PROPERTY_X86_FEATURE_1_SHSTK, 0x2, "SHSTK")

// Bits of GNU_PROPERTY_X86_ISA_1_NEEDED and _USED.
#define TESSEL_ELF_X86_ISA_1_FLAGS(X) \
  X(GNU_PROPERTY_X86_ISA_1_BASELINE, 0x1, "x86-64-baseline") \
  X(GNU_PROPERTY_X86_ISA_1_V2, 0x2, "x86-64-v2") \
  X(GNU_PROPERTY_X86_ISA_1_V3, 0x4, "x86-64-v3") \
  X(GNU_PROPERTY_X86_ISA_1_V4, 0x8, "x86-64-v4")

// Bits of GNU_PROPERTY_AARCH64_FEATURE_1_AND.
#define TESSEL_ELF_AARCH64_FEATURE_1_FLAGS(X) \
  X(GNU_PROPERTY_AARCH64_FEATURE_1_BTI, 0x1, "BTI") \
  X(GNU_PROPERTY_AARCH64_FEATURE_1_PAC, 0x2, "PAC")

// The flags word of an SHT_GROUP section.
#define TESSEL_ELF_GROUP_FLAGS(X) \
  X(GRP_COMDAT, 0x1, "GRP_COMDAT")

namespace tessel {

// Each constant has the width of the field it is compared with.
#define TESSEL_ELF_NOTE_U32(id, value, text) inline constexpr uint32_t id{value};

TESSEL_ELF_GNU_NOTE_TYPES(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_GO_NOTE_TYPES(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_STAPSDT_NOTE_TYPES(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_FDO_NOTE_TYPES(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_NOTE_ABI_OSES(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_GNU_PROPERTY_TYPES(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_X86_PROPERTY_TYPES(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_AARCH64_PROPERTY_TYPES(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_X86_FEATURE_1_FLAGS(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_X86_ISA_1_FLAGS(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_AARCH64_FEATURE_1_FLAGS(TESSEL_ELF_NOTE_U32)
TESSEL_ELF_GROUP_FLAGS(TESSEL_ELF_NOTE_U32)

#undef TESSEL_ELF_NOTE_U32

}  // namespace tessel
