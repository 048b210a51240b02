#pragma once
// The `.cube` file probe of the editor canvas: reads and fully parses a lookup-table file and
// describes it (title, size, 1-D or 3-D, the path as sent). The table itself is not kept.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/record.h"
#include "shell/dispatcher.h"

namespace quorvane::commands {

namespace qj = quorvane::json;

struct CubeFileInfo {
  std::optional<std::string> title;
  uint32_t size = 0;
  std::string kind;  // "1D" or "3D"
  std::string path;
};

inline const auto& describe(qj::tag<CubeFileInfo>) {
  using R = CubeFileInfo;
  static const auto desc = qj::record<R>("CubeFileInfo")
                               .field("title", &R::title)
                               .field("size", &R::size)
                               .field("kind", &R::kind)
                               .field("path", &R::path);
  return desc;
}

// The parser's or the reader's message on failure.
std::expected<CubeFileInfo, std::string> probe_cube_file(const std::string& path);

void register_lut_probe_command(shell::Dispatcher& dispatcher);

}  // namespace quorvane::commands
