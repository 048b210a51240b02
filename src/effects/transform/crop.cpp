/*
 * Cuts a scaled, tilted rectangle out of a frame and returns it as a frame of its own.
 * `crop_geometry` derives the pixel values once, and the size query, the identity test, the GPU
 * pass and the CPU kernel all rely on it, so they agree on the output size. `apply_crop` checks
 * the input length, settles empty and unchanged frames early, then tries the GPU and falls back to
 * the CPU kernel on any error.
 */
#include "effects/transform/crop.h"

#include <algorithm>
#include <cmath>

#include "effects/runtime/geometry_kernels.h"
#include "gpu/context/gpu_context.h"
#include "gpu/crop/crop_pass.h"
#include "gpu/layer/layer_buffer.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {

uint32_t side(float extent) {
  double v = std::round(static_cast<double>(extent));
  // The negated test sends zero and not a number to 1. The upper limit is applied before the cast
  // so the value fits the integer: 100.4 gives 100 and 20000 gives 16384.
  if (!(v >= 1.0)) return 1;
  return static_cast<uint32_t>(std::min(v, static_cast<double>(kMaxCropSide)));
}

}  // namespace

std::pair<uint32_t, uint32_t> crop_output_size(uint32_t width, uint32_t height,
                                               const CropParameters& p) {
  // With an empty input the scale and the turn are ignored: 0x50 gives 1x50.
  if (width == 0 || height == 0) return {std::max(width, 1u), std::max(height, 1u)};
  const CropGeometry g = crop_geometry(p, width, height);
  return {g.out_width, g.out_height};
}

CropGeometry crop_geometry(const CropParameters& p, uint32_t width, uint32_t height) {
  const Transform& t = p.transform;
  CropGeometry g;
  // Only the size of the scale counts; a negative scale does not mirror, which is left to the flip
  // flags. The rectangle keeps its fraction, while the output sides are rounded separately.
  g.rect_w = std::fabs(t.scale.x) * static_cast<float>(width);
  g.rect_h = std::fabs(t.scale.y) * static_cast<float>(height);
  const uint32_t cw = side(g.rect_w), ch = side(g.rect_h);
  g.canvas_rotate = static_cast<uint32_t>(p.canvasRotate);
  const bool quarter = g.canvas_rotate == 1 || g.canvas_rotate == 3;
  // A quarter turn exchanges the output sides but not the rectangle's. A 400x200 input at scale
  // (0.5, 0.25) has a 200x50 rectangle, and turned by 90 degrees its output is 50x200.
  g.out_width = quarter ? ch : cw;
  g.out_height = quarter ? cw : ch;
  // The anchor is measured inside the rectangle and the translation inside the input. In that
  // example an anchor of 0.5 is (100, 25) in the rectangle, and a translation of 0.5 puts it at
  // (200, 100) in the input.
  g.anchor_local_x = t.anchor.x * g.rect_w;
  g.anchor_local_y = t.anchor.y * g.rect_h;
  g.anchor_world_x = t.translate.x * static_cast<float>(width);
  g.anchor_world_y = t.translate.y * static_cast<float>(height);
  g.theta = t.rotate * 3.1415927f / 180.0f;
  g.flip_horizontal = p.flipHorizontal;
  g.flip_vertical = p.flipVertical;
  return g;
}

bool crop_is_identity(const CropParameters& p, uint32_t width, uint32_t height) {
  const Transform& t = p.transform;
  // The comparisons are exact, so a rotation of 360 degrees is not an identity and is rendered.
  if (t.translate != Vec2{0.5f, 0.5f} || t.rotate != 0.0f || t.scale != Vec2{1.0f, 1.0f} ||
      p.canvasRotate != CanvasRotation::none || p.flipHorizontal || p.flipVertical) {
    return false;
  }
  // Even with default parameters the side limit can change the size: a 17000 pixel wide input
  // comes out 16384 wide and so cannot be passed through.
  const CropGeometry g = crop_geometry(p, width, height);
  return g.out_width == width && g.out_height == height;
}

std::vector<uint8_t> crop_kernel(std::span<const uint8_t> source, uint32_t width,
                                 uint32_t height, const CropGeometry& g) {
  runtime::CropValues v;
  v.out_width = g.out_width;
  v.out_height = g.out_height;
  v.flip_x = g.flip_horizontal;
  v.flip_y = g.flip_vertical;
  v.quarter_turns = g.canvas_rotate;
  v.extent_a = g.rect_w;
  v.extent_b = g.rect_h;
  v.cx = g.anchor_local_x;
  v.cy = g.anchor_local_y;
  // The sine and cosine are taken once here for the whole frame rather than per pixel.
  v.cos_r = std::cos(g.theta);
  v.sin_r = std::sin(g.theta);
  v.sx0 = g.anchor_world_x;
  v.sy0 = g.anchor_world_y;
  return runtime::crop_kernel(source, width, height, v);
}

namespace {

constexpr std::string_view kCropTarget = "quorvane::effects::crop";

std::expected<std::vector<uint8_t>, std::string> crop_on_gpu(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             const CropGeometry& g) {
  // Each failing step, from getting the context to the pass itself, returns its error so that
  // `apply_crop` can log it and use the CPU kernel.
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  const gpu::GpuContext& ctx = **context;
  gpu::LayerBuffer input = gpu::upload_layer_buffer(ctx, pixels);
  auto out = gpu::crop_resident(width, height, g.out_width, g.out_height, g.rect_w, g.rect_h,
                                g.anchor_local_x, g.anchor_local_y, g.anchor_world_x,
                                g.anchor_world_y, g.theta, g.canvas_rotate, g.flip_horizontal,
                                g.flip_vertical, input);
  if (!out) return std::unexpected(std::move(out.error()));
  // The read-back length follows the output size, which can differ from the uploaded input's.
  const uint64_t bytes = static_cast<uint64_t>(g.out_width) * g.out_height * 4;
  return gpu::read_back_layer_buffer(ctx, *out, bytes, g.out_width, g.out_height);
}

}  // namespace

std::expected<CropFrame, std::string> apply_crop(std::span<const uint8_t> pixels, uint32_t width,
                                                 uint32_t height, const CropParameters& p) {
  // Widened before multiplying: 65536x65536 would wrap to 0 in 32 bits and match an empty buffer.
  const uint64_t expected = static_cast<uint64_t>(width) * height * 4;
  if (pixels.size() != expected) {
    return std::unexpected("Crop: input is " + std::to_string(pixels.size()) +
                           " bytes, expected " + std::to_string(expected) + " for " +
                           std::to_string(width) + "x" + std::to_string(height) + " RGBA");
  }
  if (width == 0 || height == 0) {
    // Reports the same raised size as `crop_output_size` does for an empty input, with no bytes.
    return CropFrame{{}, std::max(width, 1u), std::max(height, 1u)};
  }
  // Skips both the GPU transfer and resampling, so the bytes come back exactly as given.
  if (crop_is_identity(p, width, height)) {
    QV_DEBUG(kCropTarget, "identity Crop — pass-through", {"in_width", width}, {"in_height", height});
    return CropFrame{std::vector<uint8_t>(pixels.begin(), pixels.end()), width, height};
  }
  const CropGeometry g = crop_geometry(p, width, height);
  static constexpr std::string_view kTurns[] = {"none", "cw90", "half180", "ccw90"};
  const Transform& t = p.transform;
  QV_DEBUG(kCropTarget, "rendering Crop effect", {"in_width", width}, {"in_height", height},
           {"out_width", g.out_width}, {"out_height", g.out_height}, {"translate_x", t.translate.x},
           {"translate_y", t.translate.y}, {"rotate", t.rotate}, {"scale_x", t.scale.x},
           {"scale_y", t.scale.y}, {"anchor_x", t.anchor.x}, {"anchor_y", t.anchor.y},
           {"canvas_rotate", kTurns[static_cast<size_t>(p.canvasRotate) & 3]},
           {"flip_horizontal", p.flipHorizontal}, {"flip_vertical", p.flipVertical});
  auto gpu_bytes = crop_on_gpu(pixels, width, height, g);
  if (gpu_bytes) return CropFrame{std::move(*gpu_bytes), g.out_width, g.out_height};
  QV_DEBUG(kCropTarget, "GPU crop unavailable; using CPU fallback", {"error", gpu_bytes.error()});
  // Uses the same geometry as the GPU attempt, so the reported size is the same whichever path
  // drew the frame.
  return CropFrame{crop_kernel(pixels, width, height, g), g.out_width, g.out_height};
}

}  // namespace quorvane::effects
