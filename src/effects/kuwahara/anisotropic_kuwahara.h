// The "anisotropic_kuwahara" effect: an edge-preserving smoothing whose window is an ellipse
// aligned with the local structure of the image (from the Gaussian-smoothed structure
// tensor of the luminance), split into eight sectors whose means are blended by inverse
// variance, optionally followed by an oil-paint shading of bristle strands and impasto
// relief. The filter runs one to eight times, each pass on the previous pass's output.
//
// The smoothed tensor of a frame is kept in a process-wide cache of four entries keyed by
// the frame's content, its size and the smoothing sigma, so that changing only the window
// or shading settings of an unchanged frame skips the tensor stages.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "effects/kuwahara/anisotropic_kuwahara_parameters.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::effects {

// The resolved settings of one pass, also the GPU pass's 64-byte uniform block.
struct AnisotropicParams {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t radius_i = 2;
  uint32_t sector_count = 8;
  float kernel_radius = 2.0f;
  float sharpness = 8.0f;
  float eccentricity = 1.0f;
  float oil_strength = 0.0f;
  float stroke_scale = 6.0f;
  float bristle_contrast = 0.6f;
  float impasto_depth = 0.3f;
  float specular_intensity = 0.22f;
  float ambient_light = 0.9f;
  uint32_t pad[3] = {0, 0, 0};
};
static_assert(sizeof(AnisotropicParams) == 64);

struct KuwaharaResolved {
  AnisotropicParams pass;
  float tensor_sigma = 0.1f;
  uint32_t iterations = 1;
};

// Units first (percent of the shorter side), then the clamps.
KuwaharaResolved resolve_anisotropic_kuwahara(const AnisotropicKuwaharaParameters& p,
                                              uint32_t width, uint32_t height);

// The three smoothed structure tensor planes (gxx, gxy, gyy), width x height each.
struct StructureTensor {
  std::vector<float> gxx, gxy, gyy;
};

StructureTensor compute_structure_tensor(std::span<const uint8_t> frame, uint32_t width,
                                         uint32_t height, float sigma);

// Separable Gaussian smoothing of one plane in place, reaching `radius` pixels each side
// with clamp-to-edge sampling.
void blur_tensor_plane(std::vector<float>& plane, uint32_t width, uint32_t height,
                       uint32_t radius, float sigma);

// The 2 x radius + 1 normalised Gaussian weights of the tensor smoothing.
std::vector<float> tensor_blur_weights(uint32_t radius, float sigma);

// One whole pass on the CPU: the smoothed tensor from the cache or computed (and stored),
// then the sector pass.
std::vector<uint8_t> anisotropic_kuwahara_cpu_pass(std::span<const uint8_t> frame,
                                                  const KuwaharaResolved& r);

// One whole pass (tensor, smoothing, sectors) over a layer buffer of the resolved size; the
// error of the programs, or of a frame too large to bind.
std::expected<gpu::LayerBuffer, std::string> anisotropic_kuwahara_encode(
    const gpu::GpuContext& ctx, const gpu::LayerBuffer& input, const KuwaharaResolved& r);

// One whole pass (tensor, smoothing, sectors) on the GPU; none without a GPU context or its
// programs, or for a frame too large to bind.
std::optional<std::vector<uint8_t>> anisotropic_kuwahara_gpu_pass(std::span<const uint8_t> frame,
                                                                  const KuwaharaResolved& r);

// One filter pass over `frame` with its smoothed tensor.
std::vector<uint8_t> anisotropic_kuwahara_pass(std::span<const uint8_t> frame,
                                               const StructureTensor& tensor,
                                               const AnisotropicParams& params);

// The cache key of a frame's tensor.
struct TensorCacheKey {
  uint64_t hash = 0;
  uint32_t sigma_centi = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const TensorCacheKey&) const = default;
};
TensorCacheKey tensor_cache_key(std::span<const uint8_t> frame, uint32_t width, uint32_t height,
                                float sigma);
// Whether the process-wide cache holds the key now (does not touch the order of use).
bool structure_tensor_cached(const TensorCacheKey& key);
inline constexpr size_t kStructureTensorCacheEntries = 4;

std::expected<std::vector<uint8_t>, std::string> apply_anisotropic_kuwahara(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const AnisotropicKuwaharaParameters& params);

}  // namespace quorvane::effects
