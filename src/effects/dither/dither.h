// The dither effect on CPU-visible frames. `apply_dither` resolves strength, gamma, the cell
// size and the quantiser, tries the GPU pass for the screen methods ("none", "ordered",
// "random", "procedural") and for modulated diffuse without bleed, and otherwise, or when
// the GPU attempt fails (logged at debug level), runs the CPU kernels. The result always
// carries the input's alpha bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "effects/dither/dither_kernels.h"
#include "effects/dither/dither_parameters.h"

namespace quorvane::effects {

// The GPU attempts the driver makes. Each returns the dithered frame (alpha still to be
// restored) or an error text; `available` tells whether a GPU context exists at all.
struct DitherGpuHooks {
  std::function<bool()> available;
  std::function<std::expected<std::vector<uint8_t>, std::string>(std::span<const uint8_t>, uint32_t, uint32_t,
                                                                 const DitherParameters&)>
      screen;
  std::function<std::expected<std::vector<uint8_t>, std::string>(std::span<const uint8_t>, uint32_t, uint32_t,
                                                                 const DitherParameters&)>
      modulated;
};

// The hooks in use: the shared GPU context's unless replaced (nullptr puts them back; hooks
// whose `available` is false keep every frame on the CPU).
const DitherGpuHooks* dither_gpu_hooks();
void set_dither_gpu_hooks(const DitherGpuHooks* hooks);
const DitherGpuHooks& default_dither_gpu_hooks();

std::expected<std::vector<uint8_t>, std::string> apply_dither(std::span<const uint8_t> px, uint32_t width,
                                                              uint32_t height, const DitherParameters& p);

// The CPU path alone (the fallback of the GPU attempt).
std::expected<std::vector<uint8_t>, std::string> apply_dither_cpu(std::span<const uint8_t> px, uint32_t width,
                                                                  uint32_t height, const DitherParameters& p);

// Copies the alpha byte of every pixel of `from` into `to` (same length).
void restore_alpha(std::vector<uint8_t>& to, std::span<const uint8_t> from);

}  // namespace quorvane::effects
