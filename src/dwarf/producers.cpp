/*
 * Hands the debug sections to LLVM as named in-memory buffers, lets it find the compile units, and
 * collects the producer text of each unit's top entry. Units without a readable producer are
 * passed over, so one bad unit does not stop the others.
 */
#include "dwarf/producers.hpp"

#include <llvm/ADT/StringMap.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFFormValue.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>

#include <set>

namespace tessel {
namespace {

void add_section(llvm::StringMap<std::unique_ptr<llvm::MemoryBuffer>>& sections, const char* name, Bytes bytes) {
  if (bytes.empty()) return;
  llvm::StringRef data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The buffer refers to the caller's bytes without copying them; false says that no null byte
  // need follow them.
  sections[name] = llvm::MemoryBuffer::getMemBuffer(data, name, false);
}

}  // namespace

std::vector<std::string> dwarf_producers(const DebugSections& debug) {
  std::vector<std::string> producers;
  if (debug.info.empty() || debug.abbrev.empty()) return producers;
  llvm::StringMap<std::unique_ptr<llvm::MemoryBuffer>> sections;
  add_section(sections, "debug_info", debug.info);
  add_section(sections, "debug_abbrev", debug.abbrev);
  add_section(sections, "debug_str", debug.str);
  add_section(sections, "debug_line_str", debug.line_str);
  add_section(sections, "debug_str_offsets", debug.str_offsets);
  // Problems of the input are not reported: a unit that cannot be read names nothing.
  const auto ignore = [](llvm::Error error) { llvm::consumeError(std::move(error)); };
  std::unique_ptr<llvm::DWARFContext> context =
      llvm::DWARFContext::create(sections, debug.address_size, debug.little_endian, ignore, ignore);
  std::set<std::string> seen;
  for (const auto& unit : context->compile_units()) {
    // True asks for the unit's own entry alone, which spares parsing its children.
    llvm::DWARFDie die = unit->getUnitDIE(true);
    if (!die) continue;
    std::optional<llvm::DWARFFormValue> value = die.find(llvm::dwarf::DW_AT_producer);
    if (!value) continue;
    llvm::Expected<const char*> text = value->getAsCString();
    if (!text) {
      // LLVM requires an error to be taken out and consumed before its Expected is destroyed.
      llvm::consumeError(text.takeError());
      continue;
    }
    // The set only tells new texts from repeats; the vector keeps the order.
    if (seen.insert(*text).second) producers.emplace_back(*text);
  }
  return producers;
}

}  // namespace tessel
