#include "reader/macho_view.hpp"

namespace tessel {

std::variant<MachoView, std::string> parse_macho(Bytes data, bool is64) {
  return MachoView{is64, ByteReader(data, false)};
}

}  // namespace tessel
