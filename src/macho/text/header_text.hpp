// The texts of Mach-O and universal headers and the names of their fields. Every
// operation that has a numeric form takes `symbolic`: names when true, plain numbers
// when false.
#pragma once

#include <cstdint>
#include <string>

#include "macho/read/view.hpp"

namespace tessel {

std::string magic_text(uint32_t magic, bool symbolic);
std::string fat_magic_text(uint32_t magic, bool symbolic);
std::string cpu_type_text(uint32_t cputype, bool symbolic);
std::string cpu_subtype_text(uint32_t cputype, uint32_t cpusubtype, bool symbolic);
std::string file_type_text(uint32_t filetype, bool symbolic);
std::string header_flags_text(uint32_t flags, bool symbolic);

std::string header_text(const MachoHeader& header, bool symbolic);
std::string fat_header_text(uint32_t magic, uint32_t nfat_arch, bool symbolic);
std::string fat_slice_name(uint64_t index, uint32_t cputype, uint32_t cpusubtype);

}  // namespace tessel
