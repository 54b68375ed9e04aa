/*
 * Each function returns a lazy file: the formatting sits in a callback that runs later. The
 * callbacks capture their arguments by value because they outlive the call that made them.
 */
#include "entries/entries.hpp"

#include "base/text.hpp"
#include "hexdump/hex_dump.hpp"

namespace tessel {

Node hex_dump_file(std::string name, Bytes bytes, uint64_t base) {
  return lazy_file(std::move(name), bytes, [bytes, base](Sink& sink) -> Result<> {
    append_hex_dump(sink, bytes, base);
    return {};
  });
}

Node strings_list_file(Bytes bytes) {
  return lazy_file("strings.list", bytes, [bytes](Sink& sink) -> Result<> {
    append_nul_separated_lines(sink, bytes);
    return {};
  });
}

std::vector<Node> text_pair_files(const std::string& stem, Bytes source,
                                  std::function<void(Sink& sink, bool human)> write) {
  std::vector<Node> files;
  for (bool human : {true, false}) {
    // `write` is copied into both callbacks, so it must give the right text whichever form is
    // asked for first.
    files.push_back(lazy_file(stem + (human ? ".human_readable" : ".raw"), source, [write, human](Sink& sink) -> Result<> {
      write(sink, human);
      return {};
    }));
  }
  return files;
}

}  // namespace tessel
