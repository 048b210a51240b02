// The fuzz targets linked into the replay test: each entry point with its corpus folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzz_replay {

struct Entry {
  const char* name;
  int (*one_input)(const std::uint8_t*, std::size_t);
  const char* corpus;
};

const std::vector<Entry>& entries();

}  // namespace fuzz_replay
