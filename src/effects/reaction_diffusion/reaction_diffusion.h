// The reaction-diffusion effect ("reaction_diffusion"): a Gray-Scott or FitzHugh-Nagumo
// field (U, V) seeded from the frame, stepped N times by explicit Euler steps and mapped
// back onto the frame. The simulation runs at the size `simulationResolution` picks and is
// resampled with the triangle filter; the GPU runs it where it can, the CPU otherwise (a
// GPU failure is logged and dropped). Equal inputs give byte-equal outputs.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "effects/reaction_diffusion/reaction_diffusion_parameters.h"
#include "gpu/reaction/reaction_blocks.h"

namespace quorvane::effects {

// Codes of the names (an unknown name takes the fallback: brightness, none, v_to_luma).
uint32_t seed_mode_from_name(std::string_view name);
uint32_t modulate_mode_from_name(std::string_view name);
uint32_t output_map_from_name(std::string_view name);

// Gray-Scott recipes (feed, kill) by exact name: spots, coral, chaos, stripes, mitosis,
// solitons, labyrinth.
std::optional<std::pair<float, float>> gray_scott_preset(std::string_view name);
// The render's first recipe (feed, kill).
std::pair<float, float> rd_feed_kill(const ReactionDiffusionParameters& p);

// "#RRGGBB" (any number of leading '#') to 0..1; a text of another length is (1, 0, 0.964)
// and an unreadable pair takes 255, 0 or 246.
std::array<float, 3> parse_rd_composite_color(std::string_view text);
// The falsecolor table of a gradient preset name, a retro palette name or the stops.
gpu::RdColorTable rd_colormap_lut(std::string_view colormap, std::span<const ColorStop> stops);

// The simulation size: the long edge of "low" 512, "high" 1280, "max" 2048, any other name
// 768, never enlarging; "full" is the frame size. Each side at least 1.
std::pair<uint32_t, uint32_t> reaction_diffusion_sim_size(uint32_t width, uint32_t height,
                                                          std::string_view quality);

// The blocks of the GPU programs for a simulation of sw x sh (FitzHugh-Nagumo values
// clamped: a, b to 0..1.5, epsilon to 0.001..0.5, current to -1..1).
gpu::ReactionDiffusionGpuParams reaction_diffusion_resident_params(
    const ReactionDiffusionParameters& p, uint32_t sw, uint32_t sh);

// The CPU simulation over the same blocks: seeding, one step and the output mapping. The
// state holds U and V of each cell interleaved (2 x w x h floats).
std::vector<float> rd_seed_cpu(std::span<const uint8_t> src, const gpu::RdSeedParams& seed,
                               const gpu::RdSeedTable& points);
void rd_step_cpu(std::span<const float> current, std::span<float> next,
                 std::span<const uint8_t> src, const gpu::RdStepParams& step);
std::vector<uint8_t> rd_output_cpu(std::span<const float> state, std::span<const uint8_t> src,
                                   const gpu::RdOutputParams& out, const gpu::RdColorTable& lut);

// The whole CPU run on a w x h image with the first recipe (feed, kill), N steps and dt;
// FitzHugh-Nagumo values unclamped. Never fails.
std::vector<uint8_t> simulate_reaction_diffusion_cpu(std::span<const uint8_t> src, uint32_t w,
                                                     uint32_t h,
                                                     const ReactionDiffusionParameters& p,
                                                     float feed, float kill, uint32_t iterations,
                                                     float dt);

// The effect: size check, cancellation (an unchanged copy), GPU first when `useGpu`, CPU.
std::expected<std::vector<uint8_t>, std::string> apply_reaction_diffusion(
    std::span<const uint8_t> frame, uint32_t width, uint32_t height,
    const ReactionDiffusionParameters& p);

}  // namespace quorvane::effects
