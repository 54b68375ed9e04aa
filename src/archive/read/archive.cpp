/*
 * Turns the bytes of an `ar` archive into a ParsedArchive. parse_archive checks the magic and
 * hands the bytes to ArchiveWalk, which steps from header to header: member_at decodes one header
 * and bounds its data, then take_member sends the member to the symbol index, the long-name table
 * or the member list. Names are resolved as members are met, so the long-name table has to come
 * before the members that point into it. Damage is recorded as a problem, and only a header or
 * size that hides where the next member starts ends the walk. Member data are views of the input,
 * which must outlive the result.
 */
#include "archive/read/archive.hpp"

#include <charconv>

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr std::string_view ARCHIVE_MAGIC = "!<arch>\n";
constexpr std::string_view THIN_MAGIC = "!<thin>\n";
constexpr uint64_t MAGIC_SIZE = 8;
constexpr uint64_t HEADER_SIZE = 60;
constexpr std::string_view HEADER_END = "`\n";
constexpr std::string_view BSD_NAME_PREFIX = "#1/";
constexpr std::string_view GNU_INDEX = "/";
constexpr std::string_view GNU_INDEX_64 = "/SYM64/";
constexpr std::string_view GNU_LONG_NAMES = "//";

struct RawHeader {
  std::string_view name, date, uid, gid, mode, size, end;
};

std::string_view trim_right(std::string_view text, char pad) {
  while (!text.empty() && text.back() == pad) text.remove_suffix(1);
  return text;
}

// Splits a header into its fixed columns, whose widths add up to 60: 16 + 12 + 6 + 6 + 8 + 10 + 2.
// The caller must pass all 60 bytes, since substr throws when a column starts past the end. The
// views point into the header bytes.
RawHeader read_header(Bytes header) {
  const std::string_view text = as_text(header);
  auto field = [&](size_t start, size_t length) { return trim_right(text.substr(start, length), ' '); };
  return RawHeader{field(0, 16), field(16, 12), field(28, 6), field(34, 6), field(40, 8), field(48, 10),
                   text.substr(58, 2)};
}

// Accepts a field only when all of it is a number: "120" gives 120, while "", "12a", "-1" and a
// value above 64 bits give nothing.
std::optional<uint64_t> decimal(std::string_view text) {
  uint64_t value = 0;
  auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string at_offset(std::string what, uint64_t offset) { return what + " at offset " + hex(offset); }

// The symbols of a GNU index: a count, that many member offsets, then as many names, all
// big-endian in words of `word` bytes.
std::optional<ArchiveIndex> gnu_index(Bytes data, std::string_view kind, uint64_t word) {
  const ByteReader reader(data, true);
  Cursor cursor(reader, 0);
  const uint64_t count = cursor.word(word == 8);
  // Dividing the size, rather than multiplying the untrusted count, keeps `count * word` below
  // from overflowing and bounds the loop.
  if (!cursor.ok() || count > reader.size() / word) return std::nullopt;
  ArchiveIndex index{std::string(kind), {}};
  // The names start right after the offsets: with 4-byte words and a count of 2, the offsets lie
  // at 4 and 8 and the names begin at 4 + 2 * 4 = 12.
  uint64_t name_offset = word + count * word;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t member = cursor.word(word == 8);
    std::optional<Bytes> name = reader.c_string(name_offset);
    // One missing offset or unterminated name refuses the whole index, because each name's place
    // depends on the length of the one before.
    if (!cursor.ok() || !name) return std::nullopt;
    index.symbols.push_back(ArchiveSymbol{utf8_prefix(*name), member});
    name_offset += name->size() + 1;
  }
  return index;
}

// The symbols of a BSD `__.SYMDEF` index in one byte order: the size of the ranlib
// records, the records (name offset, member offset), the size of the names, the names.
std::optional<ArchiveIndex> bsd_index(Bytes data, std::string_view kind, bool big_endian) {
  const bool is64 = kind.find("_64") != std::string_view::npos;
  const uint64_t word = is64 ? 8 : 4;
  const ByteReader reader(data, big_endian);
  Cursor cursor(reader, 0);
  const uint64_t records_size = cursor.word(is64);
  // Each record is two words, so any other size is refused. The bounds check here also covers
  // every record read in the loop, which is why the cursor is not checked again there.
  if (!cursor.ok() || records_size % (2 * word) != 0 || !reader.contains(word, records_size)) return std::nullopt;
  // With 4-byte words and 16 bytes of records, the size of the names is read at 4 + 16 = 20 and
  // the names start at 24.
  Cursor strings_size(reader, word + records_size);
  const uint64_t names_size = strings_size.word(is64);
  std::optional<Bytes> names = reader.bytes(strings_size.offset(), names_size);
  if (!strings_size.ok() || !names) return std::nullopt;
  const StringTable strings(*names);
  ArchiveIndex index{std::string(kind), {}};
  for (uint64_t i = 0; i < records_size / (2 * word); ++i) {
    const uint64_t name = cursor.word(is64);
    const uint64_t member = cursor.word(is64);
    std::optional<Bytes> text = strings.at(name);
    // Names are looked up independently here, so a bad name offset costs only that symbol its
    // name; the symbol keeps its place and member offset.
    index.symbols.push_back(ArchiveSymbol{text ? utf8_prefix(*text) : "", member});
  }
  return index;
}

// A prefix match, so that "__.SYMDEF SORTED" and "__.SYMDEF_64" count as well.
bool is_bsd_index_name(std::string_view name) { return name.starts_with("__.SYMDEF"); }

// The archive being walked, member by member.
class ArchiveWalk {
 public:
  // Needs at least MAGIC_SIZE bytes, which parse_archive has checked. The flavor starts as Gnu for
  // every archive that is not thin and turns to Bsd when a BSD name or index is met.
  explicit ArchiveWalk(Bytes data) : reader_(data, false) {
    archive_.flavor = as_text(data.first(MAGIC_SIZE)) == THIN_MAGIC ? ArchiveFlavor::Thin : ArchiveFlavor::Gnu;
  }

  // Moves the result out, so a walk can be run only once. Members gathered before a stop are kept.
  ParsedArchive run() {
    uint64_t offset = MAGIC_SIZE;
    while (offset < reader_.size()) {
      std::optional<uint64_t> next = member_at(offset);
      if (!next) break;
      // Headers start at even offsets: data ending at 131 are followed by one padding byte, and
      // the next header is at 132.
      offset = *next + (*next & 1);
    }
    return std::move(archive_);
  }

 private:
  void problem(std::string message, uint64_t offset) {
    archive_.problems.push_back(format_error(at_offset(std::move(message), offset), offset));
  }
  // A header the walk cannot get past: the members after it cannot be found.
  std::optional<uint64_t> stop_at(std::string message, uint64_t offset) {
    problem(std::move(message), offset);
    return std::nullopt;
  }

  // Reads the member whose header is at `offset`; the offset after its data, or nothing
  // when the walk cannot go on.
  std::optional<uint64_t> member_at(uint64_t offset) {
    std::optional<Bytes> header_bytes = reader_.bytes(offset, HEADER_SIZE);
    if (!header_bytes) return stop_at("Truncated member header", offset);
    const RawHeader header = read_header(*header_bytes);
    if (header.end != HEADER_END) return stop_at("Bad magic in the member header", offset);
    std::optional<uint64_t> size = decimal(header.size);
    if (!size) return stop_at("Unreadable size '" + utf8_prefix(header.size) + "' in the member header", offset);
    const bool special = header.name == GNU_INDEX || header.name == GNU_INDEX_64 || header.name == GNU_LONG_NAMES;
    // In a thin archive the size of an ordinary member describes a file elsewhere, so the next
    // header follows at once; the index and the long-name table still have their bytes in the
    // archive.
    const uint64_t stored = archive_.flavor == ArchiveFlavor::Thin && !special ? 0 : *size;
    std::optional<Bytes> data = reader_.bytes(offset + HEADER_SIZE, stored);
    if (!data) return stop_at("Member size " + dec(*size) + " runs past the end of the archive", offset);
    ArchiveMember member{offset, "", utf8_prefix(header.date), utf8_prefix(header.uid), utf8_prefix(header.gid),
                         utf8_prefix(header.mode), *size, *data};
    take_member(header.name, std::move(member));
    return offset + HEADER_SIZE + stored;
  }

  // Files one member by its raw header name. The first readable index wins, and later ones are
  // ignored without a problem.
  void take_member(std::string_view name, ArchiveMember member) {
    if (name == GNU_INDEX || name == GNU_INDEX_64) {
      if (!archive_.index) archive_.index = gnu_index(member.data, name, name == GNU_INDEX ? 4 : 8);
      if (!archive_.index) problem("Unreadable symbol index", member.header_offset);
      return;
    }
    if (name == GNU_LONG_NAMES) {
      long_names_ = member.data;
      return;
    }
    if (name.starts_with(BSD_NAME_PREFIX)) {
      if (!split_bsd_name(name, member)) return;
    } else if (!resolve_name(name, member)) {
      return;
    }
    // Tested only after the name is resolved, as a BSD index may itself carry a "#1/" name.
    if (is_bsd_index_name(member.name)) {
      if (archive_.flavor != ArchiveFlavor::Thin) archive_.flavor = ArchiveFlavor::Bsd;
      // The index does not say its byte order, so little-endian is tried first. A wrong order
      // usually fails the size checks: a records size of 16 in 4 bytes reads as 268435456 the
      // other way round, past the end of any smaller index.
      if (!archive_.index) archive_.index = bsd_index(member.data, member.name, false);
      if (!archive_.index) archive_.index = bsd_index(member.data, member.name, true);
      if (!archive_.index) problem("Unreadable symbol index", member.header_offset);
      return;
    }
    archive_.members.push_back(std::move(member));
  }

  // A BSD name: its length follows "#1/", its bytes start the data.
  bool split_bsd_name(std::string_view name, ArchiveMember& member) {
    std::optional<uint64_t> length = decimal(name.substr(BSD_NAME_PREFIX.size()));
    if (!length || *length > member.data.size()) {
      problem("Name length of '" + utf8_prefix(name) + "' runs past the member", member.header_offset);
      return false;
    }
    member.name = utf8_prefix(trim_right(as_text(member.data.first(*length)), '\0'));
    member.data = member.data.subspan(*length);
    if (archive_.flavor != ArchiveFlavor::Thin) archive_.flavor = ArchiveFlavor::Bsd;
    return true;
  }

  // A GNU name: "/<offset>" into the long-name table, else the name up to its "/".
  bool resolve_name(std::string_view name, ArchiveMember& member) {
    std::optional<uint64_t> long_name = name.starts_with('/') ? decimal(name.substr(1)) : std::nullopt;
    if (!long_name) {
      member.name = utf8_prefix(name.ends_with('/') ? name.substr(0, name.size() - 1) : name);
      return true;
    }
    const std::string_view table = as_text(long_names_);
    // The member is still listed, under its raw "/<offset>" name, so its data stay reachable.
    if (*long_name >= table.size()) {
      problem("Name offset " + dec(*long_name) + " is outside the long-name table", member.header_offset);
      member.name = utf8_prefix(name);
      return true;
    }
    // In the table "first.o/\nsecond.o/\n", "/9" starts at the second entry and gives "second.o".
    // Without a closing newline the entry runs to the end of the table.
    std::string_view entry = table.substr(*long_name);
    entry = entry.substr(0, entry.find('\n'));
    member.name = utf8_prefix(entry.ends_with('/') ? entry.substr(0, entry.size() - 1) : entry);
    return true;
  }

  ByteReader reader_;
  ParsedArchive archive_;
  // A view of the last "//" member met; empty until then, so that an earlier "/<offset>" name
  // counts as outside the table.
  Bytes long_names_;
};

}  // namespace

bool is_archive(Bytes data) {
  if (data.size() < MAGIC_SIZE) return false;
  const std::string_view magic = as_text(data.first(MAGIC_SIZE));
  return magic == ARCHIVE_MAGIC || magic == THIN_MAGIC;
}

ParsedArchive parse_archive(Bytes data) {
  if (!is_archive(data)) {
    ParsedArchive refused;
    refused.problems.push_back(format_error("Not an archive", 0));
    return refused;
  }
  return ArchiveWalk(data).run();
}

std::string_view archive_flavor_name(ArchiveFlavor flavor) {
  switch (flavor) {
    case ArchiveFlavor::Gnu: return "gnu";
    case ArchiveFlavor::Bsd: return "bsd";
    case ArchiveFlavor::Thin: return "thin";
  }
  return "gnu";
}

}  // namespace tessel
