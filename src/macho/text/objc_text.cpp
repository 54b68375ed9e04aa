/*
 * Writes an Objective-C image info: the raw flags in hex, the names of known bits, and the Swift
 * version found in a table.
 */
#include "macho/text/objc_text.hpp"

#include <vector>

#include "base/named_values.hpp"
#include "base/text.hpp"

namespace tessel {

namespace {

constexpr NamedValue IMAGE_INFO_FLAGS[] = {
    {0x1, "OBJC_IMAGE_IS_REPLACEMENT"},
    {0x2, "OBJC_IMAGE_SUPPORTS_GC"},
    {0x20, "OBJC_IMAGE_IS_SIMULATED"},
    {0x40, "OBJC_IMAGE_HAS_CATEGORY_CLASS_PROPERTIES"},
};

// The row for 0 is needed: without it, no Swift would read as an unknown future version.
constexpr NamedValue SWIFT_VERSIONS[] = {
    {0, ""},
    {1, "Swift 1.0"},
    {2, "Swift 1.1"},
    {3, "Swift 2.0"},
    {4, "Swift 3.0"},
    {5, "Swift 4.0"},
    {6, "Swift 4.1/Swift 4.2"},
    {7, "Swift 5 or later"},
};

}  // namespace

std::string swift_version_text(uint8_t swift_version) {
  return std::string(find_name(SWIFT_VERSIONS, swift_version).value_or("Unknown future version of swift"));
}

std::string objc_image_info_text(const ObjcImageInfo& info) {
  std::vector<std::string> flag_names;
  // The unnamed bits it returns are dropped, since the hex number already shows them.
  collect_flag_names(IMAGE_INFO_FLAGS, info.flags, flag_names);
  return "version " + dec(info.version) + "\nflags   " + hex(info.flags) + " " + join(flag_names, "\n") +
         swift_version_text(info.swift_version());
}

}  // namespace tessel
