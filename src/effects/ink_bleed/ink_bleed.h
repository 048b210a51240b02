// Ink bleed: dark ink spread directionally into lighter paper. Each output pixel walks along
// the bleed direction, finds the darkest ink within reach and lets it wick in, shaped by a
// contrast curve and a distance falloff: mode 1 of the directional-gather program, on the GPU
// only. Without a GPU the effect fails with "Ink Bleed requires a GPU adapter: " and the
// GPU's text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/ink_bleed/ink_bleed_parameters.h"
#include "gpu/gather/dir_gather_pass.h"

namespace quorvane::effects {

struct ResolvedInkBleed {
  float length_px = 0, dir_x = 1, dir_y = 0;
  float ink_threshold = 0, contrast = 1, strength = 0, softness = 0.05f;
  float wobble = 0, edge_only = 0, paper_absorbency = 0;
  uint32_t samples = 1;
  float ink_r = 0, ink_g = 0, ink_b = 0;
  bool use_ink_color = false;
};

// The clamps of the record; none when the reach is below 0.001 px or the strength below
// 0.0001 (no bleed).
std::optional<ResolvedInkBleed> resolve_ink_bleed_params(const InkBleedParameters& p,
                                                         uint32_t width, uint32_t height);

// The gather block of mode 1.
gpu::DirGatherParams ink_bleed_gather_params(const ResolvedInkBleed& r, uint32_t width,
                                             uint32_t height);

std::expected<std::vector<uint8_t>, std::string> apply_ink_bleed(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const InkBleedParameters& p);

}  // namespace quorvane::effects
