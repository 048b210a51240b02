#pragma once
// The webview liveness watch: numbered probes, the highest acknowledged number, whether
// probes run at all (after the first acknowledgement) and whether one is running. Atomics
// only, no lock; every field starts at zero or false.

#include <atomic>
#include <cstdint>

namespace quorvane::state {

struct WebviewHealth {
  std::atomic<std::uint64_t> next_nonce{0};
  std::atomic<std::uint64_t> acknowledged_nonce{0};
  std::atomic<bool> enabled{false};
  std::atomic<bool> probe_in_flight{false};
};

}  // namespace quorvane::state
