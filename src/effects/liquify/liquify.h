// The liquify effect: brush anchors, each a Gaussian-weighted push, twirl, pucker or bloat,
// summed per output pixel into one displacement; the source is read behind it (boundary
// clamp, wrap or mirror; nearest or bilinear). CPU only on this path.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/liquify/liquify_parameters.h"
#include "gpu/liquify/liquify_pass.h"

namespace quorvane::effects {

enum class LiquifyKind : uint8_t { forward_warp = 0, twirl = 1, pucker = 2, bloat = 3 };
enum class LiquifyBoundary : uint8_t { clamp = 0, wrap = 1, mirror = 2 };

struct ResolvedLiquifyAnchor {
  float cx = 0, cy = 0;
  float push_x = 0, push_y = 0;
  float strength = 0;
  float inv_two_sigma_sq = 0;
  float taper_start_sq = 0;
  float cutoff_sq = 0;
  LiquifyKind kind = LiquifyKind::forward_warp;
};

// Nothing for an anchor that does nothing (infinite spread, a zero push, a zero strength).
std::optional<ResolvedLiquifyAnchor> resolve_liquify_anchor(const LiquifyAnchor& a,
                                                            std::string_view radius_unit,
                                                            uint32_t width, uint32_t height);

void liquify_kernel(uint32_t y, std::span<uint8_t> out_row,
                    std::span<const ResolvedLiquifyAnchor> anchors, uint32_t width,
                    uint32_t height, LiquifyBoundary boundary, bool bilinear,
                    std::span<const uint8_t> source);

// The GPU liquify pass's header and anchors; nothing when no anchor remains (or the frame
// is empty).
struct LiquifyGpuPlan {
  gpu::LiquifyParams params;
  std::vector<gpu::LiquifyGpuAnchor> anchors;
};
std::optional<LiquifyGpuPlan> liquify_resident_params(const LiquifyParameters& p, uint32_t width,
                                                      uint32_t height);

// "Liquify: image size mismatch (N vs E)"; a copy when no anchor remains.
std::expected<std::vector<uint8_t>, std::string> apply_liquify(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               const LiquifyParameters& p);

}  // namespace quorvane::effects
