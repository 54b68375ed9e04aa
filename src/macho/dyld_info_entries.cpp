/*
 * Builds the files that show dyld's rebase, bind, export and chained fixup data. Each entry point
 * makes one DyldImage and shares it among the callbacks of its files, which own what they need
 * through shared pointers and copies. Opcode tables and export tries are decoded inside those
 * callbacks, so damage in them shows up in the file's text. Chained fixups are decoded up front,
 * because several files draw on the same result.
 */
#include "macho/dyld_info_entries.hpp"

#include <memory>
#include <string>
#include <utility>

#include "format/entries.hpp"
#include "macho_render/dyld_info_text.hpp"
#include "reader/chained_fixups.hpp"
#include "reader/dyld_info.hpp"

namespace tessel {

namespace {

using SharedImage = std::shared_ptr<const DyldImage>;

SharedImage shared_image(const MachoContext& macho) {
  return std::make_shared<const DyldImage>(dyld_image(macho.symbols->view()));
}

// A table of the command that lies at [offset, offset + size) of the file. `what` names
// the data in the error row of a table outside the file.
struct DyldTable {
  std::string name;
  uint32_t offset;
  uint32_t size;
  std::string what;
};

// Runs the opcodes with `run` and writes the fixups with `write`.
template <typename Run, typename Write>
Node opcode_table_file(const DyldTable& table, const SharedImage& image, Run run, Write write) {
  // A range outside the file leaves `stream` empty, but the node is still made. The directory
  // therefore lists the same names for a damaged file, and the reason appears when the file is
  // read.
  auto stream = image->file.sub(table.offset, table.size);
  const Bytes source = stream ? stream->data() : Bytes();
  return lazy_file(table.name, source, [image, stream, table, run, write](Sink& sink) -> Result<> {
    DyldFixups fixups;
    if (stream) {
      // The stream holds only the table's own bytes, so the table's file offset is passed along
      // with it.
      fixups = run(*image, *stream, table.offset);
    } else {
      fixups.error = format_error(table.what + " are outside the file", table.offset);
    }
    // This runs after an error too, with the error carried in `fixups`. Returning success keeps
    // the problem as a row of the table instead of failing the whole file.
    write(*image, fixups, sink);
    return {};
  });
}

Node bind_table_file(const DyldTable& table, const SharedImage& image, BindTable kind) {
  // The table kind has to reach both steps, decoding and writing, so each lambda captures its own
  // copy.
  return opcode_table_file(
      table, image,
      [kind](const DyldImage& image, ByteReader stream, uint64_t offset) {
        return run_bind_opcodes(image, stream, offset, kind);
      },
      [kind](const DyldImage& image, const DyldFixups& binds, Sink& sink) { write_bind_table(image, binds, kind, sink); });
}

// The trie is optional because one caller cuts it out of the file here and now, which can fail,
// while the other already holds a valid reader.
Node export_table_file(const SharedImage& image, std::optional<ByteReader> trie, uint32_t offset) {
  const Bytes source = trie ? trie->data() : Bytes();
  return lazy_file("exports", source, [image, trie, offset](Sink& sink) -> Result<> {
    ExportedSymbols exports;
    if (trie) {
      exports = walk_export_trie(*trie, offset);
    } else {
      exports.error = format_error("Export trie is outside the file", offset);
    }
    write_export_table(*image, exports, sink);
    return {};
  });
}

}  // namespace

std::vector<Node> dyld_info_files(const DyldInfoCommand& info, const MachoContext& macho) {
  const SharedImage image = shared_image(macho);
  std::vector<Node> files;
  files.push_back(opcode_table_file({"rebase", info.rebase_off, info.rebase_size, "Rebase opcodes"}, image,
                                    run_rebase_opcodes, write_rebase_table));
  files.push_back(bind_table_file({"bind", info.bind_off, info.bind_size, "Bind opcodes"}, image, BindTable::Bind));
  files.push_back(bind_table_file({"weak_bind", info.weak_bind_off, info.weak_bind_size, "Weak bind opcodes"}, image,
                                  BindTable::WeakBind));
  files.push_back(bind_table_file({"lazy_bind", info.lazy_bind_off, info.lazy_bind_size, "Lazy bind opcodes"}, image,
                                  BindTable::LazyBind));
  files.push_back(export_table_file(image, image->file.sub(info.export_off, info.export_size), info.export_off));
  return files;
}

Node exports_file(const ByteReader& trie, uint32_t offset, const MachoContext& macho) {
  // The reader converts to a filled optional, so the message about a trie outside the file cannot
  // appear on this path.
  return export_table_file(shared_image(macho), trie, offset);
}

std::vector<Node> chained_fixups_files(const ByteReader& data, uint32_t offset, const MachoContext& macho) {
  Result<ChainedFixupsData> decoded = decode_chained_fixups(data, offset);
  // Without decoded data none of the files below can be written, so a single error entry replaces
  // them all.
  if (!decoded.ok()) return error_entry(decoded.error().message);
  // Shared ownership lets the callbacks use the decoded data after this function has returned,
  // without a copy for each file.
  const auto fixups = std::make_shared<const ChainedFixupsData>(std::move(decoded).value());
  const SharedImage image = shared_image(macho);
  std::vector<Node> files;
  files.push_back(file_node("header.human_readable", chained_header_text(fixups->header, true)));
  files.push_back(file_node("header.raw", chained_header_text(fixups->header, false)));
  files.push_back(lazy_file("imports", data.data(), [image, fixups](Sink& sink) -> Result<> {
    write_chained_imports(*image, *fixups, sink);
    return {};
  }));
  for (const bool symbolic : {true, false}) {
    files.push_back(lazy_file(symbolic ? "starts.human_readable" : "starts.raw", data.data(),
                              [image, fixups, symbolic](Sink& sink) -> Result<> {
                                write_chained_starts(*image, *fixups, symbolic, sink);
                                return {};
                              }));
  }
  files.push_back(lazy_file("fixups", data.data(), [image, fixups](Sink& sink) -> Result<> {
    // The chains are walked inside the callback, so listing the directory does not pay for
    // following them.
    write_chained_fixups(*image, *fixups, walk_chained_fixups(*image, *fixups), sink);
    return {};
  }));
  return files;
}

}  // namespace tessel
