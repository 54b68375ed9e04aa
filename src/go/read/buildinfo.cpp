/*
 * Decodes the build information section of a Go binary into a GoBuildInfo. The header selects one
 * of two layouts: strings stored inline after it, or pointers to string headers that are fetched
 * through the address reader. Both yield a version and a module text, which is then split into
 * lines that fill in the main package, modules and build settings. The first failure is recorded
 * in the result's error and ends decoding, while what was decoded before it stays.
 */
#include "go/read/buildinfo.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr uint64_t HEADER_SIZE = 32;
constexpr uint64_t SENTINEL_SIZE = 16;

std::string as_string(Bytes bytes) { return std::string(as_text(bytes)); }

// A Go string header (data pointer, length) at `address`, and the bytes it points at.
std::optional<std::string> string_at(const AddressReader& memory, uint64_t address, uint8_t pointer_size,
                                     bool big_endian) {
  auto header = memory(address, 2 * uint64_t{pointer_size});
  if (!header) return std::nullopt;
  Cursor c(ByteReader(*header, big_endian), 0);
  const uint64_t data = c.word(pointer_size == 8);
  const uint64_t length = c.word(pointer_size == 8);
  if (!c.ok()) return std::nullopt;
  auto bytes = memory(data, length);
  if (!bytes) return std::nullopt;
  return as_string(*bytes);
}

// The module information as the linker wraps it: a sentinel, the text ending in a line
// feed, a sentinel. Anything else holds no module information.
std::string without_sentinels(std::string text) {
  // The shortest text accepted is 33 bytes: two sentinels and a line feed. For 40 bytes, the line
  // feed must be at index 23, and the 8 bytes from 16 to 23 are returned, line feed included. The
  // size test comes first because the index would otherwise wrap.
  if (text.size() < 2 * SENTINEL_SIZE + 1 || text[text.size() - SENTINEL_SIZE - 1] != '\n') return {};
  return text.substr(SENTINEL_SIZE, text.size() - 2 * SENTINEL_SIZE);
}

// The two pointers lie inside the 32-byte header, which the caller checked.
void decode_old_form(GoBuildInfo& info, Bytes section, const AddressReader& memory) {
  // The pointers start at offset 16; two of 8 bytes end exactly at 32.
  Cursor c(ByteReader(section, info.big_endian()), 16);
  const bool is64 = info.pointer_size == 8;
  const uint64_t version_address = c.word(is64);
  const uint64_t modinfo_address = c.word(is64);
  auto version = string_at(memory, version_address, info.pointer_size, info.big_endian());
  if (!version) {
    info.error = "the version string at " + hex(version_address) + " is not in the file";
    return;
  }
  // Stored before the module information is looked up, so a failure there still leaves the version
  // known.
  info.version = std::move(*version);
  auto modinfo = string_at(memory, modinfo_address, info.pointer_size, info.big_endian());
  if (!modinfo) {
    info.error = "the module information at " + hex(modinfo_address) + " is not in the file";
    return;
  }
  info.modinfo = without_sentinels(std::move(*modinfo));
}

std::optional<std::string> inline_string(Cursor& c) {
  const uint64_t length = c.uleb128();
  Bytes bytes = c.bytes(length);
  if (!c.ok()) return std::nullopt;
  return as_string(bytes);
}

void decode_inline_form(GoBuildInfo& info, Bytes section) {
  // Byte order plays no part here: the lengths are LEB128 and the rest is plain bytes.
  Cursor c(ByteReader(section, false), HEADER_SIZE);
  auto version = inline_string(c);
  if (!version) {
    info.error = "the version string runs past the end of the section";
    return;
  }
  info.version = std::move(*version);
  auto modinfo = inline_string(c);
  if (!modinfo) {
    info.error = "the module information runs past the end of the section";
    return;
  }
  info.modinfo = without_sentinels(std::move(*modinfo));
}

// Empty fields are kept: an empty text gives one empty field, and a trailing tab adds another.
std::vector<std::string_view> tab_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = text.find('\t', start);
    fields.push_back(text.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

std::optional<GoModuleVersion> module_version(std::string_view rest) {
  std::vector<std::string_view> fields = tab_fields(rest);
  // The sum is optional; two fields leave it empty.
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  return GoModuleVersion{std::string(fields[0]), std::string(fields[1]),
                         fields.size() == 3 ? std::string(fields[2]) : std::string()};
}

// The error of a line, or nothing when it was taken in.
std::optional<std::string> take_line(GoBuildInfo& info, std::string_view line) {
  const size_t tab = line.find('\t');
  const std::string_view kind = line.substr(0, tab);
  const std::string_view rest = tab == std::string_view::npos ? std::string_view() : line.substr(tab + 1);
  if (kind == "path") {
    info.main_package = std::string(rest);
    return std::nullopt;
  }
  if (kind == "mod" || kind == "dep" || kind == "=>") {
    auto module = module_version(rest);
    if (!module) return "a " + std::string(kind) + " line needs a path, a version and at most a sum";
    if (kind == "mod") {
      info.main_module = GoModule{std::move(*module), std::nullopt};
    } else if (kind == "dep") {
      info.dependencies.push_back(GoModule{std::move(*module), std::nullopt});
    } else {
      // A replacement line names no target, so it belongs to the module read just before it: the
      // latest dependency, or the main module while there are no dependencies. Line order
      // therefore matters.
      GoModule* last = !info.dependencies.empty() ? &info.dependencies.back()
                       : info.main_module           ? &*info.main_module
                                                    : nullptr;
      // A second replacement for the same module is an error rather than an overwrite.
      if (last == nullptr || last->replacement) return "a => line replaces no module";
      last->replacement = std::move(*module);
    }
    return std::nullopt;
  }
  if (kind == "build") {
    const size_t equals = rest.find('=');
    // The first equals sign splits the line, so a value may contain more: "-ldflags=-X=a" gives
    // the key "-ldflags" and the value "-X=a". An empty key is refused, an empty value is not.
    if (equals == std::string_view::npos || equals == 0) return "a build line needs key=value";
    info.settings.push_back(GoBuildSetting{std::string(rest.substr(0, equals)), std::string(rest.substr(equals + 1))});
    return std::nullopt;
  }
  return "unknown line kind " + column_name(kind);
}

}  // namespace

bool has_go_buildinfo_magic(Bytes section) {
  return as_text(section).starts_with(GO_BUILDINFO_MAGIC);
}

void parse_go_modinfo(GoBuildInfo& info) {
  // The view points into `info.modinfo`, which must stay unchanged while lines are taken in.
  std::string_view text = info.modinfo;
  for (uint64_t number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank lines are skipped but still counted, so the number in an error matches the text.
    if (line.empty()) continue;
    if (auto error = take_line(info, line)) {
      info.error = "module information line " + dec(number) + ": " + *error;
      return;
    }
  }
}

GoBuildInfo decode_go_buildinfo(Bytes section, const AddressReader& memory) {
  GoBuildInfo info;
  // Starts past the magic without testing it; callers check that with has_go_buildinfo_magic.
  Cursor c(ByteReader(section, false), GO_BUILDINFO_MAGIC.size());
  info.pointer_size = c.u8();
  info.flags = c.u8();
  if (!c.ok() || section.size() < HEADER_SIZE) {
    info.error = "the header runs past the end of the section (" + dec(section.size()) + " bytes)";
    return info;
  }
  // Tested before the pointer size, which the inline form does not use and so may hold any value.
  if (info.inline_strings()) {
    decode_inline_form(info, section);
  } else if (info.pointer_size != 4 && info.pointer_size != 8) {
    info.error = "pointer size " + dec(info.pointer_size) + " is neither 4 nor 8";
    return info;
  } else {
    decode_old_form(info, section, memory);
  }
  if (!info.error) parse_go_modinfo(info);
  return info;
}

}  // namespace tessel
