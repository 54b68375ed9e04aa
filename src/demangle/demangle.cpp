#include "demangle/demangle.hpp"

#include <llvm/Demangle/Demangle.h>

#include "base/text.hpp"

namespace tessel {
namespace {

std::optional<std::string> demangled_symbol(std::string_view symbol) {
  std::string result;
  if (!llvm::nonMicrosoftDemangle(std::string(symbol).c_str(), result)) return std::nullopt;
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
