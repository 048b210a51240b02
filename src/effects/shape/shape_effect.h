// The shape effect: a list of vector shapes (rectangles, ellipses, lines, triangles, regular
// polygons, stars) resolved once into pixel geometry and composited over the frame in list
// order, each with its colour and opacity, fill or inside outline, soft edge and
// anti-aliasing. The compositing runs as the GPU shape pass when a GPU context exists, else on
// the CPU over the rows of the frame, by the same per-pixel rules.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/shape/shape_parameters.h"
#include "gpu/shape/shape_pass.h"

namespace quorvane::effects {

enum class ShapeKind : uint32_t { rectangle = 0, ellipse = 1, line = 2, triangle = 3, star = 4,
                                  polygon = 5 };

struct ResolvedShape {
  ShapeKind kind = ShapeKind::rectangle;
  float cx = 0, cy = 0, hx = 0, hy = 0;  // centre and half sizes, pixels
  float extent = 0;                      // bounding half extent
  float red = 1, green = 1, blue = 1, alpha = 1;  // 0..1, alpha the effective alpha
  float cos_t = 1, sin_t = 0;
  float feather = 0, stroke = 0;
  bool fill = true, antialias = true;
  std::vector<float> corners;  // x, y pairs in the unrotated frame, centred on the shape
};

// One shape in pixels for a W x H frame at a render scale; none when it paints nothing
// (effective alpha at most 0.0001, or a half size that is not a positive finite number).
std::optional<ResolvedShape> resolve_shape(const Shape& s, uint32_t width, uint32_t height,
                                           float render_scale, bool antialias);

// The record of the GPU pass (corners beyond 32 are dropped; resolved shapes have at most 32).
gpu::ShapePrimitive shape_primitive(const ResolvedShape& s);
// Every shape of the record resolved, in order, those that paint nothing left out.
std::vector<ResolvedShape> resolve_shapes(const ShapeParameters& p, uint32_t width,
                                          uint32_t height, float render_scale);
// The table of the GPU pass.
std::vector<gpu::ShapePrimitive> resolve_shape_table(const ShapeParameters& p, uint32_t width,
                                                     uint32_t height, float render_scale);

// Composites the shapes over `pixels` in place, rows on the data-parallel pool; pixels no
// shape paints keep their bytes.
void shape_kernel(std::span<uint8_t> pixels, uint32_t width, uint32_t height,
                  std::span<const ResolvedShape> shapes);

// "Shape: image size mismatch (" on a wrong length; no shapes: a copy of the frame.
std::expected<std::vector<uint8_t>, std::string> apply_shape(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             float render_scale,
                                                             const ShapeParameters& p);

}  // namespace quorvane::effects
