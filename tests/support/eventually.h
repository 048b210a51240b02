#pragma once
// Waiting in a test for what another thread brings about: the condition is checked again
// after each short pause, never after one fixed sleep.
#include <chrono>
#include <thread>

namespace quorvane::test_support {

// Checks `done` until it holds; false when `patience` ran out first.
template <typename Done>
bool eventually(Done done,
                std::chrono::steady_clock::duration patience = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace quorvane::test_support
