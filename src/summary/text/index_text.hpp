// The lines of `index/hardening` and `index/sizes`: a file's path, then its fields as
// "name=value", all tab-separated and escaped as every index line is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "summary/read/size_totals.hpp"
#include "summary/text/hardening_text.hpp"

namespace tessel {

std::string hardening_index_line(std::string_view path, const std::vector<HardeningField>& fields);
std::string sizes_index_line(std::string_view path, const SizeTotals& totals);

}  // namespace tessel
