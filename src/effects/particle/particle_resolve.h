// The parameter blocks the particle effect's GPU programs (and its CPU scatter) read, built
// from `ParticleParameters` and the frame size. The CPU-visible module and the resident arm
// build them with the same functions, so both paths give the same frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "effects/particle/particle_parameters.h"
#include "gpu/particle/particle_blocks.h"

namespace quorvane::effects::particle {

// The scatter settings copied out of the record.
struct ScatterInput {
  std::string scatterAmountUnit = "%";
  std::string scatterMode = "explode";
  std::string gapMode = "transparent";
  float scatterAmount = 8.0f;
  float centerX = 0.5f;
  float centerY = 0.5f;
  float angle = 90.0f;
  float reassembly = 0.0f;
  float spread = 0.5f;
  float noiseScale = 6.0f;
  uint32_t seed = 0;
};

using gpu::ParticleParams;
using gpu::PyroParams;
using gpu::ScatterParams;

// 256 packed RGBA8 words, red in the lowest byte.
using GradientTable = std::array<uint32_t, 256>;

// System kinds (the simulation the particle program runs).
enum SystemKind : uint32_t {
  kSand = 1, kQuantum = 2, kFlow = 3, kEmbers = 4, kDust = 5, kCymaticSand = 6, kWeather = 7,
  kPyro = 8, kTrails = 9, kMagneticFilings = 10, kFaradayLiquid = 11, kStippleFields = 12,
};

// True for the fourteen particle-system and pyro names; false otherwise ("scatter" too).
bool is_particle_system_mode(std::string_view name);
// "sand", "flow", "dust", "embers", "quantum".
bool is_field_submode(std::string_view name);
uint32_t particle_color_mode_code(std::string_view name);
uint32_t weather_pattern_code(std::string_view name);
uint32_t system_kind(const ParticleParameters& p);
// A non-finite phase gives 0; otherwise phase mod 1 made non-negative, snapped to 0 within
// 1e-6 of 0 or 1.
float phase_fraction(float phase);
// Particle size in pixels (percent of min(W, H) with a percent unit), at least 0.5.
float particle_size_px(const ParticleParameters& p, uint32_t width, uint32_t height);

ScatterInput scatter_resident_input(const ParticleParameters& p);
ScatterParams particle_kernel_params(const ScatterInput& in, uint32_t width, uint32_t height);
// Whether the scatter leaves the frame as it is (reassembly at least 1, or no distance).
bool scatter_is_identity(const ScatterParams& p);
ParticleParams particle_system_params(const ParticleParameters& p, uint32_t width,
                                      uint32_t height);
PyroParams pyro_params(const ParticleParameters& p, uint32_t width, uint32_t height);
GradientTable build_particle_gradient(const ParticleParameters& p);
// The gradient of the record when its colour mode is "gradient", else all zero.
GradientTable particle_gradient_table(const ParticleParameters& p);

}  // namespace quorvane::effects::particle
