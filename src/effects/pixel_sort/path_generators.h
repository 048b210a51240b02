// The geometric path generators of the pixel sort: each puts every pixel of a W × H frame
// into one bucket per future path with a sort key and returns the buckets' pixels ordered
// by key (equal keys in row-major order; a NaN key ranks after every number). Empty
// buckets give no path. Angles are in radians.
#pragma once

#include <cstdint>
#include <vector>

#include "effects/pixel_sort/paths.h"

namespace quorvane::effects {

// Straight bands across the direction θ, each walked along it (θ = 0: rows left to right;
// θ = π/2: columns top to bottom).
struct LinearField {
  float angle = 0.0f;
};
// Bands displaced across the direction by a sine (wave) or triangle (zigzag) of the
// along-coordinate: amplitude and wavelength in pixels.
struct WaveField {
  float angle = 0.0f, amplitude = 0.0f, wavelength = 0.0f, origin = 0.0f, spacing = 1.0f;
};
struct ZigzagField : WaveField {};
// Bands bent into one arc of relative depth `curvature`.
struct CurveField {
  float angle = 0.0f, curvature = 0.0f, spacing = 1.0f;
};
// Bands bent by a power law away from the along-position origin / 2.
struct SweepField {
  float angle = 0.0f, origin = 0.0f, scale = 0.0f, exponent = 0.0f;
  bool mirror = false;
};
// Bands across the direction `angle` that wobble in step with seeded gradient noise of the
// along-coordinate (noise scale in pixels, amplitude in pixels).
struct RainField {
  float angle = 0.0f, noise_scale = 0.0f, noise_amplitude = 0.0f;
  uint32_t seed = 0;
};
// Two-dimensional Perlin gradient noise with a permutation drawn from `seed`; values in
// [−1, 1], 0 at every lattice point.
class PerlinNoise {
 public:
  explicit PerlinNoise(uint32_t seed);
  double at(double x, double y) const;

 private:
  uint8_t perm_[512];
};

// Rays from a centre (fractions of the frame), walked outward; `jitter` moves pixels up to
// that many sectors either way.
struct RadialField {
  float centre_x = 0.5f, centre_y = 0.5f, jitter = 0.0f;
};
// Rings around a centre, each walked round from `start_angle` (plus a seeded per-ring
// rotation scaled by `jitter`).
struct CircularField {
  float centre_x = 0.5f, centre_y = 0.5f, start_angle = 0.0f, jitter = 0.0f;
};
// Half-parabolas fanning out from an apex behind the origin, walked away from it.
struct BlastField {
  float origin_x = 0.0f, origin_y = 0.0f;
};

// Arms of a logarithmic spiral (steps 0) or of a polygonal spiral of `steps` straight edges
// a turn around a centre (fractions of the frame), about 2 px apart at the farthest corner
// and merged towards the centre; tightness −2 to 2 sets the pitch (near 0: rings).
// Negative tightness walks every arm inward.
struct SpiralPathField {
  float centre_x = 0.5f, centre_y = 0.5f, tightness = 0.0f;
  uint32_t steps = 0;
};
// The steps of a curve smoothness (percent): 0 at 99.5 and above, else round(2^(s/16) × 8)
// held to 8..360.
uint32_t spiral_curve_steps(float curve_smoothness);

GeneratedPaths generate(const LinearField& f, uint32_t width, uint32_t height);
GeneratedPaths generate(const WaveField& f, uint32_t width, uint32_t height);
GeneratedPaths generate(const ZigzagField& f, uint32_t width, uint32_t height);
GeneratedPaths generate(const CurveField& f, uint32_t width, uint32_t height);
GeneratedPaths generate(const SweepField& f, uint32_t width, uint32_t height);
GeneratedPaths generate(const RainField& f, uint32_t width, uint32_t height);
GeneratedPaths generate(const RadialField& f, uint32_t width, uint32_t height);
GeneratedPaths generate(const CircularField& f, uint32_t width, uint32_t height);
GeneratedPaths generate(const BlastField& f, uint32_t width, uint32_t height);
GeneratedPaths generate(const SpiralPathField& f, uint32_t width, uint32_t height);

}  // namespace quorvane::effects
