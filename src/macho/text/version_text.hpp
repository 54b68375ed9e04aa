// Version numbers and time stamps of Mach-O load commands. `symbolic` picks the
// dotted form; otherwise the number is shown in decimal.
#pragma once

#include <cstdint>
#include <string>

namespace tessel {

// "X.Y.Z", each part always shown.
std::string dylib_version_text(uint32_t version, bool symbolic);
// "X.Y", with ".Z" when Z is not 0.
std::string version_text(uint32_t version, bool symbolic);
// "A.B.C.D.E" with trailing zero parts after the second left out.
std::string source_version_text(uint64_t version, bool symbolic);
// The seconds in decimal followed by their UTC date.
std::string time_stamp_text(uint32_t seconds);

}  // namespace tessel
