#pragma once
// The entry names of an open project archive, in central-directory order, without reading
// any entry data. A stored name that is not UTF-8 is read as code page 437.

#include <expected>
#include <string>
#include <vector>

struct zip;

namespace quorvane::shell {

std::expected<std::vector<std::string>, std::string> archive_entry_names(::zip* archive);

}  // namespace quorvane::shell
