/*
 * Checks the demangler one name at a time and as a printed table. The first test runs the same
 * rows through both entry points, one that answers nullopt for a name it cannot demangle and one
 * that hands such a name back. The second test feeds names to append_demangled_names through a
 * callback by index and compares the whole text, heading and numbering included.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "demangle/demangle.hpp"

namespace tessel {
namespace {

struct DemangleCase {
  std::string name;
  // nullopt says that the name does not demangle, in which case demangled_or_same must return
  // `name` unchanged.
  std::optional<std::string> expected;
};

TEST(Demangle, EveryManglingKeepsItsSuffixesAndPlainNamesStayAsTheyAre) {
  const DemangleCase cases[] = {
      {"_ZN4llvm22KnownAssumptionStringsE", "llvm::KnownAssumptionStrings"},
      {"_ZNSt6vectorIiSaIiEE9push_backERKi", "std::vector<int, std::allocator<int>>::push_back(int const&)"},
      {"_ZdlPv", "operator delete(void*)"},
      // Mach-O writes one more underscore in front.
      {"__ZdlPv", "operator delete(void*)"},
      {"_Z3foov.cold", "foo() (.cold)"},
      {"_Z3foov@plt", "foo()@plt"},
      {"__Z3foov@stub", "foo()@stub"},
      {"_ZdlPv@@GLIBCXX_3.4", "operator delete(void*)@@GLIBCXX_3.4"},
      {"_ZN3std2rt10lang_start17h1234567890abcdefE", "std::rt::lang_start::h1234567890abcdef"},
      // Rust legacy escapes, decoded as c++filt does.
      {"_ZN4core3ptr35drop_in_place$LT$std..env..Args$GT$17heb2ac0560c458459E",
       "core::ptr::drop_in_place<std::env::Args>::heb2ac0560c458459"},
      {"_ZN3std2rt10lang_start28_$u7b$$u7b$closure$u7d$$u7d$17ha86af84d9cc65291E",
       "std::rt::lang_start::{{closure}}::ha86af84d9cc65291"},
      {"_ZN4core3fmt3num52_$LT$impl$u20$core..fmt..Debug$u20$for$u20$usize$GT$3fmt17h0123456789abcdefE",
       "core::fmt::num::<impl core::fmt::Debug for usize>::fmt::h0123456789abcdef"},
      // An Itanium name with a dollar that is no Rust name keeps it.
      {"_ZN3foo4$LT$E", "foo::$LT$"},
      {"_RNvCs1234_7mycrate4main", "mycrate::main"},
      {"_D8demangle4testi", "demangle.test"},
      {"_Dmain", "D main"},
      {"main", std::nullopt},
      {"_start", std::nullopt},
      {"__stack_chk_fail", std::nullopt},
      {"_Zfoo", std::nullopt},
      {"_Z", std::nullopt},
      {"", std::nullopt},
      {"@plt", std::nullopt},
  };
  for (const DemangleCase& c : cases) {
    EXPECT_EQ(demangled(c.name), c.expected) << c.name;
    EXPECT_EQ(demangled_or_same(c.name), c.expected.value_or(c.name)) << c.name;
  }
}

TEST(Demangle, TheDemangledTextListsTheNamesThatDemangleByTheirNumbers) {
  const std::vector<std::string> names = {"", "main", "_Z3foov", "_ZdlPv@@GLIBCXX_3.4", "_Zfoo", "__Z3barv"};
  auto text_of = [](const std::vector<std::string>& table) {
    StringSink sink;
    // The count is one above the table's size, so index 6 has no name behind it and the callback
    // answers nullopt. Such a name must add no line and must not spoil the lines before it.
    append_demangled_names(sink, table.size() + 1, [&table](uint64_t index) -> std::optional<Bytes> {
      if (index >= table.size()) return std::nullopt;  // a name that cannot be read
      return Bytes(reinterpret_cast<const uint8_t*>(table[index].data()), table[index].size());
    });
    return sink.out();
  };
  // The numbers are positions in the table, not a running count: "main" at 1 and "_Zfoo" at 4
  // leave gaps.
  EXPECT_EQ(text_of(names),
            "   Num: Mangled Demangled\n"
            "     2: _Z3foov foo()\n"
            "     3: _ZdlPv@@GLIBCXX_3.4 operator delete(void*)@@GLIBCXX_3.4\n"
            "     5: __Z3barv bar()");
  // With nothing to list, even the heading is left out.
  EXPECT_EQ(text_of({"main", "printf"}), "");
}

}  // namespace
}  // namespace tessel
