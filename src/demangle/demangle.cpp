#include "demangle/demangle.hpp"

#include <llvm/Demangle/Demangle.h>

#include <utility>

#include "base/text.hpp"

namespace tessel {
namespace {

// The escapes of Rust's legacy mangling, which LLVM's Itanium demangler leaves in place.
constexpr std::pair<std::string_view, std::string_view> RUST_ESCAPES[] = {
    {"$SP$", "@"}, {"$BP$", "*"}, {"$RF$", "&"}, {"$LT$", "<"}, {"$GT$", ">"}, {"$LP$", "("}, {"$RP$", ")"},
    {"$C$", ","},  {"..", "::"},
};

// A Rust legacy name ends in a hash component, `17h` and 16 hex digits before its `E`.
bool is_rust_legacy(std::string_view symbol) {
  if (!symbol.starts_with("_ZN") || symbol.size() < 24 || !symbol.ends_with("E")) return false;
  const std::string_view hash = symbol.substr(symbol.size() - 20, 19);
  return hash.starts_with("17h") && hash.substr(3).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// `$u7b$` and the like: a character by its hex code.
bool append_code_escape(std::string& out, std::string_view text, size_t& i) {
  if (text.compare(i, 2, "$u") != 0) return false;
  const size_t end = text.find('$', i + 2);
  if (end == std::string_view::npos || end - i - 2 == 0 || end - i - 2 > 6) return false;
  uint32_t code = 0;
  for (char c : text.substr(i + 2, end - i - 2)) {
    const size_t digit = std::string_view("0123456789abcdef").find(c);
    if (digit == std::string_view::npos) return false;
    code = code * 16 + static_cast<uint32_t>(digit);
  }
  if (code < 0x20 || code > 0x7e) return false;
  out.push_back(static_cast<char>(code));
  i = end + 1;
  return true;
}

// Decodes the escapes of a demangled Rust legacy name, as c++filt does: a component's
// leading `_` in front of an escape goes too.
std::string rust_unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 2, "_$") == 0 && (i == 0 || text[i - 1] == ':')) ++i;
    if (append_code_escape(out, text, i)) continue;
    bool replaced = false;
    for (const auto& [escape, character] : RUST_ESCAPES) {
      if (text.compare(i, escape.size(), escape) == 0) {
        out.append(character);
        i += escape.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out.push_back(text[i++]);
  }
  return out;
}

std::optional<std::string> demangled_symbol(std::string_view symbol) {
  std::string result;
  if (!llvm::nonMicrosoftDemangle(std::string(symbol).c_str(), result)) return std::nullopt;
  if (is_rust_legacy(symbol)) return rust_unescaped(result);
  return result;
}

bool looks_mangled(std::string_view name) {
  if (name.starts_with("__")) name.remove_prefix(1);
  return name.starts_with("_Z") || name.starts_with("_R") || name.starts_with("_D");
}

}  // namespace

std::optional<std::string> demangled(std::string_view name) {
  if (!looks_mangled(name)) return std::nullopt;
  // What follows an `@` names a reference to the symbol (`@plt`, `@got`, `@stub`) or its
  // ELF version (`@@GLIBC_2.2.5`), not a part of the mangled name.
  size_t reference = name.find('@', 1);
  std::string_view symbol = name.substr(0, reference);
  std::string_view suffix = reference == std::string_view::npos ? std::string_view() : name.substr(reference);
  std::optional<std::string> result = demangled_symbol(symbol);
  if (!result && symbol.starts_with("__")) result = demangled_symbol(symbol.substr(1));
  if (!result) return std::nullopt;
  result->append(suffix);
  return result;
}

std::string demangled_or_same(std::string_view name) {
  std::optional<std::string> result = demangled(name);
  return result ? *result : std::string(name);
}

void append_demangled_or_same(std::string& out, std::string_view name) {
  if (std::optional<std::string> result = demangled(name)) {
    out.append(*result);
  } else {
    out.append(name);
  }
}

void append_demangled_names(Sink& sink, uint64_t count, const SymbolNameAt& name_at) {
  Rows rows(sink, "\n");
  bool headed = false;
  for (uint64_t index = 0; index < count; ++index) {
    const std::optional<Bytes> name = name_at(index);
    if (!name) continue;
    const std::string_view text = utf8_prefix_view(*name);
    std::optional<std::string> result = demangled(text);
    if (!result) continue;
    if (!headed) rows.add("   Num: Mangled Demangled");
    headed = true;
    std::string& row = rows.start();
    row.append(pad_left(dec(index), 6)).append(": ").append(column_name(text)).append(" ");
    row.append(utf8_prefix(*result));
    sink.checkpoint();
  }
}

}  // namespace tessel
