// The GPU readback wait that test runs on a software GPU driver give the editor and the test
// host through their environment (the driver's first compile of a program waits inside the
// first readback, and on a loaded machine that alone can pass the default limit).
#pragma once

#include <chrono>
#include <cstdlib>
#include <optional>

namespace quorvane::app {

// `text` as a whole number of seconds above zero; nothing for any other text.
inline std::optional<std::chrono::seconds> readback_wait_seconds(const char* text) {
  char* end = nullptr;
  const long seconds = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || seconds <= 0) return std::nullopt;
  return std::chrono::seconds(seconds);
}

}  // namespace quorvane::app
