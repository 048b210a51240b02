/*
 * Moves pixels in two passes: cpu_pixel_scatter first asks scatter_target where each source pixel
 * lands and adds it to that cell, then turns the sums into bytes. Direction and length come from a
 * hash and a noise function of position and seed, with no state kept between pixels, so equal
 * input gives equal output. The parameter block must already be resolved to pixels and fractions,
 * as particle_kernel_params does.
 */
#include "effects/particle/pixel_scatter.h"

#include <cmath>

#include "effects/runtime/module_frame.h"

namespace quorvane::effects::particle {

namespace {

// Added to the seed so that one pixel gets a separate hash value for each use; with a shared salt
// its length and its direction would be tied together.
constexpr uint32_t kSaltLength = 101;
constexpr uint32_t kSaltCentre = 211;
constexpr uint32_t kSaltGravity = 307;
constexpr float kTau = 6.2831853f;

// Goes from 0 to 1 with zero slope at both ends (0.5 gives 0.5), so the noise shows no creases at
// lattice lines.
float fade(float t) {
  return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

// Hashes the lattice point to one of four diagonal gradients and returns its dot product with the
// offset (dx, dy). The unsigned casts let negative coordinates wrap in a defined way.
float corner(int32_t ix, int32_t iy, uint32_t seed, float dx, float dy) {
  uint32_t h = (static_cast<uint32_t>(ix) * 73856093u) ^ (static_cast<uint32_t>(iy) * 19349663u) ^
               (seed * 83492791u);
  h ^= h >> 13;
  h *= 1274126177u;
  h ^= h >> 16;
  switch (h & 3u) {
    case 0: return dx + dy;
    case 1: return -dx + dy;
    case 2: return dx - dy;
    default: return -dx - dy;
  }
}

float lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

}  // namespace

float ps_hash01(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 668265261u + y * 2654435769u + seed * 2246822507u;
  h ^= h >> 15;
  h *= 2246822507u;
  h ^= h >> 13;
  h *= 3266489909u;
  h ^= h >> 16;
  return static_cast<float>(h & 16777215u) / 16777215.0f;
}

float scatter_noise(float x, float y, uint32_t seed) {
  // floor, not truncation, keeps the fraction in 0..1 for negative input: -0.25 gives cell -1 and
  // fraction 0.75.
  const float fx0 = std::floor(x);
  const float fy0 = std::floor(y);
  const auto ix = static_cast<int32_t>(fx0);
  const auto iy = static_cast<int32_t>(fy0);
  const float fx = x - fx0;
  const float fy = y - fy0;
  const float u = fade(fx);
  const float v = fade(fy);
  const float left = lerp(corner(ix, iy, seed, fx, fy), corner(ix, iy + 1, seed, fx, fy - 1.0f), v);
  const float right = lerp(corner(ix + 1, iy, seed, fx - 1.0f, fy),
                           corner(ix + 1, iy + 1, seed, fx - 1.0f, fy - 1.0f), v);
  return lerp(left, right, u);
}

bool scatter_target(const gpu::ScatterParams& p, uint32_t x, uint32_t y, uint32_t& tx,
                    uint32_t& ty) {
  const float fx = static_cast<float>(x);
  const float fy = static_cast<float>(y);
  // Lengths run from amount * (1 - spread) to amount: 40 pixels with spread 0.5 gives 20 to 40.
  const float magnitude = p.amount * ((1.0f - p.spread) + p.spread * ps_hash01(x, y, p.seed + kSaltLength));
  float dx = p.dir_x;
  float dy = p.dir_y;
  if (p.mode == 0) {
    const float rx = fx - p.center_x;
    const float ry = fy - p.center_y;
    const float len = std::sqrt(rx * rx + ry * ry);
    // A pixel on the centre has no direction away from it and dividing by its length would fail,
    // so it gets a hashed angle.
    if (len > 0.0001f) {
      dx = rx / len;
      dy = ry / len;
    } else {
      const float a = ps_hash01(x, y, p.seed + kSaltCentre) * kTau;
      dx = std::cos(a);
      dy = std::sin(a);
    }
  } else if (p.mode == 1) {
    // The square root of 2 stretches the noise to about -1..1, so the angle covers up to a full
    // turn either way.
    float g = scatter_noise(fx * p.inv_scale, fy * p.inv_scale, p.seed) * 1.4142135f;
    g = std::fmin(std::fmax(g, -1.0f), 1.0f);
    const float a = g * kTau;
    dx = std::cos(a);
    dy = std::sin(a);
  } else if (p.mode == 2) {
    const float j = (ps_hash01(x, y, p.seed + kSaltGravity) - 0.5f) * 0.6f;
    const float len = std::sqrt(j * j + 1.0f);
    dx = j / len;
    dy = 1.0f / len;
  }
  const float k = magnitude * (1.0f - p.reassembly);
  // Rounds to the nearest cell with halves going up, also below zero: -0.5 becomes 0 and stays in
  // the frame.
  const float lx = std::floor(fx + dx * k + 0.5f);
  const float ly = std::floor(fy + dy * k + 0.5f);
  // NaN and every landing outside the frame fail these tests.
  if (!(lx >= 0.0f && lx < static_cast<float>(p.width))) return false;
  if (!(ly >= 0.0f && ly < static_cast<float>(p.height))) return false;
  tx = static_cast<uint32_t>(lx);
  ty = static_cast<uint32_t>(ly);
  return true;
}

std::expected<std::vector<uint8_t>, std::string> cpu_pixel_scatter(
    std::span<const uint8_t> pixels, const gpu::ScatterParams& p) {
  const size_t n = static_cast<size_t>(p.width) * p.height;
  // Interleaved red, green, blue, alpha sums and the landing count of each cell.
  std::vector<uint32_t> sums(n * 5, 0);
  if (runtime::is_render_cancelled()) {
    return std::unexpected(runtime::render_cancelled_error("pixel_scatter cancelled before scatter"));
  }
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      uint32_t tx = 0, ty = 0;
      if (!scatter_target(p, x, y, tx, ty)) continue;
      const uint8_t* src = &pixels[(static_cast<size_t>(y) * p.width + x) * 4];
      uint32_t* cell = &sums[(static_cast<size_t>(ty) * p.width + tx) * 5];
      // A 32-bit sum has room for every pixel of a 4096 by 4096 frame landing in one cell at 255.
      for (int c = 0; c < 4; ++c) cell[c] += src[c];
      cell[4] += 1;
    }
  }
  // The zero fill is already the transparent gap, so gap mode 0 needs no branch below.
  std::vector<uint8_t> out(n * 4, 0);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t* cell = &sums[i * 5];
    uint8_t* dst = &out[i * 4];
    const uint32_t w = cell[4];
    if (w > 0) {
      // Adding half the count rounds the mean: 10 and 13 give (23 + 1) / 2 = 12.
      for (int c = 0; c < 4; ++c) dst[c] = static_cast<uint8_t>((cell[c] + w / 2) / w);
    } else if (p.gap_mode == 1) {
      for (int c = 0; c < 4; ++c) dst[c] = pixels[i * 4 + c];
    } else if (p.gap_mode == 2) {
      dst[3] = 255;
    }
  }
  return out;
}

}  // namespace quorvane::effects::particle
