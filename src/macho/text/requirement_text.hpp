// Code signing requirements in the requirement language: a requirement blob
// (0xfade0c00) holds one compiled expression, a requirement set (0xfade0c01) indexes
// one requirement per kind (host, guest, designated, library, plugin).
#pragma once

#include <cstdint>
#include <string>

#include "base/byte_reader.hpp"
#include "base/error.hpp"

namespace tessel {

// The text of the requirement blob at the start of `blob` (which may run on past the
// blob's length), e.g. `identifier "com.example" and anchor apple generic`.
Result<std::string> requirement_text(Bytes blob);

// One line per requirement of the set at the start of `blob`: `designated => ...`.
Result<std::string> requirement_set_text(Bytes blob);

}  // namespace tessel
