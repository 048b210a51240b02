// deps: qv_control_input
// max_len: 8192
// libFuzzer target for the OSC control parser: any datagram is parsed without a crash, and
// an accepted one obeys the parser's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "control_input/osc_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane::control_input;
  auto result = parse_osc_control_packet(std::span<const std::uint8_t>(data, size));
  if (result) {
    if (result->size() > kMaxOscMessages) std::abort();
    for (const auto& m : *result) {
      if (!m.address.starts_with(kOscTransportPrefix) && !m.address.starts_with(kOscControlsPrefix))
        std::abort();
    }
  }
  return 0;
}
