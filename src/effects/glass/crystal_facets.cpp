/*
 * Renders the facets on the CPU row by row: the nearest Voronoi cell of each pixel centre supplies
 * hashes that tilt the whole facet, and that tilt both shifts the source lookup and sets the
 * lighting. When the bevel is wide enough, the second nearest cell adds extra refraction,
 * darkening and a glint near the shared border. Rows share only constants and the source pixels,
 * and each writes to its own span.
 */
#include "effects/glass/crystal_facets.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "effects/shatter/shatter.h"

namespace quorvane::effects {

namespace {

struct V3 {
  float x, y, z;
};
// Has no guard against zero length; the vectors passed here have a positive z, so the division is
// defined.
V3 normalized(V3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

float round_byte(float v) { return std::clamp(std::floor(v + 0.5f), 0.0f, 255.0f); }

// Moves from pixel-centre to index coordinates, so 10.5 samples at 10.0. The result is rounded to
// whole byte values before any shading.
TessRgba byte_sample(std::span<const uint8_t> px, uint32_t w, uint32_t h, float x, float y) {
  const TessRgba s = tess_sample_bilinear(px, w, h, x - 0.5f, y - 0.5f);
  return {round_byte(s.r), round_byte(s.g), round_byte(s.b), round_byte(s.a)};
}

}  // namespace

std::vector<uint8_t> crystal_facets_cpu(std::span<const uint8_t> pixels, uint32_t width,
                                        uint32_t height, const runtime::PerPixelParams& block) {
  const auto& a = block.params_a;
  const auto& b = block.params_b;
  const auto& c = block.params_c;
  // The seed travels as raw bits in a float slot; a numeric conversion would yield a different
  // seed.
  const uint32_t seed = std::bit_cast<uint32_t>(c.z);
  const float size = std::max(a.x, 2.0f), jitter = std::clamp(a.y, 0.0f, 1.0f);
  const V3 light = normalized({std::cos(b.z), std::sin(b.z), 0.72f});
  const V3 half = normalized({light.x, light.y, light.z + 1.0f});
  const float lx = std::cos(b.z), ly = std::sin(b.z);
  return runtime::run_cpu_rows(width, height, [&](uint32_t y, std::span<uint8_t> row) {
    for (uint32_t x = 0; x < width; ++x) {
      const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
      const VoronoiHit v = tess_voronoi_nearest(px, py, seed, jitter, size);
      const float turn = 6.2831855f * tess_hash01(v.cell_x, v.cell_y, seed ^ kSaltRotation);
      // A hash from 0 to 1 gives a tilt of 0.35 to 1.10 times the relief, so no facet is flat
      // unless the relief is zero.
      const float m = (0.35f + 0.75f * tess_hash01(v.cell_x, v.cell_y, seed ^ kSaltMagnitude)) * b.y;
      const float tx = std::cos(turn) * m, ty = std::sin(turn) * m;
      const V3 n = normalized({tx, ty, 1.0f});
      const float diffuse = std::max(dot(n, light), 0.0f);
      const float shade = std::clamp(c.x + diffuse * (1.0f - c.x) * 1.18f, 0.45f, 1.42f);
      const float shine = std::pow(std::max(dot(n, half), 0.0f), 54.0f) * b.w * (0.25f + b.y);
      float ex = 0, ey = 0, edge_alpha = 0, glint = 0;
      if (a.w > 0.001f) {
        // Rebuilds the second cell's jittered centre, so that (ex, ey) can point from this facet
        // towards its neighbour.
        const float f2x = (static_cast<float>(v.cell2_x) + 0.5f +
                           (tess_hash01(v.cell2_x, v.cell2_y, seed ^ kSaltJitterX) - 0.5f) * jitter) * size;
        const float f2y = (static_cast<float>(v.cell2_y) + 0.5f +
                           (tess_hash01(v.cell2_x, v.cell2_y, seed ^ kSaltJitterY) - 0.5f) * jitter) * size;
        const float dx = f2x - v.centre_x, dy = f2y - v.centre_y;
        const float len = std::sqrt(dx * dx + dy * dy);
        // Coinciding centres leave the direction at zero instead of dividing by zero.
        if (len > 0.0f) ex = dx / len, ey = dy / len;
        // Zero on the border and growing inwards: f1 = 10 and f2 = 16 give 3, which with a bevel
        // of 6 makes t and edge_alpha both 0.5.
        const float d = (v.f2 - v.f1) / 2.0f;
        const float t = std::clamp(d / a.w, 0.0f, 1.0f);
        edge_alpha = 1.0f - t * t * (3.0f - 2.0f * t);
        // The glint peaks at 0.32 of the bevel width, not on the border itself; the 0.5 floor
        // keeps the falloff from becoming too narrow on thin bevels.
        const float ridge =
            1.0f - std::clamp(std::abs(d - 0.32f * a.w) / std::max(0.32f * a.w, 0.5f), 0.0f, 1.0f);
        glint = ridge * ridge * std::max(ex * lx + ey * ly, 0.0f) * (0.45f + b.w);
      }
      const float push = edge_alpha * a.z * 0.45f;
      const float sx = px + tx * a.z + ex * push, sy = py + ty * a.z + ey * push;
      TessRgba s = byte_sample(pixels, width, height, sx, sy);
      if (b.x > 0.0f) {
        // Red and blue are sampled on opposite sides, while green and alpha keep the central
        // sample.
        const float dx = (tx + ex * edge_alpha) * b.x, dy = (ty + ey * edge_alpha) * b.x;
        s.r = byte_sample(pixels, width, height, sx + dx, sy + dy).r;
        s.b = byte_sample(pixels, width, height, sx - dx, sy - dy).b;
      }
      const float keep = 1.0f - 0.16f * edge_alpha, add = 255.0f * glint * c.y;
      uint8_t* o = row.data() + size_t{x} * 4;
      o[0] = tess_byte((s.r * shade + shine * 255.0f) * keep + add);
      o[1] = tess_byte((s.g * shade + shine * 255.0f) * keep + add);
      o[2] = tess_byte((s.b * shade + shine * 255.0f) * keep + add);
      o[3] = tess_byte(s.a);
    }
  });
}

}  // namespace quorvane::effects
