// The uniform and storage blocks of the reaction-diffusion programs (seeding, single step,
// fused four-step and output): 32-bit little-endian fields in declaration order. The effect
// module fills them; the CPU simulation and the GPU programs read the same values.
#pragma once

#include <array>
#include <cstdint>

namespace quorvane::gpu {

struct RdSeedPoint {
  float x = 0.0f;  // fractions of the width and height
  float y = 0.0f;
  float radius = 0.0f;  // fraction of the width
  float polarity = 1.0f;
};

struct RdSeedParams {
  uint32_t width = 0, height = 0, seed_mode = 0, seed_channel = 0;
  float seed_threshold = 0.0f, seed_noise = 0.0f;
  uint32_t seed_seed = 0, center_seed = 0;
  float center_x = 0.0f, center_y = 0.0f, center_radius = 0.0f;
  uint32_t model = 0, spiral_init = 0, seed_point_count = 0, _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(RdSeedParams) == 64);

struct RdStepParams {
  uint32_t width = 0, height = 0, boundary = 0, model = 0;
  float feed = 0.0f, kill = 0.0f, diffusion_u = 0.0f, diffusion_v = 0.0f, dt = 0.0f;
  uint32_t modulate_mode = 0;
  float modulation_strength = 0.0f;
  uint32_t modulation_channel = 0;
  float fn_a = 0.0f, fn_b = 0.0f, fn_epsilon = 0.0f, fn_current = 0.0f;
  float feed_b = 0.0f, kill_b = 0.0f, flow_strength = 0.0f, flow_angle = 0.0f;
  uint32_t flow_mode = 0, _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(RdStepParams) == 96);

struct RdOutputParams {
  uint32_t width = 0, height = 0, output_mode = 0, invert_output = 0;
  float composite_r = 0.0f, composite_g = 0.0f, composite_b = 0.0f, composite_opacity = 0.0f;
  float contrast = 1.0f, gamma = 1.0f;
  uint32_t model = 0, invert_colormap = 0;
  float light_angle = 0.0f, light_elevation = 0.0f, light_strength = 0.0f;
  float relief_height = 0.0f, relief_ambient = 0.0f;
  uint32_t relief_source = 0, _pad0 = 0, _pad1 = 0;
};
static_assert(sizeof(RdOutputParams) == 80);

using RdSeedTable = std::array<RdSeedPoint, 16>;
static_assert(sizeof(RdSeedTable) == 256);
using RdColorTable = std::array<uint32_t, 256>;  // RGBA8 words, red in the lowest byte

// Everything one run needs besides the frame.
struct ReactionDiffusionGpuParams {
  RdSeedTable points{};
  RdSeedParams seed;
  RdStepParams step;
  RdOutputParams output;
  uint32_t iterations = 1;
  RdColorTable lut{};
};

}  // namespace quorvane::gpu
