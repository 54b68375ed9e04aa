/*
 * Decodes a compressed package list in three stages: the section is inflated to JSON text, the
 * text is parsed into a JsonValue tree, and the entries of its "packages" array are copied one by
 * one into RustPackage records. A failure in one stage ends the decoding and leaves its reason in
 * the list's `error`, next to the packages already complete. Dependencies stay indices into the
 * array, checked against its length, so a reader resolves them by position.
 */
#include "rust/read/dep_list.hpp"

#include <zlib.h>

#include <charconv>

#include "base/text.hpp"
#include "rust/read/json.hpp"

namespace tessel {
namespace {

// The zlib stream of `section`, inflated; an error when it is corrupt, cut or larger
// than the bound.
std::optional<std::string> inflate_all(Bytes section, std::string& error) {
  // inflateInit reads the allocator and input fields, so they have to be zeroed first; null
  // allocators select zlib's own.
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    error = "zlib cannot start";
    return std::nullopt;
  }
  std::string out;
  stream.next_in = const_cast<Bytef*>(section.data());
  stream.avail_in = static_cast<uInt>(std::min<uint64_t>(section.size(), UINT32_MAX));
  int status = Z_OK;
  char buffer[16384];
  // Each turn drains at most one buffer, so the text passes the bound by no more than 16384 bytes
  // before the loop gives up. When the input runs out before the stream ends, inflate makes no
  // progress and returns Z_BUF_ERROR, which ends the loop; an empty section does so on the first
  // turn.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    if (out.size() > RUST_DEP_LIST_MAX_JSON) {
      inflateEnd(&stream);
      error = "the list decompresses to more than " + dec(RUST_DEP_LIST_MAX_JSON) + " bytes";
      return std::nullopt;
    }
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) {
    error = status == Z_OK || status == Z_BUF_ERROR ? "the zlib stream is cut short" : "the zlib stream is corrupt";
    return std::nullopt;
  }
  return out;
}

// The whole text must be a decimal uint64_t: "12" gives 12, while "-1", "1.0", "1e2" and values
// above 2^64 - 1 give nothing.
std::optional<uint64_t> index_of(const JsonValue& value) {
  const JsonValue::Number* number = value.number();
  if (number == nullptr) return std::nullopt;
  uint64_t index = 0;
  const char* end = number->text.data() + number->text.size();
  auto [stop, code] = std::from_chars(number->text.data(), end, index);
  if (code != std::errc() || stop != end) return std::nullopt;
  return index;
}

// One package, or the reason it is not one.
std::optional<std::string> take_package(const JsonValue& value, uint64_t count, RustPackage& package) {
  const JsonValue* name = value.member("name");
  const JsonValue* version = value.member("version");
  if (!name || !name->string() || !version || !version->string()) return "it has no name or version";
  package.name = *name->string();
  package.version = *version->string();
  if (const JsonValue* source = value.member("source")) {
    if (source->string()) {
      package.source = *source->string();
    } else if (const JsonObject* other = source->object(); other && !other->empty() && other->front().value.string()) {
      // Sources that are none of the known words are written {"other": "..."}.
      package.source = *other->front().value.string();
    }
  }
  if (const JsonValue* kind = value.member("kind"); kind && kind->string()) package.kind = *kind->string();
  if (const JsonValue* root = value.member("root"); root && root->boolean()) package.root = *root->boolean();
  if (const JsonValue* dependencies = value.member("dependencies")) {
    if (!dependencies->array()) return "its dependencies are not a list";
    for (const JsonValue& dependency : *dependencies->array()) {
      auto index = index_of(dependency);
      // The limit is the length of the whole array, not the number of packages read so far, since
      // a package may depend on a later one: with a count of 3, package 0 may name 2 but not 3.
      if (!index || *index >= count) return "a dependency is not the index of a package";
      package.dependencies.push_back(*index);
    }
  }
  return std::nullopt;
}

}  // namespace

RustDependencyList decode_rust_dep_list(Bytes section) {
  RustDependencyList list;
  std::string error;
  auto json = inflate_all(section, error);
  if (!json) {
    list.error = error;
    return list;
  }
  list.json_size = json->size();
  Result<JsonValue> document = parse_json(*json);
  if (!document.ok()) {
    list.error = document.error().message;
    return list;
  }
  const JsonValue* packages = document->member("packages");
  if (!packages || !packages->array()) {
    list.error = "the list has no \"packages\" array";
    return list;
  }
  const uint64_t count = packages->array()->size();
  for (uint64_t i = 0; i < count; ++i) {
    RustPackage package;
    if (auto reason = take_package((*packages->array())[i], count, package)) {
      list.error = "package " + dec(i) + ": " + *reason;
      return list;
    }
    list.packages.push_back(std::move(package));
  }
  return list;
}

}  // namespace tessel
