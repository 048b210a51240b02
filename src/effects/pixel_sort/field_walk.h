// The step shared by every streamline walk: one RK4 step of a field kind, and the
// 8-connected Bresenham line between two cells.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "effects/pixel_sort/vector_field.h"

namespace quorvane::effects {

// One RK4 step of signed length h through a field kind; nothing when the first slope's
// squared length is below 1e-6.
template <class Kind>
std::optional<FieldVector> rk4_step_of(const Kind& f, float x, float y, float h, uint32_t w, uint32_t ht) {
  const FieldVector k1 = sample(f, x, y, w, ht);
  if (!(k1.x * k1.x + k1.y * k1.y >= 1e-6f)) return std::nullopt;
  const FieldVector k2 = sample(f, x + h / 2.0f * k1.x, y + h / 2.0f * k1.y, w, ht);
  const FieldVector k3 = sample(f, x + h / 2.0f * k2.x, y + h / 2.0f * k2.y, w, ht);
  const FieldVector k4 = sample(f, x + h * k3.x, y + h * k3.y, w, ht);
  return FieldVector{x + h * (k1.x + 2.0f * k2.x + 2.0f * k3.x + k4.x) / 6.0f,
                     y + h * (k1.y + 2.0f * k2.y + 2.0f * k3.y + k4.y) / 6.0f};
}

// Visits the cells of the Bresenham line from (x0, y0), excluded, to (x1, y1), included,
// until `visit(x, y)` answers false; answers whether the whole line was visited.
template <class Visit>
bool bresenham_cells(int64_t x0, int64_t y0, int64_t x1, int64_t y1, Visit visit) {
  const int64_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
  const int64_t sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
  int64_t err = dx - dy, x = x0, y = y0;
  while (x != x1 || y != y1) {
    const int64_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
    if (!visit(x, y)) return false;
  }
  return true;
}

}  // namespace quorvane::effects
