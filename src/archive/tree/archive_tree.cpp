/*
 * Lays a parsed archive out as tree nodes: entry 0 holds text listings of the archive, its members
 * and its symbol index, one directory per member follows, and an error entry comes last when there
 * were problems. The listings are built at once, while the trees of members stored in the archive
 * are planned through the caller's MemberPlanner, once to collect unsupported items and again on
 * demand. Thin members get only a note naming their outside file.
 */
#include "archive/tree/archive_tree.hpp"

#include <cstdlib>
#include <ctime>
#include <map>

#include "base/text.hpp"

namespace tessel {
namespace {

constexpr std::string_view THIN_MEMBER_FILE = "thin_member";

// Renders seconds since the epoch in UTC: "0" gives "1970-01-01 00:00:00 UTC". Text that is empty,
// not wholly a number or beyond what gmtime_r can represent is returned as it stands.
std::string date_text(const std::string& seconds) {
  char* end = nullptr;
  const long long value = std::strtoll(seconds.c_str(), &end, 10);
  if (seconds.empty() || *end != '\0') return seconds;
  const std::time_t when = static_cast<std::time_t>(value);
  std::tm parts{};
  if (::gmtime_r(&when, &parts) == nullptr) return seconds;
  // Even an eleven-character year takes 30 characters and a NUL, so the text fits.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string header_text(const ParsedArchive& archive) {
  std::string text = "Archive format:  " + std::string(archive_flavor_name(archive.flavor)) + "\n";
  text += "Members:         " + dec(archive.members.size()) + "\n";
  if (archive.index) {
    text += "Symbol index:    " + archive.index->kind + " (" + dec(archive.index->symbols.size()) + " symbols)\n";
  } else {
    text += "Symbol index:    none\n";
  }
  return text;
}

std::string members_text(const ParsedArchive& archive, bool human_readable) {
  std::string text;
  const uint64_t n = archive.members.size();
  for (uint64_t i = 0; i < n; ++i) {
    const ArchiveMember& member = archive.members[i];
    // Numbering starts at 1 because the header directory is entry 0; the same arguments number the
    // member directories in build_archive_tree, so the labels agree.
    text += entry_index(i + 1, n + 1) + " " + column_name(member.name) + ": ";
    if (human_readable) {
      text += dec(member.size) + " bytes, mode " + member.mode + ", uid " + member.uid + ", gid " + member.gid +
              ", modified " + date_text(member.date) + "\n";
    } else {
      text += "offset " + hex(member.header_offset) + ", size " + dec(member.size) + ", mode " + member.mode +
              ", uid " + member.uid + ", gid " + member.gid + ", date " + member.date + "\n";
    }
  }
  return text;
}

// "symbol<TAB>member" lines in the index's order: the member by name, or (raw) by the
// offset of its header.
std::string symbol_index_text(const ParsedArchive& archive, bool human_readable) {
  // Symbols name members by header offset, so the map saves a scan of all members per symbol. Its
  // pointers refer into `archive.members`.
  std::map<uint64_t, const ArchiveMember*> by_offset;
  for (const ArchiveMember& member : archive.members) by_offset.emplace(member.header_offset, &member);
  std::string text;
  for (const ArchiveSymbol& symbol : archive.index->symbols) {
    text += column_name(symbol.name) + '\t';
    auto member = by_offset.find(symbol.member_offset);
    if (!human_readable) {
      text += hex(symbol.member_offset);
    } else if (member != by_offset.end()) {
      text += column_name(member->second->name);
    } else {
      // An index may point at a member that was never listed, for example one after a damaged
      // header.
      text += "(no member at " + hex(symbol.member_offset) + ")";
    }
    text.push_back('\n');
  }
  return text;
}

Node header_entry(const ParsedArchive& archive, uint64_t n) {
  std::vector<Node> children = {
      file_node("header", header_text(archive)),
      dir_node("members", {file_node("human_readable", members_text(archive, true)),
                           file_node("raw", members_text(archive, false))})};
  if (archive.index) {
    children.push_back(dir_node("symbol_index", {file_node("human_readable", symbol_index_text(archive, true)),
                                                 file_node("raw", symbol_index_text(archive, false))}));
  }
  std::string name = entry_index(0, n) + " Header (archive, " + std::string(archive_flavor_name(archive.flavor)) + ")";
  return dir_node(std::move(name), std::move(children));
}

std::vector<Node> thin_member_entries(const ArchiveMember& member) {
  return {file_node(std::string(THIN_MEMBER_FILE),
                    "Path: " + member.name + "\nSize: " + dec(member.size) +
                        "\nThe member's bytes are in that file, beside the archive; they are not read.\n")};
}

std::string problems_text(const ParsedArchive& archive) {
  std::string text;
  for (const Error& problem : archive.problems) text += problem.message + "\n";
  return text;
}

}  // namespace

std::vector<Node> build_archive_tree(const ParsedArchive& archive, UnsupportedItems& unsupported,
                                     const MemberPlanner& plan_member) {
  // Counts the header directory too: 3 members give 4, with the header as 0 and the members as 1
  // to 3. A closing error entry is not counted.
  const uint64_t n = archive.members.size() + 1;
  std::vector<Node> entries = {header_entry(archive, n)};
  for (uint64_t i = 0; i < archive.members.size(); ++i) {
    const ArchiveMember& member = archive.members[i];
    std::string name = entry_index(i + 1, n) + " " + member.name;
    if (archive.flavor == ArchiveFlavor::Thin) {
      entries.push_back(dir_node(std::move(name), thin_member_entries(member)));
      continue;
    }
    // What the member does not decode joins the archive's list now; its tree is planned
    // again when it is written or looked into, so an archive of thousands of members
    // never holds all their plans at once.
    (void)plan_member(member.data, unsupported);
    // The closure copies the planner and the byte view, so it does not need `archive` to stay
    // alive, only the bytes behind the view.
    LazyChildren lazy{[plan_member, bytes = member.data] {
                        // Discarded after use: the pass above has already reported these items,
                        // and passing the shared list would add them twice.
                        UnsupportedItems already_listed;
                        return PlannedChildren{plan_member(bytes, already_listed), nullptr};
                      },
                      member.data.size()};
    entries.push_back(lazy_dir(std::move(name), std::move(lazy)));
  }
  // Goes last, so problems never shift the numbers of the members.
  if (!archive.problems.empty()) entries.push_back(error_entry(problems_text(archive)).front());
  return entries;
}

}  // namespace tessel
