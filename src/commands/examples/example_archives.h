#pragma once
// The example project archives compiled into the program, by example id. The table is
// generated at build time from the example sources (tools/example_projects); the bytes are
// constant data of the executable, read in place.

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvane::commands::examples {

struct ExampleArchive {
  std::string_view id;
  std::span<const uint8_t> bytes;
};

std::span<const ExampleArchive> example_archives();

}  // namespace quorvane::commands::examples
