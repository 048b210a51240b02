// deps: qv_effects_lut_cube
// max_len: 4096
// libFuzzer target for the `.cube` lookup-table reader: any text is checked without a crash;
// a table that reads holds exactly the rows its size asks for, and a refusal has a message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "effects/lut/cube/cube_parser.h"
#include "fuzz/fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::effects::lut;
  using fuzz_checks::require;
  auto lut = parse_cube_lut(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!lut) {
    require(!lut.error().to_string().empty(), "a refusal has a message");
    return 0;
  }
  const uint64_t n = lut->size;
  require(n >= 2, "a table has at least two entries a side");
  const uint64_t rows = lut->kind == CubeLutKind::one_d ? n : n * n * n;
  require(lut->data.size() == rows, "a table holds exactly its size's rows");
  return 0;
}
