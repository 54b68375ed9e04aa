/*
 * Turns dyld's load-time data into files whose tables are decoded only when the file is written.
 * Planning cuts the table's bytes out of the file and wraps the matching decoder in a run, a
 * function that feeds decoded items to a visitor. The lazy file later hands that run to a table
 * writer, which drives it. The producers hold the image by shared pointer, because they execute
 * after the planning function has returned. A table outside the file still gets its file, with the
 * problem reported by the run.
 */
#include "macho/tree/dyld_info_entries.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "entries/entries.hpp"
#include "macho/text/dyld_info_text.hpp"
#include "macho/read/chained_fixups.hpp"
#include "macho/read/dyld_info.hpp"

namespace tessel {

namespace {

using SharedImage = std::shared_ptr<const DyldImage>;

SharedImage shared_image(const MachoContext& macho) {
  // Built once per planning call and shared by the files that call creates.
  return std::make_shared<const DyldImage>(dyld_image(macho.symbols->view()));
}

// A table of the command that lies at [offset, offset + size) of the file, and the
// error row it gets when it lies outside.
struct DyldTable {
  // The offset serves both to cut out the table and to tell the decoder where its bytes lie in the
  // file.
  std::string name;
  uint32_t offset;
  uint32_t size;
  std::string outside_error;
};

// The run of a table's decoder over its bytes; a run that only reports the table
// outside the file when they cannot be read.
template <typename Visitor, typename Decode>
std::function<std::optional<Error>(const Visitor&)> table_run(const std::optional<ByteReader>& bytes,
                                                              const DyldTable& table, Decode decode) {
  // Everything is captured by value, since the table description is often a temporary that is gone
  // by the time the run is called.
  return [bytes, table, decode](const Visitor& each) -> std::optional<Error> {
    if (!bytes) return format_error(table.outside_error, table.offset);
    return decode(*bytes, each);
  };
}

// The rebases of the rebase opcodes, then those of the chains the bind opcodes thread
// through the segments (whose own problems the bind table shows).
Node rebase_table_file(const DyldTable& table, const DyldTable& binds, const SharedImage& image) {
  auto stream = image->file.sub(table.offset, table.size);
  // The bind opcodes are needed here as well, because threaded binds carry rebases that the rebase
  // opcodes do not list.
  auto bind_stream = image->file.sub(binds.offset, binds.size);
  const FixupRun run = table_run<FixupVisitor>(
      stream, table, [image, table, binds, bind_stream](ByteReader bytes, const FixupVisitor& each) {
        std::optional<Error> error = run_rebase_opcodes(*image, bytes, table.offset, each);
        // An error in the rebase opcodes ends the run before the threaded part. Missing bind
        // opcodes are no error here; the rebases found so far simply stand alone.
        if (error || !bind_stream) return error;
        return run_threaded_rebases(*image, *bind_stream, binds.offset, each);
      });
  // A table outside the file is given empty bytes, yet its producer still runs and passes the
  // error to the writer.
  return lazy_file(table.name, stream ? stream->data() : Bytes(), [image, run](Sink& sink) -> Result<> {
    write_rebase_table(*image, run, sink);
    return {};
  });
}

Node bind_table_file(const DyldTable& table, const SharedImage& image, BindTable kind) {
  auto stream = image->file.sub(table.offset, table.size);
  const FixupRun run =
      table_run<FixupVisitor>(stream, table, [image, table, kind](ByteReader bytes, const FixupVisitor& each) {
        // The kind goes to the decoder here and to the writer below, so both must get the same
        // one.
        return run_bind_opcodes(*image, bytes, table.offset, kind, each);
      });
  return lazy_file(table.name, stream ? stream->data() : Bytes(), [image, kind, run](Sink& sink) -> Result<> {
    write_bind_table(*image, kind, run, sink);
    return {};
  });
}

Node export_table_file(const SharedImage& image, const std::optional<ByteReader>& trie, uint32_t offset) {
  // The size stays 0 because the trie has already been cut out by the caller; only the offset and
  // the error text are used from this record.
  const DyldTable table{"exports", offset, 0, "Export trie is outside the file"};
  const ExportRun run = table_run<ExportVisitor>(trie, table, [offset](ByteReader bytes, const ExportVisitor& each) {
    return walk_export_trie(bytes, offset, each);
  });
  return lazy_file("exports", trie ? trie->data() : Bytes(), [image, run](Sink& sink) -> Result<> {
    write_export_table(*image, run, sink);
    return {};
  });
}

}  // namespace

std::vector<Node> dyld_info_files(const DyldInfoCommand& info, const MachoContext& macho) {
  const SharedImage image = shared_image(macho);
  std::vector<Node> files;
  // Named because it is used twice: for the threaded rebases of the rebase file and for the bind
  // file itself.
  const DyldTable bind_table{"bind", info.bind_off, info.bind_size, "Bind opcodes are outside the file"};
  files.push_back(rebase_table_file({"rebase", info.rebase_off, info.rebase_size, "Rebase opcodes are outside the file"},
                                    bind_table, image));
  const std::pair<DyldTable, BindTable> binds[] = {
      {bind_table, BindTable::Bind},
      {{"weak_bind", info.weak_bind_off, info.weak_bind_size, "Weak bind opcodes are outside the file"},
       BindTable::WeakBind},
      {{"lazy_bind", info.lazy_bind_off, info.lazy_bind_size, "Lazy bind opcodes are outside the file"},
       BindTable::LazyBind},
  };
  for (const auto& [table, kind] : binds) files.push_back(bind_table_file(table, image, kind));
  // The optional result is passed on unchecked, so a trie outside the file yields an exports file
  // that reports it.
  files.push_back(export_table_file(image, image->file.sub(info.export_off, info.export_size), info.export_off));
  return files;
}

Node exports_file(const ByteReader& trie, uint32_t offset, const MachoContext& macho) {
  // The caller has already located the trie, so the outside-the-file case cannot arise on this
  // path.
  return export_table_file(shared_image(macho), trie, offset);
}

std::vector<Node> chained_fixups_files(const ByteReader& data, uint32_t offset, const MachoContext& macho) {
  // Unlike the opcode tables, this data is decoded during planning, so a failure replaces the
  // whole set of files with one error entry.
  Result<ChainedFixupsData> decoded = decode_chained_fixups(data, offset);
  if (!decoded.ok()) return error_entry(decoded.error().message);
  // Shared by the four lazy producers below, which read the decoded data after this function has
  // returned. The two header texts are rendered at once and need no share in it.
  const auto fixups = std::make_shared<const ChainedFixupsData>(std::move(decoded).value());
  const SharedImage image = shared_image(macho);
  std::vector<Node> files;
  files.push_back(file_node("header.human_readable", chained_header_text(fixups->header, true)));
  files.push_back(file_node("header.raw", chained_header_text(fixups->header, false)));
  files.push_back(lazy_file("imports", data.data(), [image, fixups](Sink& sink) -> Result<> {
    write_chained_imports(*image, *fixups, sink);
    return {};
  }));
  // Both forms come from the same decoded starts; the flag, captured by value, selects symbolic or
  // raw output.
  for (const bool symbolic : {true, false}) {
    files.push_back(lazy_file(symbolic ? "starts.human_readable" : "starts.raw", data.data(),
                              [image, fixups, symbolic](Sink& sink) -> Result<> {
                                write_chained_starts(*image, *fixups, symbolic, sink);
                                return {};
                              }));
  }
  files.push_back(lazy_file("fixups", data.data(), [image, fixups](Sink& sink) -> Result<> {
    write_chained_fixups(*image, *fixups, sink);
    return {};
  }));
  return files;
}

}  // namespace tessel
