// Blurs on the GPU of scalar f32 fields (masks, density and structure fields, mattes) and
// of packed RGBA8 frames. All are 1-D convolutions whose weights the caller computes and
// normalises: 2r + 1 values, weight k + r belonging to offset k = -r..r. Fields are f32 in
// row-major order; every output is max(count * 4, 4) bytes. The CPU twins below compute
// exactly what the programs do, for callers without a GPU and for the tests.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "gpu/handle.h"
#include "gpu/layer/layer_buffer.h"
#include "gpu/layer/pass_support.h"

namespace quorvane::gpu {

using ScalarBlurPipelines = PassPipeline;
using RgbaBlurPipelines = PassPipeline;

struct ScalarBlurParams {
  uint32_t width = 0, height = 0, radius = 0, axis = 0;  // axis 0 horizontal, 1 vertical
};
struct ScalarDirParams {
  uint32_t width = 0, height = 0, radius = 0, _pad0 = 0;
  float dx = 0, dy = 0, _pad1 = 0, _pad2 = 0;
};
struct RgbaBlurParams {
  uint32_t width = 0, height = 0, radius = 0, axis = 0;
};
static_assert(sizeof(ScalarBlurParams) == 16 && sizeof(ScalarDirParams) == 32 &&
              sizeof(RgbaBlurParams) == 16);

// `stem` "scalar_blur" with entry "main", or "scalar_dir" with entry "directional": the one
// scalar program compiled under either name.
std::expected<PassPipeline, std::string> build_scalar_blur_pipelines(const GpuContext& context,
                                                                     std::string_view stem,
                                                                     std::string_view entry);
std::expected<PassPipeline, std::string> build_rgba_blur_pipelines(const GpuContext& context);

// A field on the GPU (`quorvane.gpu.scalar_blur.field`); an empty field gives the 4-byte
// `quorvane.gpu.scalar_blur.field.empty`.
LayerBuffer upload_scalar_field(const GpuContext& context, std::span<const float> field);

// One axis of a CPU field blurred on the GPU and read back through the staging pool. A failed
// (or short) readback is logged ("GPU scalar readback fallback used"), reported to the
// diagnostics and gives a copy of the unblurred input; while the thread renders for an export
// (thread_frame_use) it gives the readback error instead, after the same log and report.
std::expected<std::vector<float>, std::string> run_scalar_blur(
    const GpuContext& context, const PassPipeline& record, uint32_t width, uint32_t height,
    uint32_t radius, uint32_t axis, std::span<const float> field, std::span<const float> weights);

// One pass recorded into the caller's encoder (`quorvane.gpu.scalar_blur.resident.*`).
LayerBuffer encode_scalar_blur_resident_pass(const PassPipeline& record, const GpuContext& context,
                                             wgpu::WGPUCommandEncoder encoder,
                                             const ScalarBlurParams& params,
                                             const LayerBuffer& input,
                                             std::span<const float> weights);

// Horizontal then vertical in one encoder, submitted; returns the second output.
LayerBuffer encode_scalar_blur_separable(const GpuContext& context, const PassPipeline& record,
                                         uint32_t width, uint32_t height, const LayerBuffer& input,
                                         uint32_t radius_x, std::span<const float> weights_x,
                                         uint32_t radius_y, std::span<const float> weights_y);

// A Gaussian of standard deviation `sigma` along the angle (radians), bilinear taps; sigma
// <= 0.5 copies the field. Radius ceil(3 sigma) clamped to 1..300. Submitted.
LayerBuffer encode_scalar_dir_resident_pass(const GpuContext& context, const PassPipeline& record,
                                            const LayerBuffer& input, uint32_t width,
                                            uint32_t height, float angle, float sigma);
// The directional weights: 2r + 1 values of exp(-k^2 / (2 sigma^2)) divided by their sum
// (or by 0.000001 when the sum is not above it); r = ceil(3 sigma) clamped to 1..300.
std::vector<float> directional_gaussian_weights(float sigma);

// One axis of an RGBA8 frame, alpha kept; own encoder, submitted.
LayerBuffer encode_rgba_blur_pass(const PassPipeline& record, const GpuContext& context,
                                  const RgbaBlurParams& params, const LayerBuffer& input,
                                  std::span<const float> weights);

// Horizontal then vertical with the same 2r + 1 weights (two submissions); the input itself
// when r is 0.
LayerBuffer encode_rgba_blur_separable(const PassPipeline& record, const GpuContext& context,
                                       uint32_t width, uint32_t height, const LayerBuffer& input,
                                       uint32_t radius, std::span<const float> weights);

// The CPU twins of `main` and of `rgba_blur` (one axis each, the same arithmetic order).
std::vector<float> scalar_blur_cpu(std::span<const float> field, uint32_t width, uint32_t height,
                                   uint32_t radius, uint32_t axis, std::span<const float> weights);
Bytes rgba_blur_cpu(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                    uint32_t radius, uint32_t axis, std::span<const float> weights);

// The Gaussian the callers pass: sigma over r = ceil(3 sigma) clamped to 1..200, weights
// exp(-k^2 / (2 sigma^2)) divided by their sum when it is positive.
std::vector<float> gaussian_blur_weights(float sigma);
// The box of radius n: 2n + 1 weights of 1 / (2n + 1).
std::vector<float> box_blur_weights(uint32_t n);
// The same box for clamp-to-edge blurs of lines of at most `extent` pixels: radius n up to
// max(extent, 1); past that, radius max(extent, 1) with the weights of the taps beyond it
// summed into the outermost ones (they all read the edge pixel), so a huge n costs no more
// than the frame.
std::vector<float> box_blur_weights_within(uint32_t n, uint32_t extent);

}  // namespace quorvane::gpu
