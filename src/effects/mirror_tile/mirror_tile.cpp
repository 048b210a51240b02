/*
 * Reflects the frame about one or two axes by working out, for each output pixel, which source
 * pixel to copy. mirror_tile_resident_params turns the mode text and offsets into a mode number
 * and axis positions, and both the GPU block and the CPU kernel are fed from that result.
 * run_mirror_tile tries the GPU warp and uses the row kernel when it fails, while the resident arm
 * hands the same block to the shared warp runner.
 */
#include "effects/mirror_tile/mirror_tile.h"

#include <algorithm>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/runtime/module_frame.h"
#include "effects/distortion/warp_resident.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::effects {

namespace {

// Towards zero, saturating, 0 for NaN.
int64_t trunc_i32(float v) {
  // Casting NaN or an out-of-range float to an integer is undefined, so these cases are settled
  // before the cast.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return 2147483647;
  if (v <= -2147483648.0f) return -2147483648LL;
  return static_cast<int64_t>(v);
}

// Positions before the axis map to themselves. With the axis at 4, position 5 reads 3 and position
// 7 reads 1. The result can be negative or past the end, so callers clamp it.
int64_t mirrored(uint32_t i, float axis) {
  const float f = static_cast<float>(i);
  return f >= axis ? trunc_i32(2 * axis - f) : int64_t{i};
}

}  // namespace

std::expected<ResolvedMirrorTile, std::string> mirror_tile_resident_params(
    const MirrorTileParameters& p, uint32_t width, uint32_t height) {
  ResolvedMirrorTile r;
  if (p.mirrorMode == "horizontal") {
    r.mode = 0;
  } else if (p.mirrorMode == "vertical") {
    r.mode = 1;
  } else if (p.mirrorMode == "quad") {
    r.mode = 2;
  } else {
    return std::unexpected("Unknown mirror mode: " + p.mirrorMode);
  }
  // Offset 0 puts the axis in the centre; at width 800 an offset of 0.25 moves it to 600. Offsets
  // are not limited, so the axis may lie outside the frame.
  r.cx = static_cast<float>(width) * (p.offsetX + 0.5f);
  r.cy = static_cast<float>(height) * (p.offsetY + 0.5f);
  return r;
}

void mirror_tile_kernel(uint32_t y, std::span<uint8_t> out_row, uint32_t width, uint32_t height,
                        const ResolvedMirrorTile& r, std::span<const uint8_t> source) {
  // Mode 0 mirrors columns only and leaves the row alone, mode 1 does the reverse, and mode 2
  // mirrors both.
  const int64_t row = r.mode == 0 ? int64_t{y} : mirrored(y, r.cy);
  const int64_t sy = std::clamp<int64_t>(row, 0, int64_t{height} - 1);
  for (uint32_t x = 0; x < width; ++x) {
    const int64_t col = r.mode == 1 ? int64_t{x} : mirrored(x, r.cx);
    // An off-centre axis can reflect past the frame: with width 8 and the axis at 2, column 7 maps
    // to -3 and repeats column 0.
    const int64_t sx = std::clamp<int64_t>(col, 0, int64_t{width} - 1);
    std::copy_n(&source[(static_cast<size_t>(sy) * width + static_cast<size_t>(sx)) * 4], 4,
                &out_row[static_cast<size_t>(x) * 4]);
  }
}

runtime::PerPixelParams mirror_tile_block(const ResolvedMirrorTile& r, uint32_t width,
                                          uint32_t height) {
  runtime::PerPixelParams block = runtime::make_per_pixel_params(3, width, height);
  block.params_a = {r.cx, r.cy, 0, static_cast<float>(r.mode)};
  return block;
}

std::expected<std::vector<uint8_t>, std::string> run_mirror_tile(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const MirrorTileParameters& p) {
  if (auto ok = runtime::check_frame_size("Mirror tile", pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Resolved before the test for an empty frame, so an unknown mode is reported even when there
  // are no pixels.
  auto r = mirror_tile_resident_params(p, width, height);
  if (!r) return std::unexpected(std::move(r.error()));
  if (width == 0 || height == 0) return std::vector<uint8_t>{};
  const runtime::PerPixelParams block = mirror_tile_block(*r, width, height);
  // A GPU failure is not reported; control drops to the row kernel, which reads the same resolved
  // axes.
  if (auto gpu = gpu::run_warp_kernel(std::span(reinterpret_cast<const uint8_t*>(&block), sizeof(block)), pixels, width, height)) {
    return std::move(*gpu);
  }
  return runtime::run_cpu_rows(width, height, [&](uint32_t row, std::span<uint8_t> out) {
    mirror_tile_kernel(row, out, width, height, *r, pixels);
  });
}

std::expected<CpuArmResult, std::string> run_mirror_tile_arm(const CpuArmCall& call) {
  auto params = parse_mirror_tile_parameters(call.parameters);
  if (!params) {
    // Wraps the parser's message as a mirror tile parameter error, as the resident arm does, so
    // both report bad parameters alike.
    return std::unexpected(parameter_error(ParameterError::mirror_tile, std::move(params.error())));
  }
  const DispatchRequest& request = call.request;
  auto out = run_mirror_tile(request.pixels, request.width, request.height, *params);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), request.width, request.height}};
}

ResidentResult run_mirror_tile_resident_arm(const ResidentArmCall& call) {
  auto params = parse_mirror_tile_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::mirror_tile, std::move(params.error())));
  }
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  auto r = mirror_tile_resident_params(*params, w, h);
  if (!r) return ResidentOutcome::not_resident();  // the unknown mode's text is dropped
  return run_warp_block_resident(call, mirror_tile_block(*r, w, h));
}

}  // namespace quorvane::effects
