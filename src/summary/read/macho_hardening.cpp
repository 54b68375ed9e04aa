/*
 * Gathers the facts a Mach-O file's hardening is judged by, without judging them. One pass over
 * the load commands fills in the signature and the encryption state, while the header, the
 * sections and the symbol table supply the rest. A signature that cannot be read does not stop the
 * others: its error becomes the problem text and the remaining facts are still collected.
 */
#include "summary/read/macho_hardening.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <variant>

#include "macho/read/code_directory.hpp"
#include "macho/read/code_signature.hpp"
#include "macho/read/constants.hpp"

namespace tessel {
namespace {

constexpr uint32_t CPU_SUBTYPE_ARM64E = 2;
constexpr uint32_t CPU_SUBTYPE_MASK = 0xff000000;
constexpr uint32_t CODE_DIRECTORY_SLOT = 0;
constexpr std::array<std::string_view, 2> CANARY_SYMBOLS = {"___stack_chk_fail", "___stack_chk_guard"};

// An offset equal to the blob's size passes and gives an empty range; a larger one is refused
// first, since subspan may not start past the end.
std::optional<Bytes> bytes_from(Bytes blob, uint64_t offset) {
  if (offset > blob.size()) return std::nullopt;
  return blob.subspan(offset);
}

// The CodeDirectory that the embedded signature's slot 0 indexes.
Result<CodeDirectory> signature_code_directory(Bytes signature) {
  DecodedCodeSignatureBlob decoded = decode_code_signature_blob(signature);
  if (!decoded.ok()) return decoded.error();
  const auto* super = std::get_if<CodeSignatureSuperBlob>(&*decoded);
  if (!super || super->magic != CSMAGIC_EMBEDDED_SIGNATURE) return failure("not an embedded signature");
  // Slot offsets count from the start of the signature, not of the file. The first slot of type 0
  // decides: if its offset is out of range the search ends with an error and later slots are not
  // tried.
  for (const CodeSignatureBlobIndex& slot : super->index) {
    if (slot.type != CODE_DIRECTORY_SLOT) continue;
    std::optional<Bytes> blob = bytes_from(signature, slot.offset);
    if (!blob) return failure("the CodeDirectory lies outside the signature");
    return decode_code_directory(*blob);
  }
  return failure("no CodeDirectory");
}

// When problem is set, flags and all page counts stay 0, so a reader has to look at problem before
// taking 0 pages as a finding.
MachoSignatureFacts signature_facts(const MachoView& macho, const LinkeditDataCommand& command) {
  MachoSignatureFacts facts;
  std::optional<Bytes> signature = macho.file.bytes(command.dataoff, command.datasize);
  if (!signature) {
    facts.problem = "the signature lies outside the file";
    return facts;
  }
  Result<CodeDirectory> directory = signature_code_directory(*signature);
  if (!directory.ok()) {
    facts.problem = directory.error().message;
    return facts;
  }
  facts.flags = directory->flags;
  facts.pages = directory->code_hashes.size();
  // Differing pages have no counter of their own; they are what the other two leave. With 10
  // pages, 7 matching and 1 unchecked, 2 differ.
  for (uint64_t slot = 0; slot < facts.pages; ++slot) {
    switch (check_code_page(*directory, macho.file.data(), slot)) {
      case PageCheck::Matches: ++facts.pages_matching; break;
      case PageCheck::Differs: break;
      case PageCheck::OutsideFile:
      case PageCheck::UnknownHashType: ++facts.pages_unchecked; break;
    }
  }
  return facts;
}

// Both names must match exactly, and they differ in case: upper for the segment, lower for the
// section.
bool is_restrict_section(const MachoSection& section) {
  return as_text(name16_bytes(section.segname)) == "__RESTRICT" && as_text(name16_bytes(section.sectname)) == "__restrict";
}

void read_canary_symbols(const MachoView& macho, MachoHardening& facts) {
  // A string table that lies outside the file is replaced by an empty one, so the symbol loop
  // needs no separate case for it.
  const ByteReader strings(macho.file.bytes(macho.strings).value_or(Bytes{}), macho.file.big_endian());
  for (const MachoSymbol& symbol : macho.symbols) {
    std::optional<Bytes> name = strings.c_string(symbol.n_strx);
    if (!name) continue;
    const std::string_view text = as_text(*name);
    // The second search keeps each name once however many symbols carry it, so the list holds at
    // most two names, in symbol table order.
    if (std::find(CANARY_SYMBOLS.begin(), CANARY_SYMBOLS.end(), text) != CANARY_SYMBOLS.end() &&
        std::find(facts.canary_symbols.begin(), facts.canary_symbols.end(), text) == facts.canary_symbols.end()) {
      facts.canary_symbols.emplace_back(text);
    }
  }
}

}  // namespace

MachoHardening macho_hardening(const MachoView& macho) {
  MachoHardening facts;
  facts.filetype = macho.header.filetype;
  facts.header_flags = macho.header.flags;
  // The top byte of cpusubtype holds capability bits and has to be cleared before comparing:
  // 0x80000002 becomes 2 and counts as arm64e.
  facts.arm64e = macho.header.cputype == CPU_TYPE_ARM64 &&
                 (macho.header.cpusubtype & ~CPU_SUBTYPE_MASK) == CPU_SUBTYPE_ARM64E;
  facts.restrict_section = std::any_of(macho.sections.begin(), macho.sections.end(), is_restrict_section);
  for (const LoadCommandRef& command : macho.load_commands.commands) {
    // The first command whose record has the expected type wins. One with another record type
    // leaves the fact unset, so a later command can still supply it.
    if (command.cmd == LC_CODE_SIGNATURE && !facts.signature) {
      if (const auto* data = std::get_if<LinkeditDataCommand>(&command.record)) {
        facts.signature = signature_facts(macho, *data);
      }
    }
    if ((command.cmd == LC_ENCRYPTION_INFO || command.cmd == LC_ENCRYPTION_INFO_64) && !facts.cryptid) {
      if (const auto* info = std::get_if<EncryptionInfoCommand>(&command.record)) facts.cryptid = info->cryptid;
    }
  }
  read_canary_symbols(macho, facts);
  facts.symbols = macho.symbols.size();
  return facts;
}

}  // namespace tessel
