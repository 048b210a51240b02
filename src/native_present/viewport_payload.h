#pragma once
// Where the canvas lies on the native editor presenter's surface, as the page sends it. Every
// length is in the host window's physical pixels; the editor presenter checks the values
// when it applies the update.

#include <array>
#include <cstdint>

#include "json/record.h"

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

// Every member required; the object form ignores keys it does not name and refuses a
// member given twice; the array form gives the 16 members in this order.
inline const auto& describe(json::tag<NativeViewportPayload>) {
  using R = NativeViewportPayload;
  static const auto desc = json::record<R>("NativeViewportPayload")
                               .field("surfaceX", &R::surfaceX).required()
                               .field("surfaceY", &R::surfaceY).required()
                               .field("surfaceWidth", &R::surfaceWidth).required()
                               .field("surfaceHeight", &R::surfaceHeight).required()
                               .field("x", &R::x).required()
                               .field("y", &R::y).required()
                               .field("width", &R::width).required()
                               .field("height", &R::height).required()
                               .field("devicePixelRatio", &R::devicePixelRatio).required()
                               .field("checkerA", &R::checkerA).required()
                               .field("checkerB", &R::checkerB).required()
                               .field("checkerCell", &R::checkerCell).required()
                               .field("background", &R::background).required()
                               .field("gridColor", &R::gridColor).required()
                               .field("gridSpacing", &R::gridSpacing).required()
                               .field("gridLineWidth", &R::gridLineWidth).required();
  return desc;
}

// The pending viewport update of the mailbox: the payload with the identity it was sent under.
struct PendingViewport {
  std::uint64_t session = 0;
  std::uint64_t handoff_nonce = 0;
  NativeViewportPayload payload;
};

}  // namespace quorvane::native_present
