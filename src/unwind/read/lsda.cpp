/*
 * Decodes one LSDA, each stage giving the next what it needs. The header supplies the encodings
 * and the call-site table length, that length fixes where the action table starts, and the action
 * records show which type entries and throw lists are in use. The header and call sites are read
 * in sequence through the shared cursor_, while the parts reached by offset get cursors of their
 * own. An error is stored in the Lsda beside whatever was decoded before it.
 */
#include "unwind/read/lsda.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "unwind/read/pointer_encoding.hpp"

namespace tessel {
namespace {

class LsdaReader {
 public:
  LsdaReader(ByteReader section, uint64_t section_address, LsdaStart start, uint8_t address_size)
      : section_(section), address_(section_address), address_size_(address_size), cursor_(section, 0) {
    lsda_.start = start;
    // The data and text bases stay unset, so a datarel or textrel pointer inside an LSDA is
    // reported as an error.
    bases_.section_address = section_address;
    bases_.function = start.function_start;
  }

  // Call this once per reader, because the result is moved out of lsda_.
  Lsda read() {
    // The lower bound is tested first so that the subtraction cannot wrap. A start exactly at the
    // section's end also counts as outside.
    if (lsda_.start.address < address_ || lsda_.start.address - address_ >= section_.size()) {
      return fail(format_error("the LSDA lies outside the section", lsda_.start.address));
    }
    cursor_.seek(lsda_.start.address - address_);
    if (!read_header() || !read_call_sites()) return std::move(lsda_);
    read_actions();
    // After a broken action chain the set of filters may be incomplete, so the type table is left
    // alone.
    if (!lsda_.error) read_types();
    return std::move(lsda_);
  }

 private:
  Lsda fail(Error error) {
    lsda_.error = std::move(error);
    return std::move(lsda_);
  }
  bool stop(Error error) {
    lsda_.error = std::move(error);
    return false;
  }
  // Returns true to go on and false once the cursor has failed. Callers make several reads in a
  // row and test them together here.
  bool stop_if_cut(std::string_view what, uint64_t offset) {
    if (cursor_.ok()) return true;
    return stop(format_error("the " + std::string(what) + " runs past the section's end", offset));
  }

  bool read_header() {
    const uint64_t start = cursor_.offset();
    lsda_.landing_pad_base_encoding = cursor_.u8();
    // This default stands when the base is omitted; otherwise the decoded pointer replaces it.
    lsda_.landing_pad_base = lsda_.start.function_start;
    if (!stop_if_cut("header", start)) return false;
    if (lsda_.landing_pad_base_encoding != DW_EH_PE_omit) {
      Result<uint64_t> base = read_encoded_pointer(cursor_, lsda_.landing_pad_base_encoding, address_size_, bases_);
      if (!base.ok()) return stop(base.error());
      lsda_.landing_pad_base = *base;
    }
    lsda_.type_encoding = cursor_.u8();
    if (lsda_.type_encoding != DW_EH_PE_omit) {
      const uint64_t offset = cursor_.uleb128();
      // The offset counts from the byte after the ULEB128 itself. With the section at 0x4000, the
      // field ending at offset 0x12 and a value of 0x20, the type base is 0x4032.
      if (cursor_.ok()) lsda_.type_base = address_ + cursor_.offset() + offset;
    }
    lsda_.call_site_encoding = cursor_.u8();
    lsda_.call_site_table_length = cursor_.uleb128();
    return stop_if_cut("header", start);
  }

  bool read_call_sites() {
    const uint64_t table_start = cursor_.offset();
    if (!section_.contains(table_start, lsda_.call_site_table_length)) {
      return stop(format_error("the call-site table runs past the section's end", table_start));
    }
    // Action offsets count from this point, right behind the call sites, so it must be set before
    // read_actions runs.
    action_table_ = table_start + lsda_.call_site_table_length;
    const uint8_t encoding = lsda_.call_site_encoding;
    while (cursor_.offset() < action_table_) {
      LsdaCallSite site;
      site.field_offset = cursor_.offset();
      Result<uint64_t> start = read_encoded_pointer(cursor_, encoding, address_size_, bases_);
      // A failure is passed along the three reads, so testing pad alone reports whichever failed
      // first.
      Result<uint64_t> length = start.ok() ? read_encoded_pointer(cursor_, encoding, address_size_, bases_) : start;
      Result<uint64_t> pad = length.ok() ? read_encoded_pointer(cursor_, encoding, address_size_, bases_) : length;
      if (!pad.ok()) return stop(pad.error());
      site.action = cursor_.uleb128();
      if (!stop_if_cut("call site", site.field_offset)) return false;
      // The last call site must end exactly at the table's end. One that crosses it has taken
      // bytes of the action table as its own.
      if (cursor_.offset() > action_table_) {
        return stop(format_error("a call site runs past the call-site table", site.field_offset));
      }
      // The start is relative to the function, but the landing pad is relative to
      // landing_pad_base. A pad of 0 means none and must stay 0, or it would look like a pad at
      // the base.
      site.start = lsda_.start.function_start + *start;
      site.length = *length;
      site.landing_pad = *pad == 0 ? 0 : lsda_.landing_pad_base + *pad;
      lsda_.call_sites.push_back(site);
    }
    return true;
  }

  // Follows each call site's chain of actions; a record reached twice ends its chain.
  void read_actions() {
    // Shared by all call sites, so a tail common to two chains is read once. The key order also
    // puts lsda_.actions in offset order.
    std::map<uint64_t, LsdaAction> records;
    for (const LsdaCallSite& site : lsda_.call_sites) {
      if (site.action == 0) continue;
      // Action numbers are one-based: action 1 is the record at offset 0.
      uint64_t offset = site.action - 1;
      while (!records.contains(offset)) {
        Cursor cursor(section_, action_table_ + offset);
        LsdaAction action{offset, cursor.sleb128(), 0};
        const uint64_t next_field = cursor.offset();
        action.next = cursor.sleb128();
        if (!cursor.ok()) {
          lsda_.error = format_error("action record " + std::to_string(offset) + " runs past the section's end",
                                     action_table_ + offset);
          break;
        }
        records.emplace(offset, action);
        if (action.next == 0) break;
        // The link counts from the next field, not from the start of the record. For a record at
        // offset 2 with a one-byte filter, that field is at 3, so a link of -3 leads to offset 0.
        const int64_t next = static_cast<int64_t>(next_field - action_table_) + action.next;
        if (next < 0) {
          lsda_.error = format_error("action record " + std::to_string(offset) + " links before the action table",
                                     next_field);
          break;
        }
        offset = static_cast<uint64_t>(next);
      }
      if (lsda_.error) break;
    }
    for (auto& [offset, action] : records) lsda_.actions.push_back(action);
  }

  void read_types() {
    if (!lsda_.type_base) return;
    int64_t last_type = 0;
    std::set<int64_t> throw_lists;
    for (const LsdaAction& action : lsda_.actions) {
      // The table carries no entry count, so the highest positive filter decides how many entries
      // are read.
      last_type = std::max(last_type, action.type_filter);
      if (action.type_filter < 0) throw_lists.insert(action.type_filter);
    }
    const std::optional<uint8_t> size = pointer_size(lsda_.type_encoding, address_size_);
    // The size matters only when a positive filter exists. Without one the loop below does not
    // run, and *size is not touched.
    if (last_type > 0 && !size) {
      lsda_.error = format_error("type table entries of unknown size", *lsda_.type_base - address_);
      return;
    }
    const uint64_t base = *lsda_.type_base - address_;
    for (int64_t filter = 1; filter <= last_type; ++filter) {
      // Entries are laid out backwards from the base. With base 0x80 and size 4, filter 3 gives
      // back = 12 and the field at 0x74.
      const uint64_t back = static_cast<uint64_t>(filter) * *size;
      if (back > base) {
        lsda_.error = format_error("type " + std::to_string(filter) + " lies before the section", base);
        return;
      }
      Cursor cursor(section_, base - back);
      Result<uint64_t> value = read_encoded_pointer(cursor, lsda_.type_encoding, address_size_, bases_);
      if (!value.ok()) {
        lsda_.error = value.error();
        return;
      }
      // Tested on the raw bytes, because a relative encoding adds its base and turns a zero field
      // into a nonzero value.
      const bool zero = is_zero(base - back, *size);
      lsda_.types.push_back({filter, address_ + base - back, *value,
                             (lsda_.type_encoding & DW_EH_PE_indirect) != 0, zero});
    }
    for (int64_t filter : throw_lists) read_throw_list(filter, base);
  }

  bool is_zero(uint64_t offset, uint8_t size) const {
    auto bytes = section_.bytes(offset, size);
    return bytes && std::all_of(bytes->begin(), bytes->end(), [](uint8_t byte) { return byte == 0; });
  }

  void read_throw_list(int64_t filter, uint64_t base) {
    LsdaThrowList throw_list{filter, {}};
    // Negative filters are byte offsets from the type base, not entry numbers: -1 starts at the
    // base and -2 one byte later. Adding 1 before negating also keeps the smallest int64_t from
    // overflowing.
    Cursor cursor(section_, base + static_cast<uint64_t>(-(filter + 1)));
    // A zero index ends the list. A failed read ends the loop too, so the cursor is tested again
    // afterwards to tell the two apart.
    for (uint64_t index = cursor.uleb128(); cursor.ok() && index != 0; index = cursor.uleb128()) {
      throw_list.types.push_back(index);
    }
    if (!cursor.ok()) {
      lsda_.error = format_error("throw list " + std::to_string(filter) + " runs past the section's end",
                                 base);
      return;
    }
    lsda_.throw_lists.push_back(std::move(throw_list));
  }

  ByteReader section_;
  uint64_t address_;
  uint8_t address_size_;
  Cursor cursor_;
  PointerBases bases_;
  uint64_t action_table_ = 0;
  Lsda lsda_;
};

}  // namespace

std::vector<LsdaStart> lsda_starts(const FrameTable& frames, uint64_t address, uint64_t size) {
  // Ordered by address, then by function start. Only identical pairs merge, so two functions that
  // share an LSDA address both stay.
  std::set<LsdaStart> starts;
  for (const FrameEntry& entry : frames.entries) {
    // Comparing the distance with size avoids computing address + size, which could wrap.
    if (entry.lsda && *entry.lsda >= address && *entry.lsda - address < size) starts.insert({*entry.lsda, entry.pc_begin});
  }
  return {starts.begin(), starts.end()};
}

Lsda decode_lsda(ByteReader section, uint64_t section_address, LsdaStart start, uint8_t address_size) {
  return LsdaReader(section, section_address, start, address_size).read();
}

}  // namespace tessel
