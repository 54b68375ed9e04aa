#include "dwarf/read/reader.hpp"

#include <llvm/ADT/StringMap.h>
#include <llvm/DebugInfo/DWARF/DWARFContext.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugAbbrev.h>
#include <llvm/DebugInfo/DWARF/DWARFDebugArangeSet.h>
#include <llvm/DebugInfo/DWARF/DWARFDie.h>
#include <llvm/DebugInfo/DWARF/DWARFFormValue.h>
#include <llvm/DebugInfo/DWARF/DWARFTypeUnit.h>
#include <llvm/DebugInfo/DWARF/DWARFUnit.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>

#include <algorithm>
#include <map>
#include <set>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "dwarf/read/list_tables.hpp"
#include "dwarf/read/llvm_adaptors.hpp"
#include "dwarf/read/unit_lists.hpp"
#include "dwarf/read/unsafe_input.hpp"

namespace tessel {
namespace {

using llvm::DWARFDie;
using llvm::DWARFFormValue;
using llvm::DWARFUnit;
namespace dw = llvm::dwarf;

// A context is let go once the entries and line rows it decoded and keeps pass this.
constexpr uint64_t CONTEXT_RECORD_BUDGET = 1 << 18;
// How many units are read at once for the source lines of listings.
constexpr size_t MAX_UNIT_THREADS = 8;
// How far a chain of type references is followed to name a type.
constexpr int TYPE_NAME_DEPTH = 16;
// How many entries a name is looked for in, through the entries one stands for.
constexpr size_t MAX_ORIGIN_STEPS = 64;

bool is_location_attribute(uint16_t attribute) {
  switch (attribute) {
    case dw::DW_AT_location:
    case dw::DW_AT_frame_base:
    case dw::DW_AT_data_member_location:
    case dw::DW_AT_string_length:
    case dw::DW_AT_use_location:
    case dw::DW_AT_vtable_elem_location:
    case dw::DW_AT_return_addr:
    case dw::DW_AT_static_link:
    case dw::DW_AT_segment:
    case dw::DW_AT_call_value:
    case dw::DW_AT_call_target:
    case dw::DW_AT_call_data_location:
    case dw::DW_AT_call_data_value:
    case dw::DW_AT_GNU_call_site_value:
    case dw::DW_AT_GNU_call_site_target: return true;
  }
  return false;
}

bool is_type_attribute(uint16_t attribute) {
  return attribute == dw::DW_AT_type || attribute == dw::DW_AT_containing_type;
}

struct ContextSlot;
// Whether all entries of the unit can be handed to LLVM; checked once per context.
bool entries_readable(ContextSlot& slot, DWARFUnit& unit);
// The type unit of a signature among the split units or the others.
llvm::DWARFTypeUnit* type_unit_of(ContextSlot& slot, uint64_t signature, bool split);

// The entry a reference names, when its unit's entries can be read: in the entry's own
// unit, in another unit of the section (DW_FORM_ref_addr), or the type of the type unit
// of a signature (DW_FORM_ref_sig8) among the units of the same kind (split or not).
DWARFDie referenced_entry(ContextSlot& slot, const DWARFFormValue& form, DWARFDie die) {
  DWARFUnit& unit = *die.getDwarfUnit();
  if (form.getForm() == dw::DW_FORM_ref_sig8) {
    std::optional<uint64_t> signature = form.getAsReferenceUVal();
    llvm::DWARFTypeUnit* type_unit = signature ? type_unit_of(slot, *signature, unit.isDWOUnit()) : nullptr;
    if (!type_unit || !entries_readable(slot, *type_unit)) return DWARFDie();
    return type_unit->getDIEForOffset(type_unit->getOffset() + type_unit->getTypeOffset());
  }
  std::optional<DWARFFormValue::UnitOffset> target = form.getAsRelativeReference();
  if (!target) return DWARFDie();
  if (target->Unit) return die.getAttributeValueAsReferencedDie(form);
  DWARFUnit* other = unit.getUnitVector().getUnitForOffset(target->Offset);
  if (!other || !entries_readable(slot, *other)) return DWARFDie();
  return other->getDIEForOffset(target->Offset);
}

DWARFDie referenced_entry(ContextSlot& slot, DWARFDie die, dw::Attribute attribute) {
  std::optional<DWARFFormValue> form = die.find(attribute);
  return form ? referenced_entry(slot, *form, die) : DWARFDie();
}

// The first of `attributes` on the entry or on the entries it stands for (its abstract
// origin, the declaration it completes, its type unit), looked for in the order LLVM's
// findRecursively looks, but through referenced_entry and a bounded number of entries.
std::optional<DWARFFormValue> find_in_origins(ContextSlot& slot, DWARFDie die, llvm::ArrayRef<dw::Attribute> attributes) {
  std::vector<DWARFDie> work = {die};
  std::set<std::pair<const DWARFUnit*, uint64_t>> seen = {{die.getDwarfUnit(), die.getOffset()}};
  for (size_t steps = 0; !work.empty() && steps < MAX_ORIGIN_STEPS; ++steps) {
    const DWARFDie entry = work.back();
    work.pop_back();
    if (!entry.isValid()) continue;
    if (std::optional<DWARFFormValue> value = entry.find(attributes)) return value;
    for (dw::Attribute origin : {dw::DW_AT_abstract_origin, dw::DW_AT_specification, dw::DW_AT_signature}) {
      const DWARFDie target = referenced_entry(slot, entry, origin);
      if (target.isValid() && seen.insert({target.getDwarfUnit(), target.getOffset()}).second) work.push_back(target);
    }
  }
  return std::nullopt;
}

const char* entry_name(ContextSlot& slot, DWARFDie die) {
  return dw::toString(find_in_origins(slot, die, {dw::DW_AT_name}), nullptr);
}

// The name of the type an entry is, following modifiers and pointers a bounded way, so
// that a cycle of references ends.
std::string type_name(ContextSlot& slot, DWARFDie die, int depth = 0) {
  if (!die.isValid() || die.isNULL()) return "void";
  if (depth >= TYPE_NAME_DEPTH) return "...";
  DWARFDie inner = referenced_entry(slot, die, dw::DW_AT_type);
  auto below = [&] { return type_name(slot, inner, depth + 1); };
  switch (die.getTag()) {
    case dw::DW_TAG_pointer_type: {
      std::string pointee = below();
      return pointee + (pointee.ends_with('*') ? "*" : " *");
    }
    case dw::DW_TAG_reference_type: return below() + " &";
    case dw::DW_TAG_rvalue_reference_type: return below() + " &&";
    case dw::DW_TAG_const_type: return "const " + below();
    case dw::DW_TAG_volatile_type: return "volatile " + below();
    case dw::DW_TAG_restrict_type: return below() + " restrict";
    case dw::DW_TAG_atomic_type: return "_Atomic " + below();
    case dw::DW_TAG_array_type: return below() + "[]";
    case dw::DW_TAG_subroutine_type: return below() + " (*)()";
    default: break;
  }
  if (const char* name = entry_name(slot, die)) return name;
  // A declaration of a type that a type unit defines names it by signature.
  if (std::optional<DWARFFormValue> signature = die.find(dw::DW_AT_signature)) {
    DWARFDie defined = referenced_entry(slot, *signature, die);
    if (defined.isValid()) return type_name(slot, defined, depth + 1);
    // In an object, each type unit has a section of its own, read apart.
    if (std::optional<uint64_t> hash = signature->getAsReferenceUVal()) return "<type " + hex_padded(*hash, 18) + ">";
  }
  const llvm::StringRef tag = dw::TagString(die.getTag());
  return "<" + (tag.empty() ? std::string("unnamed") : tag.str()) + ">";
}

// The unit whose line table and compilation directory a unit's file numbers refer to:
// for a split unit its skeleton, when it has one.
DWARFUnit& line_unit(DWARFUnit& unit) {
  DWARFUnit* skeleton = unit.isDWOUnit() ? unit.getLinkedUnit() : nullptr;
  return skeleton ? *skeleton : unit;
}

// The unit's line table, parsed once by its context; nothing without one, or when its
// header is one LLVM cannot read safely (`problem` then says why).
const llvm::DWARFDebugLine::LineTable* line_table_of(DWARFUnit& of, std::string* problem = nullptr) {
  DWARFUnit& unit = line_unit(of);
  auto offset = dw::toSectionOffset(unit.getUnitDIE(true).find(dw::DW_AT_stmt_list));
  if (!offset) return nullptr;
  llvm::DWARFContext& context = unit.getContext();
  const llvm::StringRef section = context.getDWARFObj().getLineSection().Data;
  if (auto unsafe = unsafe_line_header(reader_of(section, context), *offset)) {
    if (problem) *problem = *unsafe;
    return nullptr;
  }
  return context.getLineTableForUnit(&unit);
}

// File names of a unit's line table by index, joined to their directories.
class UnitFiles {
 public:
  explicit UnitFiles(DWARFUnit& unit) : unit_(unit) {}

  std::string name(uint64_t index) {
    if (!loaded_) load();
    std::string path;
    if (table_ && table_->getFileNameByIndex(index, compilation_dir_,
                                             llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, path)) {
      return path;
    }
    return {};
  }

 private:
  void load() {
    loaded_ = true;
    table_ = line_table_of(unit_);
    DWARFUnit& lines = line_unit(unit_);
    compilation_dir_ = lines.getCompilationDir() ? lines.getCompilationDir() : "";
  }

  DWARFUnit& unit_;
  bool loaded_ = false;
  const llvm::DWARFDebugLine::LineTable* table_ = nullptr;
  llvm::StringRef compilation_dir_;
};

DwarfValue reference_value(ContextSlot& slot, const DWARFFormValue& form, uint16_t attribute, DWARFDie die) {
  DwarfValue value;
  auto offset = form.getAsReference();
  if (!offset) {
    value.number = form.getRawUValue();
    return value;
  }
  value.kind = DwarfValue::Kind::Reference;
  value.number = *offset;
  const bool signature = form.getForm() == dw::DW_FORM_ref_sig8;
  DWARFDie target = referenced_entry(slot, form, die);
  if (!target.isValid()) {
    value.detail_error = signature ? "no type unit of this signature" : "no entry at this offset";
  } else if (is_type_attribute(attribute)) {
    value.text = type_name(slot, target);
  } else if (attribute == dw::DW_AT_sibling) {
    // The next entry at the same depth, shown by its offset alone.
  } else if (const char* name = entry_name(slot, target)) {
    value.text = name;
  }
  return value;
}

// The bytes of a block form, when they lie inside the unit's section: a block whose
// length runs past the end reads as a length without bytes.
std::optional<llvm::ArrayRef<uint8_t>> block_of(const DWARFFormValue& form, const DWARFUnit& unit) {
  auto block = form.getAsBlock();
  if (!block || block->empty()) return block;
  const llvm::StringRef section = unit.getInfoSection().Data;
  const auto begin = reinterpret_cast<uintptr_t>(section.data());
  const auto start = reinterpret_cast<uintptr_t>(block->data());
  if (block->data() == nullptr || start < begin || block->size() > section.size() - (start - begin)) {
    return std::nullopt;
  }
  return block;
}

DwarfValue block_error() {
  DwarfValue value;
  value.kind = DwarfValue::Kind::Error;
  value.text = "the block runs past the end of the section";
  return value;
}

DwarfValue location_value(const DWARFFormValue& form, uint16_t attribute, DWARFDie die) {
  DwarfValue value;
  if (form.getAsBlock() && !block_of(form, *die.getDwarfUnit())) return block_error();
  if (auto block = block_of(form, *die.getDwarfUnit())) {
    value.kind = DwarfValue::Kind::Expression;
    value.block.assign(block->begin(), block->end());
    value.expression = decode_expression(*block, *die.getDwarfUnit());
    return value;
  }
  value.kind = DwarfValue::Kind::SectionOffset;
  value.number = form.getRawUValue();
  if (auto missing = list_outside(*die.getDwarfUnit(), form, DwarfListKind::Locations)) {
    value.detail_error = *missing;
    return value;
  }
  if (auto unsafe = unsafe_locations(*die.getDwarfUnit(), form)) {
    value.detail_error = *unsafe;
    return value;
  }
  DWARFUnit& unit = *die.getDwarfUnit();
  std::string error;
  if (unit.getVersion() >= 5) {
    uint64_t offset = value.number;
    if (form.getForm() == dw::DW_FORM_loclistx) offset = *list_offset_from_index(unit, offset, DwarfListKind::Locations);
    value.locations = read_location_list(unit, offset, error);
    if (!error.empty()) value.detail_error = error;
    return value;
  }
  auto locations = take(die.getLocations(static_cast<dw::Attribute>(attribute)), error);
  if (!locations) {
    value.detail_error = error;
    return value;
  }
  for (const llvm::DWARFLocationExpression& location : *locations) {
    DwarfLocation decoded;
    if (location.Range) decoded.range = DwarfAddressRange{location.Range->LowPC, location.Range->HighPC};
    decoded.expression = decode_expression(location.Expr, *die.getDwarfUnit());
    value.locations.push_back(std::move(decoded));
  }
  return value;
}

DwarfValue ranges_value(const DWARFFormValue& form, DWARFUnit& unit) {
  DwarfValue value;
  value.kind = DwarfValue::Kind::SectionOffset;
  value.number = form.getRawUValue();
  if (auto missing = list_outside(unit, form, DwarfListKind::Ranges)) {
    value.detail_error = *missing;
    return value;
  }
  std::string error;
  uint64_t offset = value.number;
  if (form.getForm() == dw::DW_FORM_rnglistx) {
    if (unit.getVersion() < 5) {
      value.detail_error = "a range list index in a unit of version " + dec(unit.getVersion());
      return value;
    }
    Result<uint64_t> found = list_offset_from_index(unit, value.number, DwarfListKind::Ranges);
    if (!found.ok()) {
      value.detail_error = found.error().message;
      return value;
    }
    offset = *found;
  }
  auto ranges = take(unit_ranges(unit, offset), error);
  if (ranges) {
    value.ranges = plain_ranges(*ranges);
  } else {
    value.detail_error = error;
  }
  return value;
}

DwarfValue string_value(const DWARFFormValue& form) {
  DwarfValue value;
  std::string error;
  auto text = take(form.getAsCString(), error);
  if (!text) {
    value.kind = DwarfValue::Kind::Error;
    value.text = error;
    return value;
  }
  value.kind = DwarfValue::Kind::String;
  value.text = *text ? *text : "";
  return value;
}

DwarfValue form_class_value(const DWARFFormValue& form, const DWARFUnit& unit) {
  DwarfValue value;
  if (form.isFormClass(DWARFFormValue::FC_Address)) {
    if (auto address = form.getAsAddress()) {
      value.kind = DwarfValue::Kind::Address;
      value.number = *address;
    } else {
      value.kind = DwarfValue::Kind::Error;
      value.text = "no address at index " + std::to_string(form.getRawUValue());
    }
  } else if (form.isFormClass(DWARFFormValue::FC_Flag)) {
    value.kind = DwarfValue::Kind::Flag;
    value.number = form.getRawUValue() != 0 || form.getForm() == dw::DW_FORM_flag_present;
  } else if (form.isFormClass(DWARFFormValue::FC_Block) || form.isFormClass(DWARFFormValue::FC_Exprloc)) {
    auto block = block_of(form, unit);
    if (!block) return block_error();
    value.kind = DwarfValue::Kind::Block;
    value.block.assign(block->begin(), block->end());
  } else if (form.getForm() == dw::DW_FORM_sdata || form.getForm() == dw::DW_FORM_implicit_const) {
    value.kind = DwarfValue::Kind::Signed;
    value.signed_number = form.getAsSignedConstant().value_or(0);
  } else if (form.isFormClass(DWARFFormValue::FC_SectionOffset) && !form.isFormClass(DWARFFormValue::FC_Constant)) {
    value.kind = DwarfValue::Kind::SectionOffset;
    value.number = form.getRawUValue();
  } else {
    value.number = form.getRawUValue();
  }
  return value;
}

DwarfAttribute decode_attribute(ContextSlot& slot, const llvm::DWARFAttribute& attribute, DWARFDie die,
                                UnitFiles& files) {
  const DWARFFormValue& form = attribute.Value;
  DwarfAttribute decoded;
  decoded.attribute = attribute.Attr;
  decoded.form = form.getForm();
  decoded.stored = form.getRawUValue();
  const bool location_form = form.isFormClass(DWARFFormValue::FC_Block) ||
                             form.isFormClass(DWARFFormValue::FC_Exprloc) ||
                             form.isFormClass(DWARFFormValue::FC_SectionOffset) ||
                             form.getForm() == dw::DW_FORM_loclistx;
  if (form.isFormClass(DWARFFormValue::FC_String)) {
    decoded.value = string_value(form);
  } else if (form.isFormClass(DWARFFormValue::FC_Reference)) {
    decoded.value = reference_value(slot, form, attribute.Attr, die);
  } else if (is_location_attribute(attribute.Attr) && location_form) {
    decoded.value = location_value(form, attribute.Attr, die);
  } else if (attribute.Attr == dw::DW_AT_ranges) {
    decoded.value = ranges_value(form, *die.getDwarfUnit());
  } else {
    decoded.value = form_class_value(form, *die.getDwarfUnit());
  }
  if (attribute.Attr == dw::DW_AT_decl_file || attribute.Attr == dw::DW_AT_call_file) {
    const DwarfValue& value = decoded.value;
    // An implicit constant is signed; a file number below 0 names no file.
    if (value.kind != DwarfValue::Kind::Signed || value.signed_number >= 0) {
      decoded.value.file = files.name(value.kind == DwarfValue::Kind::Signed
                                          ? static_cast<uint64_t>(value.signed_number)
                                          : value.number);
    }
  }
  if (attribute.Attr == dw::DW_AT_high_pc && decoded.value.kind == DwarfValue::Kind::Unsigned) {
    if (auto low = llvm::dwarf::toAddress(die.find(dw::DW_AT_low_pc))) {
      decoded.value.ranges.push_back(DwarfAddressRange{*low, *low + decoded.value.number});
    }
  }
  return decoded;
}

DwarfLineTable plain_line_table(const llvm::DWARFDebugLine::LineTable& table, llvm::StringRef compilation_dir,
                                uint64_t offset) {
  const auto& prologue = table.Prologue;
  DwarfLineTable out;
  out.present = true;
  out.offset = offset;
  out.version = prologue.getVersion();
  out.dwarf64 = prologue.isDWARF64();
  out.minimum_instruction_length = prologue.MinInstLength;
  out.line_base = prologue.LineBase;
  out.line_range = prologue.LineRange;
  out.opcode_base = prologue.OpcodeBase;
  out.default_is_stmt = prologue.DefaultIsStmt;
  for (const DWARFFormValue& directory : prologue.IncludeDirectories) {
    std::string error;
    auto text = take(directory.getAsCString(), error);
    out.directories.push_back(text && *text ? std::string(*text) : std::string());
  }
  // DWARF 5 counts files from 0, earlier versions from 1.
  const uint64_t first = prologue.getVersion() >= 5 ? 0 : 1;
  for (uint64_t i = 0; i < prologue.FileNames.size(); ++i) {
    const auto& entry = prologue.FileNames[i];
    DwarfLineFile file;
    file.index = first + i;
    file.directory = entry.DirIdx;
    std::string error;
    auto name = take(entry.Name.getAsCString(), error);
    file.name = name && *name ? std::string(*name) : std::string();
    table.getFileNameByIndex(file.index, compilation_dir,
                             llvm::DILineInfoSpecifier::FileLineInfoKind::AbsoluteFilePath, file.path);
    out.files.push_back(std::move(file));
  }
  out.rows.reserve(table.Rows.size());
  for (const auto& row : table.Rows) {
    DwarfLineRow plain;
    plain.address = row.Address.Address;
    plain.line = row.Line;
    plain.column = row.Column;
    plain.file = row.File;
    plain.discriminator = row.Discriminator;
    plain.isa = row.Isa;
    plain.flags = (row.IsStmt ? ROW_IS_STMT : 0) | (row.BasicBlock ? ROW_BASIC_BLOCK : 0) |
                  (row.PrologueEnd ? ROW_PROLOGUE_END : 0) | (row.EpilogueBegin ? ROW_EPILOGUE_BEGIN : 0) |
                  (row.EndSequence ? ROW_END_SEQUENCE : 0);
    out.rows.push_back(plain);
  }
  return out;
}

// What a function record holds: all of it, or only what the source lines of listings
// need (no declaration, no linkage name).
enum class FunctionDetail { Full, Calls };

DwarfFunction function_record(ContextSlot& slot, DWARFDie die, uint32_t depth, UnitFiles& files, FunctionDetail detail,
                              std::vector<std::string>& errors) {
  DwarfFunction function;
  function.offset = die.getOffset();
  function.depth = depth;
  function.inlined = die.getTag() == dw::DW_TAG_inlined_subroutine;
  if (const char* name = entry_name(slot, die)) function.name = name;
  std::string error;
  if (auto ranges = take(entry_ranges(die), error)) {
    function.ranges = plain_ranges(*ranges);
  } else {
    errors.push_back(error);
  }
  if (detail == FunctionDetail::Full) {
    const char* linkage = dw::toString(find_in_origins(slot, die, {dw::DW_AT_MIPS_linkage_name, dw::DW_AT_linkage_name}),
                                       nullptr);
    if (linkage) function.linkage_name = linkage;
    if (auto file = dw::toUnsigned(find_in_origins(slot, die, {dw::DW_AT_decl_file}))) function.decl_file = files.name(*file);
    function.decl_line = dw::toUnsigned(find_in_origins(slot, die, {dw::DW_AT_decl_line})).value_or(0);
  }
  if (function.inlined) {
    if (auto file = dw::toUnsigned(die.find(dw::DW_AT_call_file))) function.call_file = files.name(*file);
    function.call_line = dw::toUnsigned(die.find(dw::DW_AT_call_line)).value_or(0);
    function.call_column = dw::toUnsigned(die.find(dw::DW_AT_call_column)).value_or(0);
  }
  return function;
}

llvm::StringRef abbreviation_section(const llvm::DWARFContext& context, bool split) {
  return split ? context.getDWARFObj().getAbbrevDWOSection() : context.getDWARFObj().getAbbrevSection();
}

// A decoding context over the sections and what it has decoded.
struct ContextSlot {
  std::unique_ptr<llvm::DWARFContext> context;
  std::map<uint64_t, DWARFUnit*> units;
  std::vector<std::string> errors;
  uint64_t records = 0;
  // What unsafe_entries said of each unit checked, by its offset and whether all its
  // entries were checked.
  std::map<std::pair<uint64_t, bool>, std::optional<std::string>> unit_checks;
  // The type units by signature, of the units that are not split and of those that are,
  // gathered when a signature is first looked up. (LLVM's own lookup misses the type
  // units of a version 4 package.)
  std::optional<std::map<uint64_t, llvm::DWARFTypeUnit*>> type_units[2];
};

llvm::DWARFTypeUnit* type_unit_of(ContextSlot& slot, uint64_t signature, bool split) {
  std::optional<std::map<uint64_t, llvm::DWARFTypeUnit*>>& type_units = slot.type_units[split ? 1 : 0];
  if (!type_units) {
    type_units.emplace();
    for (const auto& unit : split ? slot.context->dwo_units() : slot.context->normal_units()) {
      if (unit->isTypeUnit()) {
        auto& type_unit = static_cast<llvm::DWARFTypeUnit&>(*unit);
        type_units->emplace(type_unit.getTypeHash(), &type_unit);
      }
    }
  }
  auto found = type_units->find(signature);
  return found == type_units->end() ? nullptr : found->second;
}

// Why the unit's entries (its unit entry only, or all of them) cannot be handed to
// LLVM; checked once.
std::optional<std::string> unsafe_unit(ContextSlot& slot, const DWARFUnit& unit, bool all_entries) {
  const std::pair<uint64_t, bool> key{unit.getOffset(), all_entries};
  auto found = slot.unit_checks.find(key);
  if (found != slot.unit_checks.end()) return found->second;
  const llvm::DWARFContext& context = *slot.context;
  // LLVM reads addresses of these sizes only; others end in code it marks unreachable.
  const uint8_t address_size = unit.getAddressByteSize();
  if (address_size != 2 && address_size != 4 && address_size != 8) {
    return slot.unit_checks[key] = "the unit's address size " + dec(address_size) + " is not 2, 4 or 8";
  }
  const UnitShape shape{unit.getAddressByteSize(), unit.getFormParams().Format == dw::DWARF64, unit.getVersion()};
  return slot.unit_checks[key] = unsafe_entries(
             reader_of(unit.getInfoSection().Data, context), unit.getOffset() + unit.getHeaderSize(),
             unit.getNextUnitOffset(), reader_of(abbreviation_section(context, unit.isDWOUnit()), context),
             unit.getAbbreviationsOffset(), shape, all_entries ? UINT64_MAX : 1);
}

llvm::DWARFContext::unit_iterator_range units_of(llvm::DWARFContext& context, DwarfUnitSection section) {
  switch (section) {
    case DwarfUnitSection::Info: break;
    case DwarfUnitSection::Types: return context.types_section_units();
    case DwarfUnitSection::SplitInfo: return context.dwo_info_section_units();
    case DwarfUnitSection::SplitTypes: return context.dwo_types_section_units();
  }
  return context.info_section_units();
}

// The DWO ID of a DWARF 5 skeleton or split unit, read from its header: past the length,
// version, unit type, address size and abbreviations offset.
std::optional<uint64_t> header_dwo_id(const DWARFUnit& unit) {
  const uint8_t type = unit.getUnitType();
  if (unit.getVersion() < 5 || (type != dw::DW_UT_skeleton && type != dw::DW_UT_split_compile)) return std::nullopt;
  const bool dwarf64 = unit.getFormParams().Format == dw::DWARF64;
  Cursor cursor(reader_of(unit.getInfoSection().Data, unit.getContext()),
                unit.getOffset() + (dwarf64 ? 12 : 4) + 4 + (dwarf64 ? 8 : 4));
  const uint64_t id = cursor.u64();
  return cursor.ok() ? std::optional<uint64_t>(id) : std::nullopt;
}

// The DWO ID of a unit: in its header from DWARF 5, else its unit entry's
// DW_AT_GNU_dwo_id when the entry can be read.
std::optional<uint64_t> dwo_id_of(ContextSlot& slot, DWARFUnit& unit) {
  if (std::optional<uint64_t> id = header_dwo_id(unit)) return id;
  if (unsafe_unit(slot, unit, false)) return std::nullopt;
  return unit.getDWOId();
}

// Pairs each split unit with the skeleton of its DWO ID among the .debug_info units, as a
// debugger does on opening the DWO file: the split unit's addresses are then the
// skeleton's .debug_addr entries past its DW_AT_addr_base, its version 4 range lists the
// skeleton's .debug_ranges past DW_AT_GNU_ranges_base, its line table and base address
// the skeleton's.
void pair_with_skeletons(ContextSlot& slot) {
  std::map<uint64_t, DWARFUnit*> skeletons;
  for (const auto& unit : slot.context->info_section_units()) {
    // The skeleton's bases are read with its unit entry.
    if (unsafe_unit(slot, *unit, false) || !unit->getUnitDIE(true).isValid()) continue;
    if (std::optional<uint64_t> id = dwo_id_of(slot, *unit)) skeletons.emplace(*id, unit.get());
  }
  const llvm::DWARFObject& sections = slot.context->getDWARFObj();
  for (auto [offset, unit] : slot.units) {
    std::optional<uint64_t> id = skeletons.empty() ? std::nullopt : dwo_id_of(slot, *unit);
    auto found = id ? skeletons.find(*id) : skeletons.end();
    if (found == skeletons.end()) continue;
    DWARFUnit& skeleton = *found->second;
    unit->setSkeletonUnit(&skeleton);
    if (std::optional<uint64_t> base = skeleton.getAddrOffsetSectionBase()) {
      unit->setAddrOffsetSection(&sections.getAddrSection(), *base);
    }
    if (unit->getVersion() < 5) {
      const DWARFDie skeleton_die = skeleton.getUnitDIE(true);
      unit->setRangesSection(&sections.getRangesSection(),
                             dw::toSectionOffset(skeleton_die.find(dw::DW_AT_GNU_ranges_base)).value_or(0));
    }
  }
}

bool entries_readable(ContextSlot& slot, DWARFUnit& unit) { return !unsafe_unit(slot, unit, true); }

bool has_code(DWARFDie die) {
  return die.find(dw::DW_AT_low_pc) || die.find(dw::DW_AT_ranges) || die.find(dw::DW_AT_entry_pc);
}

}  // namespace

// Decoding contexts over the sections, lent to one caller at a time.
struct DwarfReader::Pool {
  using Slot = ContextSlot;

  // Gives a slot back on destruction; its context is kept for the next caller unless
  // it has decoded too much.
  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<Slot> slot) : pool_(pool), slot_(std::move(slot)) {}
    ~Lease() { pool_.give_back(std::move(slot_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Slot* operator->() const { return slot_.get(); }
    Slot& operator*() const { return *slot_; }

   private:
    Pool& pool_;
    std::unique_ptr<Slot> slot_;
  };

  explicit Pool(DwarfInput in) : input(std::move(in)) {
    for (const DwarfSection& section : input.sections) {
      auto key = dwarf_section_key(section.name);
      if (!key || buffers.count(*key)) continue;
      // An index LLVM cannot read is shown in its own text only.
      const bool index = *key == "debug_cu_index" || *key == "debug_tu_index";
      if (index && unsafe_unit_index(ByteReader(section.bytes, input.big_endian))) continue;
      llvm::StringRef bytes(reinterpret_cast<const char*>(section.bytes.data()), section.bytes.size());
      buffers[*key] = llvm::MemoryBuffer::getMemBuffer(bytes, *key, false);
    }
  }

  Lease lend() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!idle.empty()) {
        std::unique_ptr<Slot> slot = std::move(idle.back());
        idle.pop_back();
        return Lease(*this, std::move(slot));
      }
    }
    auto slot = std::make_unique<Slot>();
    Slot* raw = slot.get();
    auto collect = [raw](llvm::Error error) { raw->errors.push_back(error_text(std::move(error))); };
    slot->context = llvm::DWARFContext::create(buffers, input.address_size, !input.big_endian, collect, collect);
    for (const auto& unit : units_of(*slot->context, input.unit_section)) slot->units[unit->getOffset()] = unit.get();
    if (is_split_unit_section(input.unit_section)) pair_with_skeletons(*slot);
    return Lease(*this, std::move(slot));
  }

  void give_back(std::unique_ptr<Slot> slot) {
    slot->errors.clear();
    if (slot->records > CONTEXT_RECORD_BUDGET) return;
    std::lock_guard<std::mutex> lock(mutex);
    idle.push_back(std::move(slot));
  }

  DwarfInput input;
  llvm::StringMap<std::unique_ptr<llvm::MemoryBuffer>> buffers;
  std::mutex mutex;
  std::vector<std::unique_ptr<Slot>> idle;
};

namespace {

DWARFUnit* find_unit(ContextSlot& slot, uint64_t offset, std::vector<std::string>& errors) {
  auto found = slot.units.find(offset);
  if (found != slot.units.end()) return found->second;
  errors.push_back("no unit at offset 0x" + llvm::utohexstr(offset));
  return nullptr;
}

// Decodes all of a unit's entries; false when there is nothing to walk.
bool extract_entries(ContextSlot& slot, DWARFUnit& unit, std::vector<std::string>& errors) {
  if (auto unsafe = unsafe_unit(slot, unit, true)) {
    errors.push_back(*unsafe);
    return false;
  }
  if (llvm::Error error = unit.tryExtractDIEsIfNeeded(false)) errors.push_back(error_text(std::move(error)));
  slot.records += unit.getNumDIEs();
  return unit.getNumDIEs() != 0;
}

// Depth of each entry, from the parent each one names.
template <typename Visit>
void walk_dies(DWARFUnit& unit, Visit visit) {
  std::vector<uint32_t> depths;
  depths.reserve(unit.getNumDIEs());
  for (const llvm::DWARFDebugInfoEntry& entry : unit.dies()) {
    auto parent = entry.getParentIdx();
    const uint32_t depth = parent && *parent < depths.size() ? depths[*parent] + 1 : 0;
    depths.push_back(depth);
    DWARFDie die(&unit, &entry);
    if (die.isNULL()) continue;
    visit(die, depth);
  }
}

std::vector<DwarfFunction> unit_functions(ContextSlot& slot, DWARFUnit& unit, FunctionDetail detail,
                                          std::vector<std::string>& errors) {
  UnitFiles files(unit);
  std::vector<DwarfFunction> functions;
  // Entry depths of the functions the walk is inside, innermost last.
  std::vector<uint32_t> open;
  walk_dies(unit, [&](DWARFDie die, uint32_t depth) {
    while (!open.empty() && open.back() >= depth) open.pop_back();
    const dw::Tag tag = die.getTag();
    if (tag != dw::DW_TAG_subprogram && tag != dw::DW_TAG_inlined_subroutine) return;
    if (!has_code(die)) return;
    const uint32_t level = tag == dw::DW_TAG_subprogram ? 0 : static_cast<uint32_t>(open.size());
    if (tag == dw::DW_TAG_subprogram) open.clear();
    functions.push_back(function_record(slot, die, level, files, detail, errors));
    open.push_back(depth);
  });
  return functions;
}

DwarfRead<DwarfLineTable> unit_line_table(ContextSlot& slot, DWARFUnit& unit) {
  DwarfRead<DwarfLineTable> read;
  if (auto unsafe = unsafe_unit(slot, unit, false)) {
    read.errors.push_back(*unsafe);
    return read;
  }
  DWARFUnit& lines = line_unit(unit);
  auto offset = dw::toSectionOffset(lines.getUnitDIE(true).find(dw::DW_AT_stmt_list));
  if (!offset) return read;
  std::string unsafe;
  const llvm::DWARFDebugLine::LineTable* table = line_table_of(unit, &unsafe);
  if (!unsafe.empty()) read.errors.push_back(unsafe);
  move_errors(slot.errors, read.errors);
  if (!table && read.errors.empty()) {
    read.errors.push_back("no line table at offset 0x" + llvm::utohexstr(*offset) + " of .debug_line");
  }
  if (!table) return read;
  slot.records += table->Rows.size();
  const char* dir = lines.getCompilationDir();
  read.value = plain_line_table(*table, dir ? dir : "", *offset);
  return read;
}

// Where the unit's macros are and its string offsets begin; in a package, the macros of a
// split unit lie in its contribution to .debug_macro.dwo (LLVM adds the string offsets').
void add_macro_fields(DWARFUnit& unit, DWARFDie die, DwarfUnitSummary& summary) {
  summary.macros_offset = dw::toSectionOffset(die.find({dw::DW_AT_macros, dw::DW_AT_GNU_macros}));
  if (summary.macros_offset && unit.isDWOUnit()) *summary.macros_offset += contribution_offset(unit, llvm::DW_SECT_MACRO);
  if (const auto& contribution = unit.getStringOffsetsTableContribution()) {
    summary.string_offsets_base = contribution->Base;
    summary.string_offsets_dwarf64 = contribution->getDwarfOffsetByteSize() == 8;
  }
}

// A type unit's signature and the name of the type it defines.
void add_type_unit_fields(ContextSlot& slot, llvm::DWARFTypeUnit& unit, DwarfUnitSummary& summary) {
  summary.type_signature = unit.getTypeHash();
  if (!entries_readable(slot, unit)) return;
  const DWARFDie type = unit.getDIEForOffset(unit.getOffset() + unit.getTypeOffset());
  if (type.isValid() && !type.isNULL()) summary.type_name = type_name(slot, type);
  slot.records += unit.getNumDIEs();
}

}  // namespace

DwarfReader::DwarfReader(DwarfInput input) : pool_(std::make_unique<Pool>(std::move(input))) {}
DwarfReader::~DwarfReader() = default;

const DwarfInput& DwarfReader::input() const { return pool_->input; }

DwarfUnits DwarfReader::units() const {
  Pool::Lease slot = pool_->lend();
  DwarfUnits out;
  for (auto [offset, unit] : slot->units) {
    DwarfUnitSummary summary;
    summary.offset = offset;
    summary.size = unit->getNextUnitOffset() - offset;
    summary.version = unit->getVersion();
    summary.unit_type = unit->getUnitType();
    summary.address_size = unit->getAddressByteSize();
    summary.dwarf64 = unit->getFormParams().Format == dw::DWARF64;
    summary.abbreviations_offset = unit->getAbbreviationsOffset();
    summary.dwo_id = dwo_id_of(*slot, *unit);
    auto unsafe = unsafe_unit(*slot, *unit, false);
    DWARFDie die = unsafe ? DWARFDie() : unit->getUnitDIE(true);
    if (unsafe) out.errors.push_back("unit at " + hex(offset) + ": " + *unsafe);
    if (die.isValid() && !die.isNULL()) {
      summary.tag = die.getTag();
      // The unit entry's own name: following a reference from it would read the unit's
      // other entries, which moves the entry `die` points at.
      summary.name = dw::toString(die.find(dw::DW_AT_name), "");
      summary.producer = llvm::dwarf::toString(die.find(dw::DW_AT_producer), "");
      summary.dwo_name = llvm::dwarf::toString(die.find({dw::DW_AT_dwo_name, dw::DW_AT_GNU_dwo_name}), "");
      summary.compilation_dir = llvm::dwarf::toString(die.find(dw::DW_AT_comp_dir), "");
      add_macro_fields(*unit, die, summary);
      // Last: reading all the unit's entries moves the unit entry `die` points at.
      if (unit->isTypeUnit()) add_type_unit_fields(*slot, static_cast<llvm::DWARFTypeUnit&>(*unit), summary);
    }
    out.units.push_back(std::move(summary));
  }
  move_errors(slot->errors, out.errors);
  return out;
}

std::vector<std::string> DwarfReader::entries(uint64_t unit_offset,
                                              const std::function<void(const DwarfEntry&)>& visit) const {
  Pool::Lease slot = pool_->lend();
  std::vector<std::string> errors;
  DWARFUnit* unit = find_unit(*slot, unit_offset, errors);
  if (!unit || !extract_entries(*slot, *unit, errors)) {
    move_errors(slot->errors, errors);
    return errors;
  }
  UnitFiles files(*unit);
  DwarfEntry entry;
  walk_dies(*unit, [&](DWARFDie die, uint32_t depth) {
    entry.offset = die.getOffset();
    entry.depth = depth;
    entry.tag = die.getTag();
    entry.abbreviation = die.getAbbreviationDeclarationPtr()->getCode();
    entry.has_children = die.hasChildren();
    entry.attributes.clear();
    for (const llvm::DWARFAttribute& attribute : die.attributes()) {
      entry.attributes.push_back(decode_attribute(*slot, attribute, die, files));
    }
    visit(entry);
  });
  move_errors(slot->errors, errors);
  return errors;
}

DwarfRead<DwarfLineTable> DwarfReader::line_table(uint64_t unit_offset) const {
  Pool::Lease slot = pool_->lend();
  DwarfRead<DwarfLineTable> read;
  DWARFUnit* unit = find_unit(*slot, unit_offset, read.errors);
  if (unit) read = unit_line_table(*slot, *unit);
  return read;
}

namespace {

DwarfRead<std::vector<DwarfFunction>> functions_of(DwarfReader::Pool& pool, uint64_t unit_offset,
                                                   FunctionDetail detail) {
  DwarfReader::Pool::Lease slot = pool.lend();
  DwarfRead<std::vector<DwarfFunction>> read;
  DWARFUnit* unit = find_unit(*slot, unit_offset, read.errors);
  if (unit && extract_entries(*slot, *unit, read.errors)) read.value = unit_functions(*slot, *unit, detail, read.errors);
  move_errors(slot->errors, read.errors);
  return read;
}

}  // namespace

DwarfRead<std::vector<DwarfFunction>> DwarfReader::functions(uint64_t unit_offset) const {
  return functions_of(*pool_, unit_offset, FunctionDetail::Full);
}

DwarfRead<std::vector<DwarfFunction>> DwarfReader::code_functions(uint64_t unit_offset) const {
  return functions_of(*pool_, unit_offset, FunctionDetail::Calls);
}

DwarfRead<std::vector<DwarfAbbreviationTable>> DwarfReader::abbreviation_tables() const {
  Pool::Lease slot = pool_->lend();
  const llvm::DWARFContext& context = *slot->context;
  // A table of its own, so that what it decodes goes when it is done.
  llvm::DWARFDebugAbbrev decoded;
  decoded.extract(llvm::DataExtractor(abbreviation_section(context, is_split_unit_section(pool_->input.unit_section)),
                                      context.isLittleEndian(), 0));
  DwarfRead<std::vector<DwarfAbbreviationTable>> read;
  for (const auto& [offset, set] : decoded) {
    DwarfAbbreviationTable table{offset, {}};
    for (const llvm::DWARFAbbreviationDeclaration& declaration : set) {
      DwarfAbbreviation abbreviation{declaration.getCode(), declaration.getTag(), declaration.hasChildren(), {}};
      for (const auto& declared : declaration.attributes()) {
        std::optional<int64_t> implicit;
        if (declared.isImplicitConst()) implicit = declared.getImplicitConstValue();
        abbreviation.attributes.push_back(DwarfAbbreviationAttribute{declared.Attr, declared.Form, implicit});
      }
      table.abbreviations.push_back(std::move(abbreviation));
    }
    read.value.push_back(std::move(table));
  }
  move_errors(slot->errors, read.errors);
  return read;
}

DwarfRead<std::vector<DwarfAddressRangeSet>> DwarfReader::address_range_sets() const {
  Pool::Lease slot = pool_->lend();
  const llvm::DWARFContext& context = *slot->context;
  const llvm::DWARFDataExtractor data(context.getDWARFObj().getArangesSection(), context.isLittleEndian(), 0);
  DwarfRead<std::vector<DwarfAddressRangeSet>> read;
  auto warn = [&read](llvm::Error error) { read.errors.push_back(error_text(std::move(error))); };
  // Each set read moves the offset past it, so the loop ends with the section.
  uint64_t offset = 0;
  while (data.isValidOffset(offset)) {
    const uint64_t start = offset;
    llvm::DWARFDebugArangeSet set;
    if (llvm::Error error = set.extract(data, &offset, warn)) {
      read.errors.push_back(error_text(std::move(error)));
      break;
    }
    const auto& header = set.getHeader();
    DwarfAddressRangeSet plain{start,          header.Length,  header.Format == dw::DWARF64, header.Version,
                               header.CuOffset, header.AddrSize, header.SegSize,              {}};
    for (const auto& descriptor : set.descriptors()) {
      plain.ranges.push_back(DwarfAddressRange{descriptor.Address, descriptor.getEndAddress()});
    }
    read.value.push_back(std::move(plain));
    if (offset <= start) break;
  }
  move_errors(slot->errors, read.errors);
  return read;
}

DwarfRead<std::vector<DwarfListTable>> DwarfReader::list_tables(DwarfListKind kind) const {
  Pool::Lease slot = pool_->lend();
  const llvm::DWARFContext& context = *slot->context;
  const llvm::DWARFObject& sections = context.getDWARFObj();
  const bool locations = kind == DwarfListKind::Locations;
  const bool split = is_split_unit_section(pool_->input.unit_section);
  const llvm::StringRef v5 = split ? (locations ? sections.getLoclistsDWOSection() : sections.getRnglistsDWOSection()).Data
                                   : (locations ? sections.getLoclistsSection() : sections.getRnglistsSection()).Data;
  // A split unit's version 4 range lists are its skeleton's, shown with them.
  const llvm::StringRef v4 = split ? (locations ? sections.getLocDWOSection().Data : llvm::StringRef())
                                   : (locations ? sections.getLocSection() : sections.getRangesSection()).Data;
  DwarfRead<std::vector<DwarfListTable>> read;
  if (!v5.empty()) read = v5_list_tables(v5, context.isLittleEndian(), kind);
  if (!v4.empty()) {
    DwarfRead<DwarfListTable> lists = v4_lists(v4, context.isLittleEndian(), pool_->input.address_size, kind, split);
    read.value.push_back(std::move(lists.value));
    move_errors(lists.errors, read.errors);
  }
  move_errors(slot->errors, read.errors);
  return read;
}

std::vector<std::string> DwarfReader::each_unit_functions(
    const std::function<void(const DwarfLineTable&, const std::vector<DwarfFunction>&)>& visit,
    const DwarfSplitFunctions& split) const {
  std::vector<std::string> errors;
  std::vector<DwarfUnitSummary> code_units;
  for (DwarfUnitSummary& unit : units().units) {
    if (unit.tag == dw::DW_TAG_compile_unit || unit.tag == dw::DW_TAG_partial_unit ||
        unit.tag == dw::DW_TAG_skeleton_unit) {
      code_units.push_back(std::move(unit));
    }
  }
  // Units are read a batch at a time, one thread each, and visited in order, so that
  // only a batch's records are held at once.
  struct UnitRecords {
    DwarfRead<DwarfLineTable> table;
    DwarfRead<std::vector<DwarfFunction>> functions;
  };
  const size_t batch = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, MAX_UNIT_THREADS);
  for (size_t first = 0; first < code_units.size(); first += batch) {
    const size_t count = std::min(batch, code_units.size() - first);
    std::vector<UnitRecords> records(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) {
      threads.emplace_back([this, &records, &split, i, &unit = code_units[first + i]] {
        records[i].table = line_table(unit.offset);
        std::optional<DwarfRead<std::vector<DwarfFunction>>> split_functions;
        if (split && !unit.dwo_name.empty()) split_functions = split(unit);
        records[i].functions = split_functions ? std::move(*split_functions) : code_functions(unit.offset);
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (UnitRecords& unit : records) {
      move_errors(unit.table.errors, errors);
      move_errors(unit.functions.errors, errors);
      visit(unit.table.value, unit.functions.value);
    }
  }
  return errors;
}

}  // namespace tessel
