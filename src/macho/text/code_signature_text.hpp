// The texts of a code signature's decoded blobs, and the names of their magics and
// slot types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "macho/read/code_signature.hpp"

namespace tessel {

std::string_view code_signature_magic_name(uint32_t magic);
std::string_view code_signature_slot_name(uint32_t type);

std::string super_blob_text(const CodeSignatureSuperBlob& blob);
std::string generic_blob_text(const CodeSignatureGenericBlob& blob);

}  // namespace tessel
