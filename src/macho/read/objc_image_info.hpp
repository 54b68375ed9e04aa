// The Objective-C image info of a Mach-O section: ABI flags and the Swift language
// version the image was built with.
#pragma once

#include <cstdint>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

struct ObjcImageInfo {
  uint32_t version = 0;
  uint32_t flags = 0;

  // The second byte of the flags.
  uint8_t swift_version() const { return static_cast<uint8_t>(flags >> 8); }
};

// The first 8 bytes of `section`, read in its byte order; the reason when it is
// shorter than that.
Result<ObjcImageInfo> decode_objc_image_info(const ByteReader& section);

}  // namespace tessel
