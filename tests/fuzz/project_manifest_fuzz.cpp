// deps: qv_project
// max_len: 4096
// libFuzzer target for manifest.json: any bytes are read as the project document from text
// and as a JSON value, and whatever reads is written and read back (project_manifest_oracle.h).
// Inputs stop at 4 KiB: the full project seed in its compact layout (every member of the
// document) fits whole, while longer texts only made every run slower.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/shallow_allocation_stacks.h"
#include "project_manifest_oracle.h"

// The replay test parses every text into a JSON value; fuzzing, only those that read or skip as
// JSON (see manifest_oracle::check).
#ifdef QV_FUZZ_REPLAY
constexpr bool kParseEveryText = true;
#else
constexpr bool kParseEveryText = false;
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string failure = manifest_oracle::check(
      std::string_view(reinterpret_cast<const char*>(data), size), kParseEveryText);
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
