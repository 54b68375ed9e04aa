/*
 * Writes the differences between two files' facts, either as a readable report or as tab-separated
 * rows. Both forms draw on the same helpers for size, hardening and library changes, so they list
 * the same changes. The report writes its four parts in a fixed order under one path heading,
 * while the rows repeat the path and kind on each line so that a line can stand alone.
 */
#include "summary/text/diff_text.hpp"

#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "summary/text/columns.hpp"

namespace tessel {
namespace {

// A value of "-" means that side has no such field.
struct HardeningChange {
  std::string field;
  std::string old_value;
  std::string new_value;
};

// Goes through the union of both sides' field names, so a field found on one side only is reported
// too. The set removes duplicates and gives alphabetical order.
std::vector<HardeningChange> hardening_changes(const DiffFacts& old_facts, const DiffFacts& new_facts) {
  std::vector<HardeningChange> changes;
  std::set<std::string> fields;
  for (const auto& [field, value] : old_facts.hardening) fields.insert(field);
  for (const auto& [field, value] : new_facts.hardening) fields.insert(field);
  for (const std::string& field : fields) {
    auto old_value = old_facts.hardening.find(field);
    auto new_value = new_facts.hardening.find(field);
    const std::string before = old_value == old_facts.hardening.end() ? "-" : old_value->second;
    const std::string after = new_value == new_facts.hardening.end() ? "-" : new_value->second;
    // The comparison is on the shown text, so a field whose value is itself "-" counts as equal to
    // a missing one.
    if (before != after) changes.push_back({field, before, after});
  }
  return changes;
}

// Lists all removals before all additions, so a replaced library shows as two entries that need
// not be adjacent.
std::vector<std::pair<char, std::string>> needed_changes(const DiffFacts& old_facts, const DiffFacts& new_facts) {
  std::vector<std::pair<char, std::string>> changes;
  for (const std::string& name : old_facts.needed) {
    if (!new_facts.needed.contains(name)) changes.emplace_back('-', name);
  }
  for (const std::string& name : new_facts.needed) {
    if (!old_facts.needed.contains(name)) changes.emplace_back('+', name);
  }
  return changes;
}

// Keeps an absent entry apart from an empty one: no value gives "-", a size of zero gives "0".
std::string size_or_dash(const std::optional<uint64_t>& size) { return size ? dec(*size) : "-"; }

// Growth gets an explicit plus, so 59 becomes "+59" and -69 stays "-69"; zero has no sign.
std::string signed_text(int64_t value) {
  if (value > 0) return "+" + dec(static_cast<uint64_t>(value));
  if (value < 0) return "-" + dec(static_cast<uint64_t>(-value));
  return "0";
}

// "add/remove: 1/0 grow/shrink: 1/1 up/down: 59/-128 (-69)"
std::string totals_line(const ChangeTotals& totals) {
  // The total for shrinking is already negative, so the net is a plain sum: 59 + (-128) = -69.
  const int64_t down = totals.down;
  return "add/remove: " + dec(totals.added) + "/" + dec(totals.removed) + " grow/shrink: " + dec(totals.grown) + "/" +
         dec(totals.shrunk) + " up/down: " + dec(static_cast<uint64_t>(totals.up)) + "/" +
         (down == 0 ? std::string("0") : signed_text(down)) + " (" + signed_text(totals.up + down) + ")";
}

// The summary line is written even when nothing changed, so a reader sees zeros where a part has
// no changes; only the table is left out then.
void append_size_table(Sink& sink, std::string_view kind, std::string_view title,
                       const std::vector<SizeChange>& changes) {
  sink.out().append(std::string(kind) + ": " + totals_line(change_totals(changes)) + "\n");
  if (changes.empty()) return;
  std::vector<Row> rows;
  for (const SizeChange& change : changes) {
    rows.push_back({column_name(change.name), size_or_dash(change.old_size), size_or_dash(change.new_size),
                    signed_text(change.delta())});
  }
  append_columns(sink, {{title}, {"Old", Align::Right}, {"New", Align::Right}, {"Delta", Align::Right}}, rows);
}

// Writes one tab-separated line with a tab between fields but none at the end, so an empty last
// field still leaves its tab and the column count holds.
void append_row(std::string& out, const std::vector<std::string>& fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back('\t');
    append_tab_field(out, fields[i]);
  }
  out.push_back('\n');
}

}  // namespace

// Compares the four groups of facts that append_diff prints, so that files without differences do
// not even get a heading.
bool facts_differ(const DiffFacts& old_facts, const DiffFacts& new_facts) {
  return old_facts.sections != new_facts.sections || old_facts.symbols != new_facts.symbols ||
         old_facts.hardening != new_facts.hardening || old_facts.needed != new_facts.needed;
}

void append_diff(Sink& sink, const std::string& path, const DiffFacts& old_facts, const DiffFacts& new_facts) {
  if (!facts_differ(old_facts, new_facts)) return;
  sink.out().append("=== " + path + "\n");
  append_size_table(sink, "sections", "Section", size_changes(old_facts.sections, new_facts.sections));
  append_size_table(sink, "symbols", "Symbol", size_changes(old_facts.symbols, new_facts.symbols));
  std::vector<HardeningChange> hardening = hardening_changes(old_facts, new_facts);
  sink.out().append("hardening: " + dec(hardening.size()) + " changed\n");
  if (!hardening.empty()) {
    std::vector<Row> rows;
    // The fields keep the order of the three titles below, since append_columns matches them by
    // position.
    for (const HardeningChange& change : hardening) rows.push_back({change.field, change.old_value, change.new_value});
    append_columns(sink, {{"Field"}, {"Old"}, {"New"}}, rows);
  }
  std::vector<std::pair<char, std::string>> needed = needed_changes(old_facts, new_facts);
  sink.out().append("needed: " + dec(needed.size()) + " changed\n");
  for (const auto& [sign, name] : needed) sink.out().append(std::string(1, sign) + " " + column_name(name) + "\n");
  sink.checkpoint();
}

void append_diff_rows(Sink& sink, const std::string& path, const DiffFacts& old_facts, const DiffFacts& new_facts) {
  std::string& out = sink.out();
  // Pointers let sections and symbols share one loop without copying either collection; the braces
  // need both tuples to have the same type.
  for (auto [kind, old_sizes, new_sizes] :
       {std::tuple{"section", &old_facts.sections, &new_facts.sections},
        std::tuple{"symbol", &old_facts.symbols, &new_facts.symbols}}) {
    for (const SizeChange& change : size_changes(*old_sizes, *new_sizes)) {
      append_row(out, {path, kind, change.name, size_or_dash(change.old_size), size_or_dash(change.new_size),
                       signed_text(change.delta())});
    }
  }
  for (const HardeningChange& change : hardening_changes(old_facts, new_facts)) {
    // The empty last field stands for the delta, which only sizes have; it keeps these rows at the
    // same six fields.
    append_row(out, {path, "hardening", change.field, change.old_value, change.new_value, ""});
  }
  for (const auto& [sign, name] : needed_changes(old_facts, new_facts)) {
    // The library's name doubles as its value on the side that has it: a removed libz.so gives old
    // "libz.so" and new "-", an added one the reverse.
    append_row(out, {path, "needed", name, sign == '-' ? name : "-", sign == '+' ? name : "-", ""});
  }
  sink.checkpoint();
}

// The tab-separated form fits the six fields of append_diff_rows, with kind "file" and the path as
// the value of the side that has the file.
void append_lone_file(Sink& sink, const std::string& path, bool in_old, bool tsv) {
  if (tsv) {
    append_row(sink.out(), {path, "file", path, in_old ? path : "-", in_old ? "-" : path, ""});
    return;
  }
  sink.out().append("=== " + path + "\n" + (in_old ? "only in OLD\n" : "only in NEW\n"));
}

}  // namespace tessel
