// The modulated diffuse pass (modulated_diffuse.wgsl): one invocation per sheared scan line
// in 64-wide workgroups. Bindings: 0 the 96-byte block, 1 the input pixels, 2 the ladder
// (four floats a level: position 0..1, red, green, blue), 3 the output.
#pragma once

#include <cstdint>
#include <expected>
#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/dither/dither_pass.h"

namespace quorvane::gpu {

struct ModulatedDiffuseParams {
  uint32_t width = 0, height = 0, major_x = 1, forward = 1, serpentine = 1, n_lines = 0, ladder_count = 0,
           gamma_identity = 1;
  float contrast = 1.5f, attenuation = 1, wave_amplitude = 0, wave_cycles = 0, gamma = 1, slope = 0,
        line_off = 0, tap0 = 1, tap1 = 0, smoothing = 0;
  uint32_t contrast_aware = 0;
  float gate = 0, bg_r = 0, bg_g = 0, bg_b = 0;
  uint32_t rgb_levels = 1;
};
static_assert(sizeof(ModulatedDiffuseParams) == 96);

// The host record of a modulated diffuse run on the resident path, from which the block of a
// frame size is built.
struct ModulatedDiffuseSetup {
  std::vector<Vec4f> ladder;  // quantised luma 0..1, red, green, blue 0..255
  float contrast = 1.5f, attenuation = 1, wave_amplitude = 0, wave_cycles = 0, gamma = 1;
  float angle = 0;  // carry direction, degrees
  float tap0 = 1, tap1 = 0, smoothing = 0;
  float gate = 0;
  std::array<float, 3> background{0, 0, 0};
  uint32_t cell = 1;
  bool rgb_levels = true, gamma_identity = true, serpentine = true, contrast_aware = false;
};

// The block for a W x H frame: the carry runs along x when |cos a| >= |sin a| (slope
// sin a / cos a, forward when cos a >= 0), else along y (slope cos a / sin a, forward when
// sin a >= 0); E = ceil((major length - 1) |slope|) extra lines, `line_off` E for a positive
// slope, so the sheared lines cover every pixel exactly once.
ModulatedDiffuseParams modulated_diffuse_params(const ModulatedDiffuseSetup& setup, uint32_t width, uint32_t height);

// Records the pass into `encoder` (one invocation per line, ceil(max(n_lines, 1) / 64) groups).
LayerBuffer record_modulated_diffuse_pass(const PassPipeline& record, const GpuContext& context,
                                          wgpu::WGPUCommandEncoder encoder, const ModulatedDiffuseParams& params,
                                          const LayerBuffer& input, std::span<const Vec4f> ladder);

// The pass in an encoder of its own (`quorvane.gpu.modulated_diffuse.enc`), submitted.
LayerBuffer encode_modulated_diffuse_pass(const PassPipeline& record, const GpuContext& context,
                                          const ModulatedDiffuseParams& params, const LayerBuffer& input,
                                          std::span<const Vec4f> ladder);

// The table row of the program (group "modulated_diffuse").
void build_modulated_diffuse_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry);

// The pipeline of the shared registry, or its error text.
std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_modulated_diffuse_pipeline();

// The pass on CPU bytes on the shared context: input `quorvane.gpu.modulated_diffuse.in`,
// output copied into `quorvane.gpu.modulated_diffuse.staging` and read back as
// "modulated_diffuse.readback". A failed readback logs the fallback event and answers the
// readback error (the dither effect then runs its CPU march); a readback failure thrown
// inside becomes the error "GPU readback failed in gpu_modulated_diffuse: panic: <text>".
std::expected<std::vector<uint8_t>, std::string> gpu_modulated_diffuse(std::span<const uint8_t> pixels,
                                                                       const ModulatedDiffuseParams& params,
                                                                       std::span<const Vec4f> ladder);

}  // namespace quorvane::gpu
