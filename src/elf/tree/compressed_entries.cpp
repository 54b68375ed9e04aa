/*
 * Adds the files of a compressed section: two texts about its compression and a hex dump of the
 * decompressed bytes. Planning reads the compression header, while the stream itself is
 * decompressed anew by each producer when its file is written, so the tree holds no decompressed
 * bytes. The producers keep `view`, and with it the parsed file, until then.
 */
#include "elf/tree/compressed_entries.hpp"

#include "elf/read/compressed_sections.hpp"
#include "elf/text/compression_text.hpp"
#include "hexdump/hex_dump.hpp"

namespace tessel {

void add_compressed_files(const std::shared_ptr<const ElfView>& view, const ElfSectionHeader& section,
                          std::string_view name, Bytes bytes, std::vector<Node>& children) {
  std::optional<Result<CompressedSection>> compressed = compressed_section(*view, section, name, bytes);
  if (!compressed) return;
  if (!compressed->ok()) {
    for (Node& entry : error_entry(compressed->error().message)) children.push_back(std::move(entry));
    return;
  }
  const CompressedSection& found = **compressed;
  for (bool human : {true, false}) {
    // Decompressed again when written, only to count: the text tells how far the stream goes.
    children.push_back(lazy_file(human ? "compression.human_readable" : "compression.raw", found.stream,
                                 [found, view, human](Sink& sink) -> Result<> {
                                   sink.out() += compression_text(found, decompress(found, [](Bytes) {}), human);
                                   return {};
                                 }));
  }
  children.push_back(lazy_file("decompressed.hex", found.stream, [found, view](Sink& sink) -> Result<> {
    HexDumpStream dump(sink, 0, found.size);
    // Each piece goes to the dump as it comes out, so the decompressed section is not gathered
    // here as a whole.
    decompress(found, [&dump](Bytes piece) { dump.append(piece); });
    return {};
  }));
}

}  // namespace tessel
