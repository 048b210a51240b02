// Vector fields that bend the pixel sort's paths, the RK4 step that follows them and the
// walker that turns the steps into the 8-connected pixels a streamline crosses.
//
// Points are in pixel units: pixel (i, j) covers [i, i + 1) × [j, j + 1). Positions given
// as fractions are multiplied by the frame width (x) or height (y); lengths given as
// fractions of the larger side by max(width, height).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "effects/pixel_sort/path_generators.h"

namespace quorvane::effects {

struct FieldVector {
  float x = 0.0f;
  float y = 0.0f;
};

// Fractal sum of seeded Perlin octaves (source i seeded with seed + i), frequency 1,
// lacunarity 2π/3, persistence 0.5, divided by the sum of persistence^1 … persistence^n.
class OctaveNoise {
 public:
  OctaveNoise(uint32_t seed, uint32_t octaves);
  double sum(double u, double v) const;

 private:
  std::vector<PerlinNoise> sources_;
  double scale_ = 1.0;
};

enum class DipoleSign : uint8_t { Opposite = 0, Same = 1, BothAttract = 2 };

struct DipoleField {
  float ax = 0.3f, ay = 0.5f, bx = 0.7f, by = 0.5f;
  DipoleSign sign = DipoleSign::Opposite;
};
// Level curves of the octave noise (its gradient turned 90° counter-clockwise).
struct PerlinContourField {
  std::shared_ptr<const OctaveNoise> noise;
  float feature_size = 1.0f;
};
// A Kármán vortex street along `angle`: spacing, radius and offset are fractions of the
// larger side.
struct KarmanField {
  float angle = 0.0f, spacing = 0.15f, radius = 0.05f, strength = 1.0f, offset = 0.0f;
};
// Potential flow along `angle` round a circular obstacle (radius a fraction of the larger
// side); zero inside it.
struct FlowObstacleField {
  float angle = 0.0f, centre_x = 0.5f, centre_y = 0.5f, radius = 0.15f;
};
// Circles round a centre turned outward (tightness > 0) or inward (< 0), held to −2..2.
struct SpiralField {
  float centre_x = 0.5f, centre_y = 0.5f, tightness = 0.0f;
};
struct Vortex {
  float x = 0.0f, y = 0.0f, strength = 0.0f;
};
struct VortexField {
  std::vector<Vortex> vortices;
};
// The unit direction at the octave noise's angle (noise × 2π).
struct PerlinField {
  std::shared_ptr<const OctaveNoise> noise;
  float feature_size = 1.0f;
};
// Vectors stored at the integer points, bilinearly interpolated, nearest edge outside.
struct GridField {
  std::vector<FieldVector> vectors;
  uint32_t width = 0, height = 0;
};
// The unit luminance gradient (or, isophote, the lines of equal brightness).
struct ImageDerivedField {
  std::vector<FieldVector> gradients;
  uint32_t width = 0, height = 0;
  bool isophote = false;
};
struct VectorField;
// The wrapped field's direction snapped to the nearest of `directions` equally spaced
// angles (below 3 counts as 2); a vector shorter than 0.001 passes unchanged.
struct SnappedField {
  uint32_t directions = 0;
  std::shared_ptr<const VectorField> inner;
};
// Any field behind a sampling operation (safe to call from several threads).
struct CustomField {
  std::function<FieldVector(float x, float y, uint32_t width, uint32_t height)> sample;
};

struct VectorField {
  std::variant<DipoleField, PerlinContourField, KarmanField, FlowObstacleField, SpiralField, VortexField,
               PerlinField, GridField, ImageDerivedField, SnappedField, CustomField>
      kind;
};

FieldVector sample(const DipoleField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const PerlinContourField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const KarmanField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const FlowObstacleField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const SpiralField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const VortexField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const PerlinField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const GridField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const ImageDerivedField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const SnappedField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const CustomField& f, float x, float y, uint32_t width, uint32_t height);
FieldVector sample(const VectorField& f, float x, float y, uint32_t width, uint32_t height);

// A field wrapped in the snapped kind.
VectorField snapped(VectorField inner, uint32_t directions);

struct StreamlinePixel {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const StreamlinePixel&) const = default;
};

// The walker contract of the streamline tracer: `reset` starts a walk at the centre of a
// seed pixel (sign +1 along the field, −1 against it) and answers whether the field there
// is usable; `next` answers the following pixel, each an 8-neighbour of the previous one.
class StreamlineWalker {
 public:
  virtual ~StreamlineWalker() = default;
  virtual bool reset(uint32_t x, uint32_t y, float sign) = 0;
  virtual std::optional<StreamlinePixel> next() = 0;
};

// The walker of a field: half-pixel RK4 steps, a budget of 4 × (width + height) steps,
// Bresenham pixels between steps; the walk ends at stagnation, at the first pixel outside
// the frame, or when the budget is spent. The field must outlive the walker.
std::unique_ptr<StreamlineWalker> make_field_walker(const VectorField& field, uint32_t width, uint32_t height);
std::unique_ptr<StreamlineWalker> make_field_walker(VectorField&& field, uint32_t width, uint32_t height) = delete;

// One RK4 step of signed length h; nothing when the first slope's squared length is below
// 1e-6.
std::optional<FieldVector> rk4_step(const VectorField& field, float x, float y, float h, uint32_t width,
                                    uint32_t height);

// The per-pixel gradient of the frame's luminance (0.2126 R + 0.7152 G + 0.0722 B, bytes
// 0..255, red in the lowest byte) blurred by a separable Gaussian of `sigma` when sigma > 0;
// central differences with clamped neighbours.
std::vector<FieldVector> compute_image_gradient(std::span<const uint32_t> pixels, uint32_t width, uint32_t height,
                                                float sigma);
std::vector<float> build_gaussian_kernel(uint64_t radius, float sigma);

}  // namespace quorvane::effects
