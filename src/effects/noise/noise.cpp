/*
 * Adds gaussian, salt-and-pepper, speckle or plain value noise to a frame, on the GPU or row by
 * row on the CPU. Parameters are first resolved into a small record of type, amount, cell size and
 * seed; the kernel block and the CPU rows are both made from that record. The noise is a hash of
 * lattice position, seed and slot, so it keeps no state between pixels and rows can be computed in
 * any order.
 */
#include "effects/noise/noise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/runtime/units.h"
#include "gpu/per_pixel/per_pixel_kernel.h"

namespace quorvane::effects {

namespace rt = runtime;

NoiseResolved noise_resident_params(const NoiseParameters& p, uint32_t width, uint32_t height) {
  NoiseResolved v;
  // A name that matches none of these leaves the record's default type in place.
  if (p.noiseType == "gaussian") {
    v.type = NoiseType::gaussian;
  } else if (p.noiseType == "salt" || p.noiseType == "salt_pepper") {
    v.type = NoiseType::salt_pepper;
  } else if (p.noiseType == "speckle") {
    v.type = NoiseType::speckle;
  }
  v.amount = rt::clamp01(p.amount);
  v.cell = std::max(rt::resolve_percent_length(p.noiseScale, p.noiseScaleUnit, width, height), 1.0f);
  // The GPU kernel reads the seed as a float value, which holds integers exactly only up to
  // 2^24: the seed is the whole number the float carries (at most 0xFFFFFF00, the largest
  // below 2^32, whose conversion back is defined on every adapter), and the CPU kernel hashes
  // that same number, so a frame renders the same with and without a GPU.
  const uint32_t folded = static_cast<uint32_t>(p.seed) ^ static_cast<uint32_t>(p.seed >> 32);
  // Folding lets both halves of the 64-bit seed count: 0x100000005 becomes 4. The float then
  // rounds large values, so 16777217 is carried as 16777216.
  const float carried = static_cast<float>(folded);
  // Values just under 2^32 round up to 4294967296, which does not fit in uint32_t, and that
  // conversion would be undefined.
  v.seed = carried >= 4294967296.0f ? 0xFFFFFF00u : static_cast<uint32_t>(carried);
  v.monochrome = p.monochrome;
  return v;
}

rt::PerPixelParams noise_block(const NoiseResolved& v, uint32_t width, uint32_t height) {
  rt::PerPixelParams b = rt::make_per_pixel_params(31, width, height);
  // The enum's numeric value goes to the kernel, so renumbering NoiseType changes which noise is
  // drawn.
  b.params_a = {static_cast<float>(v.type), v.amount, v.cell, v.monochrome ? 1.0f : 0.0f};
  b.params_b.x = static_cast<float>(v.seed);
  return b;
}

namespace {

// Hashes a lattice point to a value from -1 to just below 1; unsigned wraparound is intended. Only
// 24 bits are kept because a float holds them exactly: 0x800000 gives 0.
float lattice(uint32_t i, uint32_t j, uint32_t seed, uint32_t slot) {
  uint32_t h = seed * 0x85EBCA6Bu + i * 0x27D4EB2Du + j * 0x165667B1u + slot * 0x9E3779B9u;
  h ^= h >> 15;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return static_cast<float>((h ^ (h >> 16)) & 0xFFFFFFu) * 0x1p-24f * 2.0f - 1.0f;
}

// N x 0.5 + 0.5: the noise as a value in 0..1.
float unit_noise(uint32_t x, uint32_t y, float cell, uint32_t seed, uint32_t slot) {
  return value_noise(x, y, cell, seed, slot) * 0.5f + 0.5f;
}

// Rounds halves up and clamps before the cast: 127.5 gives 128, -3 gives 0.
uint8_t to_byte(float v) {
  return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f));
}

}  // namespace

float value_noise(uint32_t x, uint32_t y, float cell, uint32_t seed, uint32_t slot) {
  // At a cell of one pixel each pixel is its own lattice point, so blending is skipped.
  if (cell <= 1.000001f) return lattice(x, y, seed, slot);
  const float gx = static_cast<float>(x) / cell;
  const float gy = static_cast<float>(y) / cell;
  const int32_t i = rt::saturate_i32(std::floor(gx));
  const int32_t j = rt::saturate_i32(std::floor(gy));
  // Weights for blending the four surrounding points: x = 5 with cell 4 gives 1.25, so column 1
  // counts 0.75 and column 2 counts 0.25.
  const float fx = gx - static_cast<float>(i);
  const float fy = gy - static_cast<float>(j);
  // Unsigned indices let the + 1 below wrap instead of overflowing a saturated int32_t.
  const uint32_t ui = static_cast<uint32_t>(i);
  const uint32_t uj = static_cast<uint32_t>(j);
  const float top = lattice(ui, uj, seed, slot) * (1.0f - fx) + lattice(ui + 1, uj, seed, slot) * fx;
  const float bottom =
      lattice(ui, uj + 1, seed, slot) * (1.0f - fx) + lattice(ui + 1, uj + 1, seed, slot) * fx;
  return top * (1.0f - fy) + bottom * fy;
}

// Edits the row in place, so it must already hold the source pixels, four bytes each. The fourth
// byte is never written.
void noise_row(const NoiseResolved& v, uint32_t width, uint32_t y, std::span<uint8_t> row) {
  if (v.amount <= 0.0f) return;
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* px = row.data() + static_cast<size_t>(x) * 4;
    if (v.type == NoiseType::salt_pepper) {
      // At cell size 1, amount 1 changes about one pixel in ten.
      if (unit_noise(x, y, v.cell, v.seed, 0) < v.amount * 0.1f) {
        // A second slot picks white or black. Slot 0 is already below 0.1 here and would always
        // give black.
        const uint8_t s = unit_noise(x, y, v.cell, v.seed, 1) >= 0.5f ? 255 : 0;
        px[0] = px[1] = px[2] = s;
      }
      continue;
    }
    for (uint32_t c = 0; c < 3; ++c) {
      // With monochrome set, the three channels share one noise value; otherwise each has its own.
      const uint32_t slot = v.monochrome ? 0 : c;
      const float src = static_cast<float>(px[c]);
      float out;
      if (v.type == NoiseType::gaussian) {
        // Box-Muller turns two uniform values into a normal one. The lower bound keeps log finite
        // when the noise is 0, and slots 4 to 6 keep the second value apart from the first.
        const float u1 = std::max(unit_noise(x, y, v.cell, v.seed, slot), 1e-7f);
        const float u2 = unit_noise(x, y, v.cell, v.seed, slot + 4);
        const float g = std::cos(6.2831853f * u2) * std::sqrt(-2.0f * std::log(u1));
        out = src + g * 32.0f * v.amount;
      } else {
        const float n = value_noise(x, y, v.cell, v.seed, slot);
        // With n = 0.5 and amount 0.5, speckle takes 200 to 250, scaling with brightness, while
        // plain noise adds 32 at any level.
        out = v.type == NoiseType::speckle ? src * (1.0f + n * v.amount) : src + n * 128.0f * v.amount;
      }
      px[c] = to_byte(out);
    }
  }
}

std::expected<std::vector<uint8_t>, std::string> run_noise(std::span<const uint8_t> pixels,
                                                           uint32_t width, uint32_t height,
                                                           const NoiseParameters& p) {
  const NoiseResolved v = noise_resident_params(p, width, height);
  const rt::PerPixelRunner runner{"Noise", rt::GpuFailurePolicy::cpu,
                                  [&](uint32_t y, std::span<uint8_t> row) {
                                    // The copy comes first because noise_row reads its source from
                                    // the row it writes.
                                    std::memcpy(row.data(),
                                                pixels.data() + static_cast<size_t>(y) * row.size(),
                                                row.size());
                                    noise_row(v, width, y, row);
                                  }};
  return rt::run_per_pixel_runner(runner, noise_block(v, width, height), pixels, width, height);
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h).
void noise_lengths_at_render_scale(NoiseParameters& p, float render_scale) {
  rt::scale_pixel_length(p.noiseScale, p.noiseScaleUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_noise_arm(const CpuArmCall& call) {
  auto record = read_effect_parameters(parse_noise_parameters, call.parameters, ParameterError::noise);
  if (!record) return std::unexpected(std::move(record.error()));
  noise_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = run_noise(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}


// The resident arm: kernel 31 on the resident input, on its own encoder.
ResidentResult run_noise_resident_arm(const ResidentArmCall& call) {
  auto record = read_effect_parameters(parse_noise_parameters, call.parameters, ParameterError::noise);
  if (!record) return std::unexpected(std::move(record.error()));
  noise_lengths_at_render_scale(*record, call.request.render_scale);
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  auto per_pixel = gpu::shared_per_pixel_pipelines();
  // Each pointer is tested here because the encoder call below dereferences them all.
  if (buffer == nullptr || w == 0 || h == 0 || !per_pixel || !call.gpu.context) {
    return ResidentOutcome::not_resident();
  }
  const rt::PerPixelParams block = noise_block(noise_resident_params(*record, w, h), w, h);
  gpu::PerPixelParams p;
  static_assert(sizeof(p) == sizeof(block));
  std::memcpy(static_cast<void*>(&p), &block, sizeof(p));
  gpu::LayerBuffer out = gpu::encode_per_pixel_standalone(**per_pixel, *call.gpu.context, p, *buffer);
  // The new buffer moves into shared ownership, so the returned frame keeps it alive.
  return ResidentOutcome::new_frame(
      resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(out)), w, h));
}

}  // namespace quorvane::effects
