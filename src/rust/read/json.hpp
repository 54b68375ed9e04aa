// A small JSON reader for the documents embedded in binaries: whole values in memory,
// nesting bounded, every byte read once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace tessel {

struct JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
// Members in the order they are written (a vector may hold a type not complete yet, a
// pair may not).
using JsonObject = std::vector<JsonMember>;

struct JsonValue {
  // Numbers are kept as their text; `std::monostate` is null.
  struct Number {
    std::string text;
  };
  std::variant<std::monostate, bool, Number, std::string, JsonArray, JsonObject> value;

  const std::string* string() const { return std::get_if<std::string>(&value); }
  const JsonArray* array() const { return std::get_if<JsonArray>(&value); }
  const JsonObject* object() const { return std::get_if<JsonObject>(&value); }
  const Number* number() const { return std::get_if<Number>(&value); }
  const bool* boolean() const { return std::get_if<bool>(&value); }
  // The member named `key` of an object; nothing for other values or a missing key.
  const JsonValue* member(std::string_view key) const;
};

struct JsonMember {
  std::string name;
  JsonValue value;
};

// Parses one JSON value filling `text` (white space around it allowed); an error with
// the offset where the text stops being JSON or nests deeper than 64 levels.
Result<JsonValue> parse_json(std::string_view text);

}  // namespace tessel
