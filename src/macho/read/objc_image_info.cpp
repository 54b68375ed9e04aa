/*
 * Reads two consecutive 32-bit words, version then flags, and on failure reports which one was
 * missing with its offset, 0 or 4.
 */
#include "macho/read/objc_image_info.hpp"

#include <optional>

namespace tessel {

Result<ObjcImageInfo> decode_objc_image_info(const ByteReader& section) {
  std::optional<uint32_t> version = section.u32(0);
  if (!version) return format_error("Cannot read ObjCImageInfo64 version", 0);
  std::optional<uint32_t> flags = section.u32(4);
  if (!flags) return format_error("Cannot read ObjCImageInfo64 flags", 4);
  return ObjcImageInfo{*version, *flags};
}

}  // namespace tessel
