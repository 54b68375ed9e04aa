// The files of the commands that hold dyld's load-time data: the rebase, bind and
// export tables of LC_DYLD_INFO and LC_DYLD_INFO_ONLY, the export trie of
// LC_DYLD_EXPORTS_TRIE and the chained fixups of LC_DYLD_CHAINED_FIXUPS. The tables are
// decoded and written when their files are produced.
#pragma once

#include <cstdint>
#include <vector>

#include "macho/tree/context.hpp"
#include "tree/tree.hpp"

namespace tessel {

// "rebase", "bind", "weak_bind", "lazy_bind" and "exports".
std::vector<Node> dyld_info_files(const DyldInfoCommand& info, const MachoContext& macho);
// "exports", of the trie `trie` found at file offset `offset`.
Node exports_file(const ByteReader& trie, uint32_t offset, const MachoContext& macho);
// "header.human_readable", "header.raw", "imports", "starts.human_readable",
// "starts.raw" and "fixups"; the error entry alone when the header cannot be read.
std::vector<Node> chained_fixups_files(const ByteReader& data, uint32_t offset, const MachoContext& macho);

}  // namespace tessel
