// The noise effect: seeded value noise of a distribution added to (or, for speckle,
// multiplied into) red, green and blue. Kernel 31 of the shared per-pixel GPU program first;
// when the GPU pass fails, the CPU kernel with the same resolved values. Alpha never changes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/noise/noise_parameters.h"
#include "effects/runtime/module_frame.h"

namespace quorvane::effects {

enum class NoiseType : uint32_t { uniform = 0, gaussian = 1, salt_pepper = 2, speckle = 3 };

struct NoiseResolved {
  NoiseType type = NoiseType::uniform;
  float amount = 0.0f;  // 0..1
  float cell = 1.0f;    // pixels, at least 1
  uint32_t seed = 0;    // the 64-bit seed folded (low half XOR high half), as a float holds it
  bool monochrome = false;
};

NoiseResolved noise_resident_params(const NoiseParameters& p, uint32_t width, uint32_t height);

// Kernel 31's block: a = (type, amount, cell, mono), b.x = the folded seed as a float value.
runtime::PerPixelParams noise_block(const NoiseResolved& v, uint32_t width, uint32_t height);

// Hashed value noise in -1..1 at pixel (x, y) for channel slot `slot`: the lattice hash per
// pixel when `cell` is at most 1.000001, else the bilinear mix of the four cell corners.
float value_noise(uint32_t x, uint32_t y, float cell, uint32_t seed, uint32_t slot);

// One row of the CPU kernel: `row` holds row `y` of the source and is changed in place.
void noise_row(const NoiseResolved& v, uint32_t width, uint32_t y, std::span<uint8_t> row);

// The runner: "Noise: image size mismatch (...)" on a wrong length, otherwise a new frame.
std::expected<std::vector<uint8_t>, std::string> run_noise(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const NoiseParameters& p);

}  // namespace quorvane::effects
