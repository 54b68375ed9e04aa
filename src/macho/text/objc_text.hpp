// The text of a decoded Objective-C image info: its flags by name and the Swift
// language version.
#pragma once

#include <cstdint>
#include <string>

#include "macho/read/objc_image_info.hpp"

namespace tessel {

// The Swift version of that byte of the flags; empty for 0 (no Swift).
std::string swift_version_text(uint8_t swift_version);

// The version line and the flags line, then the names of the set flags, one per
// line, with the Swift version text right after the last one. No final newline.
std::string objc_image_info_text(const ObjcImageInfo& info);

}  // namespace tessel
