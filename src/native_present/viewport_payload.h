#pragma once
// Where the canvas lies on the native editor presenter's surface, as the page sends it. Every
// length is in the host window's physical pixels; the editor presenter checks the values
// when it applies the update.

#include <array>
#include <cstdint>

namespace quorvane::native_present {

struct NativeViewportPayload {
  double surfaceX = 0, surfaceY = 0, surfaceWidth = 0, surfaceHeight = 0;
  double x = 0, y = 0, width = 0, height = 0;
  double devicePixelRatio = 1;
  std::array<float, 4> checkerA{}, checkerB{};
  double checkerCell = 0;
  std::array<float, 4> background{};
  std::array<float, 4> gridColor{};
  double gridSpacing = 0;
  double gridLineWidth = 0;
};

// The pending viewport update of the mailbox: the payload with the identity it was sent under.
struct PendingViewport {
  std::uint64_t session = 0;
  std::uint64_t handoff_nonce = 0;
  NativeViewportPayload payload;
};

}  // namespace quorvane::native_present
