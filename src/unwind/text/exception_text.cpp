/*
 * Writes the decoded .eh_frame_hdr table and the LSDAs as rows of text. The two append functions
 * at the end create the Rows over the sink, and the LSDA one passes it through add_lsda to a
 * helper for each table. The human flag runs through nearly all of them and chooses between names
 * with notes and plain numbers. Decoding errors are data here: they are printed after whatever was
 * read before them.
 */
#include <string>

#include "base/text.hpp"
#include "demangle/demangle.hpp"
#include "unwind/read/pointer_encoding.hpp"
#include "unwind/text/unwind_text.hpp"

namespace tessel {
namespace {

std::string encoding_text(uint8_t encoding, bool human) { return human ? pointer_encoding_text(encoding) : hex(encoding); }

std::string error_text(const Error& error) {
  std::string text = "error: " + error.message;
  if (error.offset) text += " (at offset " + hex(*error.offset) + ")";
  return text;
}

std::string check_text(const CheckedHdrEntry& check) {
  switch (check.check) {
    case HdrEntryCheck::ok: return "ok";
    case HdrEntryCheck::unsorted: return "out of order";
    case HdrEntryCheck::no_fde: return "no FDE at this address";
    // check_eh_frame_hdr sets fde_start before it gives this verdict, so the 0 is only a fallback.
    case HdrEntryCheck::other_start: return "the FDE starts at " + hex(check.fde_start.value_or(0));
  }
  return {};
}

// A typeinfo's name: the symbol a reference to it goes through loses its prefix.
std::string type_name(std::string symbol, bool human) {
  constexpr std::string_view REFERENCE = "DW.ref.";
  if (!human) return symbol;
  // The prefix has to go before demangling because it is not part of the mangled name:
  // DW.ref._ZTI3Foo is looked up as _ZTI3Foo. The raw form returns above with the symbol whole.
  if (std::string_view(symbol).starts_with(REFERENCE)) symbol.erase(0, REFERENCE.size());
  return demangled_or_same(symbol);
}

void add_call_sites(Rows& rows, const Lsda& lsda, bool human) {
  rows.add(unwind_field("call-site encoding", encoding_text(lsda.call_site_encoding, human)));
  rows.add(unwind_field("call-site table length", dec(lsda.call_site_table_length)));
  if (lsda.call_sites.empty()) return;
  rows.add("  call sites:");
  rows.add("     Num: Start              End                Landing pad        Action");
  for (size_t i = 0; i < lsda.call_sites.size(); ++i) {
    const LsdaCallSite& site = lsda.call_sites[i];
    // The decoder keeps 0 for a missing pad and does not add the base to it, so the test for 0
    // works here.
    std::string pad = site.landing_pad == 0 ? (human ? "none" : "0x0") : hex(site.landing_pad);
    std::string action = dec(site.action);
    // A landing pad without an action catches nothing and only runs cleanup code. A site with
    // neither pad nor action gets no note.
    if (human && site.action == 0 && site.landing_pad != 0) action += " (cleanup)";
    // The second column is the end address, not the length: start 0x1000 with length 0x20 shows
    // 0x1020.
    rows.add(pad_left(dec(i), 8) + ": " + pad_right(hex(site.start), 18) + " " +
             pad_right(hex(site.start + site.length), 18) + " " + pad_right(pad, 18) + " " + action);
  }
}

void add_actions(Rows& rows, const Lsda& lsda, bool human) {
  if (lsda.actions.empty()) return;
  rows.add("  actions:");
  rows.add("     Offset: Filter  Next");
  for (const LsdaAction& action : lsda.actions) {
    std::string filter = dec(action.type_filter);
    // The magnitude is taken in unsigned arithmetic, since negating the smallest int64_t would
    // overflow. A filter of -2 gives 2, printed after the minus sign.
    if (action.type_filter < 0) filter = "-" + dec(0 - static_cast<uint64_t>(action.type_filter));
    std::string next = action.next == 0 ? (human ? "end" : "0") : std::to_string(action.next);
    if (human && action.type_filter == 0) filter += " (cleanup)";
    // One is added so that the number matches the Action column of the call sites, where the
    // record at offset 0 is action 1. The Next column stays a relative link and is not turned into
    // such a number.
    rows.add(pad_left(dec(action.offset + 1), 11) + ": " + pad_right(filter, 7) + " " + next);
  }
}

void add_types(Rows& rows, const Lsda& lsda, const TypeSymbol& type_symbol, bool human) {
  if (lsda.types.empty()) return;
  rows.add("  types:");
  rows.add("     Filter: Field              Value              Type");
  for (const LsdaType& type : lsda.types) {
    std::string name;
    // The symbol is asked for first because a field that a relocation fills in can be all zeros in
    // the file. Only a zero field without a symbol is shown as the catch-all.
    if (auto symbol = type_symbol(type)) {
      name = type_name(*symbol, human);
    } else if (type.zero_field) {
      name = human ? "... (catch all)" : "";
    } else if (human) {
      name = "?";
    }
    // For a zero field in a pc-relative encoding the decoder's value is the field's own address,
    // which would look like a real target. It is shown as 0 instead.
    const uint64_t value = type.zero_field ? 0 : type.value;
    std::string row = pad_left(dec(type.filter), 11) + ": " + pad_right(hex(type.field_address), 18) + " ";
    // The star says that the value is the address of a word holding the target, not the target
    // itself.
    const std::string shown = hex(value) + (type.indirect && !type.zero_field ? "*" : "");
    // The value is padded only when a name follows, so that a row without one has no trailing
    // blanks.
    row += name.empty() ? shown : pad_right(shown, 18) + " " + name;
    rows.add(row);
  }
}

void add_throw_lists(Rows& rows, const Lsda& lsda) {
  if (lsda.throw_lists.empty()) return;
  rows.add("  throw lists:");
  for (const LsdaThrowList& throw_list : lsda.throw_lists) {
    // read_types collects only negative filters as throw lists, so the minus sign can be written
    // as fixed text before the magnitude.
    std::string row = "    -" + dec(0 - static_cast<uint64_t>(throw_list.filter)) + ":";
    for (uint64_t index : throw_list.types) row += " " + dec(index);
    // An empty list is meaningful: it allows no exception type at all.
    if (throw_list.types.empty()) row += " (nothing)";
    rows.add(row);
  }
}

void add_lsda(Rows& rows, const Lsda& lsda, const TypeSymbol& type_symbol, bool human) {
  rows.add("LSDA " + hex(lsda.start.address) + " function=" + hex(lsda.start.function_start));
  std::string base = hex(lsda.landing_pad_base);
  if (lsda.landing_pad_base_encoding == DW_EH_PE_omit && human) base += " (the function)";
  rows.add(unwind_field("landing pad base", base));
  rows.add(unwind_field("type encoding", encoding_text(lsda.type_encoding, human)));
  if (lsda.type_base) rows.add(unwind_field("type table base", hex(*lsda.type_base)));
  // An error with no call sites and a zero table length is taken as a stop in the header, so the
  // table fields would show values that were not read. Later errors go on below and are printed
  // after the decoded tables.
  if (lsda.error && lsda.call_sites.empty() && lsda.call_site_table_length == 0) {
    rows.add("  " + error_text(*lsda.error));
    return;
  }
  add_call_sites(rows, lsda, human);
  add_actions(rows, lsda, human);
  add_types(rows, lsda, type_symbol, human);
  add_throw_lists(rows, lsda);
  if (lsda.error) rows.add("  " + error_text(*lsda.error));
}

}  // namespace

void append_eh_frame_hdr_text(Sink& sink, const EhFrameHdr& hdr, const std::vector<CheckedHdrEntry>& checks,
                              bool human) {
  Rows rows(sink, "\n");
  rows.add(unwind_field("version", dec(hdr.version)));
  rows.add(unwind_field("eh_frame_ptr encoding", encoding_text(hdr.eh_frame_ptr_encoding, human)));
  rows.add(unwind_field("fde_count encoding", encoding_text(hdr.fde_count_encoding, human)));
  rows.add(unwind_field("table encoding", encoding_text(hdr.table_encoding, human)));
  // The pointer and the count are unset when decoding stopped before them or the encoding left
  // them out, and a missing row shows that.
  if (hdr.eh_frame_ptr) rows.add(unwind_field("eh_frame_ptr", hex(*hdr.eh_frame_ptr)));
  if (hdr.fde_count) rows.add(unwind_field("fde_count", dec(*hdr.fde_count)));
  if (!hdr.entries.empty()) {
    rows.add(human ? "   Num: Initial location   FDE address        FDE offset Check"
                   : "   Num: initial_loc        fde_address");
  }
  for (size_t i = 0; i < hdr.entries.size(); ++i) {
    const EhFrameHdrEntry& entry = hdr.entries[i];
    std::string row = pad_left(dec(i), 6) + ": " + pad_right(hex(entry.initial_location), 18) + " " +
                      (human ? pad_right(hex(entry.fde_address), 18) : hex(entry.fde_address));
    // checks is matched to the entries by index and may be shorter or empty; entries beyond its
    // end are shown without a verdict.
    if (human && i < checks.size()) {
      const CheckedHdrEntry& check = checks[i];
      // A dash stands for an FDE address that lies below .eh_frame and so has no offset in it.
      row += " " + pad_right(check.fde_offset ? hex_digits(*check.fde_offset, 8) : "-", 10) + " " + check_text(check);
    }
    rows.add(row);
  }
  if (hdr.error) rows.add(error_text(*hdr.error));
}

void append_lsda_text(Sink& sink, const std::vector<Lsda>& lsdas, const TypeSymbol& type_symbol, bool human) {
  Rows rows(sink, "\n");
  for (const Lsda& lsda : lsdas) add_lsda(rows, lsda, type_symbol, human);
  if (lsdas.empty()) rows.add("no LSDA is referred to by the call frames");
}

}  // namespace tessel
