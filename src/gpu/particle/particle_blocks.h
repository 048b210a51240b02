// The parameter blocks of the particle programs: the pixel scatter, the particle
// simulation passes and the pyro pass (little-endian, 4-byte fields).
#pragma once

#include <cstdint>

namespace quorvane::gpu {

// The 64-byte block of the pixel scatter program; the particle effect's CPU scatter reads
// it too.
struct ScatterParams {
  uint32_t width = 0, height = 0;
  uint32_t mode = 0;      // 0 explode, 1 noise, 2 gravity, 3 directional
  uint32_t gap_mode = 0;  // 0 transparent, 1 source, 2 black
  float amount = 0;       // pixels, at least 0
  float center_x = 0, center_y = 0;
  float dir_x = 0, dir_y = 0;
  float reassembly = 0, spread = 0;
  float inv_scale = 0;
  uint32_t seed = 0;
  uint32_t _pad0 = 0, _pad1 = 0, _pad2 = 0;
};
static_assert(sizeof(ScatterParams) == 64);

// The 176-byte block of the particle simulation passes.
struct ParticleParams {
  uint32_t width = 0, height = 0, mode = 0, color_mode = 0, seed = 0, quality = 0,
           blend_style = 0, gradient_source = 0, cymatic_pattern = 0, weather_pattern = 0,
           pyro_pattern = 0, trail_pattern = 0, particle_shape = 1, stipple_pattern = 0,
           field_source = 0;
  float phase = 0, density = 0, particle_size = 0, opacity = 0, source_influence = 0,
        center_x = 0, center_y = 0, angle = 0, gravity = 0, turbulence = 0, coherence = 0,
        glow = 0, speed = 0, spread = 0, depth = 0, reassembly = 0, frequency = 0,
        wave_mix = 0, node_sharpness = 0, settling = 0, drive = 0, loose_grains = 0,
        velocity_size = 0, trail_length = 0, emission = 0, life = 0;
  uint32_t raster_grid_width = 1, raster_grid_height = 1, raster_grid_padding = 0;
};
static_assert(sizeof(ParticleParams) == 176);

// The 112-byte block of the pyro pass.
struct PyroParams {
  uint32_t width = 0, height = 0, pattern = 0, color_mode = 0, seed = 0, quality = 0,
           blend_style = 0, gradient_source = 0;
  float phase = 0, density = 0, particle_size = 0, opacity = 0, source_influence = 0,
        center_x = 0, center_y = 0, angle = 0, gravity = 0, turbulence = 0, coherence = 0,
        glow = 0, speed = 0, spread = 0, trail_length = 0, emission = 0, life = 0;
  uint32_t _pad1 = 0, _pad2 = 0, _pad3 = 0;
};
static_assert(sizeof(PyroParams) == 112);

}  // namespace quorvane::gpu
