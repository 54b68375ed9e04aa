/*
 * Checks the rules that the tables of Mach-O values and names must keep for lookups to work: no
 * value or name twice, no empty name, flags of one bit and types inside their masks. A labelled
 * list of tables feeds the uniqueness test, so a new table is covered there only once it is added
 * to that list. The other tests walk single tables or look up known values with find_name.
 */
#include "macho/read/constants.hpp"
#include "macho/text/constant_names.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string_view>

namespace tessel {
namespace {

struct NamedTableCase {
  std::string_view label;
  NameTable table;
};

// A repeated value would hide every name after the first; a repeated name would show
// two values as one.
TEST(MachoConstants, ListsHaveUniqueValuesAndNames) {
  const NamedTableCase cases[] = {
      {"thin magics", THIN_MAGIC_NAMES},     {"fat magics", FAT_MAGIC_NAMES},
      {"cpu types", CPU_TYPE_NAMES},         {"file types", FILE_TYPE_NAMES},
      {"header flags", HEADER_FLAG_NAMES},   {"load commands", LOAD_COMMAND_NAMES},
      {"section types", SECTION_TYPE_NAMES}, {"code signature magics", CODE_SIGNATURE_MAGIC_NAMES},
      {"symbol types", SYMBOL_TYPE_NAMES},
  };
  for (const NamedTableCase& c : cases) {
    std::set<uint64_t> values;
    std::set<std::string_view> names;
    for (const NamedValue& entry : c.table) {
      // insert gives false in second when the value is already in the set, so the later of two
      // equal entries is the one reported.
      EXPECT_TRUE(values.insert(entry.value).second) << c.label << ": value " << entry.value;
      EXPECT_TRUE(names.insert(entry.name).second) << c.label << ": name " << entry.name;
      EXPECT_FALSE(entry.name.empty()) << c.label;
    }
  }
}

TEST(MachoConstants, HeaderFlagsAreSingleBits) {
  // A value of 0 fails too, as its bit count is 0.
  for (const NamedValue& flag : HEADER_FLAG_NAMES) EXPECT_EQ(std::popcount(flag.value), 1) << flag.name;
}

// Symbol types are looked up by the N_TYPE bits alone, section types by the low byte.
TEST(MachoConstants, TypesLieInsideTheirMasks) {
  for (const NamedValue& type : SYMBOL_TYPE_NAMES) EXPECT_EQ(type.value & ~uint64_t{N_TYPE}, 0u) << type.name;
  for (const NamedValue& type : SECTION_TYPE_NAMES) EXPECT_EQ(section_type(type.value), type.value) << type.name;
}

TEST(MachoConstants, ConstantsAndNamesComeFromOneList) {
  EXPECT_EQ(find_name(LOAD_COMMAND_NAMES, LC_SEGMENT_64), "LC_SEGMENT_64");
  EXPECT_EQ(find_name(LOAD_COMMAND_NAMES, LC_MAIN), "LC_MAIN");
  // The names are display texts and can differ from the constant's identifier, as I386 does here
  // and MH_MAGIC64 below.
  EXPECT_EQ(find_name(CPU_TYPE_NAMES, CPU_TYPE_X86), "I386");
  EXPECT_EQ(find_name(THIN_MAGIC_NAMES, MH_MAGIC_64), "MH_MAGIC64");
  EXPECT_EQ(find_name(SECTION_TYPE_NAMES, S_SYMBOL_STUBS), "S_SYMBOL_STUBS");
  for (const NamedValue& command : LOAD_COMMAND_NAMES) EXPECT_TRUE(command.name.starts_with("LC_")) << command.name;
}

}  // namespace
}  // namespace tessel
