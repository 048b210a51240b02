/*
 * Checks a viewport payload one group of values at a time and returns at the first value that
 * fails, with a text naming it, or none when all the checks pass. Surface values must be whole
 * numbers, while canvas values may be fractional. The checks touch no shared state, so they can
 * run on any thread.
 */
#include "native_present/viewport_validation.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace quorvane::native_present {
namespace {

bool integral_within(double v, double low, double high) {
  // NaN and the infinities fail at isfinite; 2.5 fails because trunc gives 2. Both i32 limits are
  // exact as doubles, so 2147483647 passes and 2147483648 does not.
  return std::isfinite(v) && v == std::trunc(v) && v >= low && v <= high;
}

std::string with(std::string_view before, std::string_view name, std::string_view after) {
  std::string text(before);
  text += name;
  text += after;
  return text;
}

}  // namespace

std::optional<std::string> validate_editor_viewport(const NativeViewportPayload& p) {
  constexpr double kI32Min = -2147483648.0, kI32Max = 2147483647.0;
  for (const auto& [name, v] : {std::pair{"surface x", p.surfaceX}, {"surface y", p.surfaceY}}) {
    if (!integral_within(v, kI32Min, kI32Max)) {
      return with("editor viewport ", name, " must be an integral i32 physical pixel");
    }
  }
  for (const auto& [name, v] :
       {std::pair{"surface width", p.surfaceWidth}, {"surface height", p.surfaceHeight}}) {
    // A low bound of 1 refuses zero as well as negative extents.
    if (!integral_within(v, 1.0, kI32Max)) {
      return with("editor viewport ", name, " must be a positive integral physical pixel extent");
    }
  }
  for (const auto& [name, v] : {std::pair{"canvas x", p.x}, {"canvas y", p.y},
                                {"canvas width", p.width}, {"canvas height", p.height}}) {
    // Only finiteness is asked of the position, so a canvas at x = -12.5, partly off the surface,
    // passes.
    if (!std::isfinite(v)) return with("editor viewport ", name, " must be finite");
  }
  if (!(p.width > 0 && p.height > 0)) return "editor viewport canvas extent must be positive";
  if (!(std::isfinite(p.checkerCell) && p.checkerCell > 0)) {
    return "editor viewport checker cell must be positive";
  }
  if (!(std::isfinite(p.gridSpacing) && p.gridSpacing > 0)) {
    return "editor viewport grid spacing must be positive";
  }
  // -0 compares equal to 0 and passes.
  if (!(std::isfinite(p.gridLineWidth) && p.gridLineWidth >= 0)) {
    return "editor viewport grid line width must be non-negative";
  }
  for (const auto& [name, color] : {std::pair{"checker A", &p.checkerA}, {"checker B", &p.checkerB},
                                    {"background", &p.background}, {"grid", &p.gridColor}}) {
    for (float c : *color) {
      // Written as a negated conjunction so that NaN is refused; 0 and 1 themselves pass, and the
      // fourth component is held to the same range.
      if (!(std::isfinite(c) && c >= 0.0f && c <= 1.0f)) {
        return with("editor viewport ", name, " color components must be within [0, 1]");
      }
    }
  }
  return std::nullopt;
}

}  // namespace quorvane::native_present
