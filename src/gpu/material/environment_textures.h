// The textures of a 3D scene's image-based lighting: the prefiltered specular mip chain and the
// irradiance map, equirectangular, in half floats (rgba16float), with the sampler that reads
// them (repeat across u, clamped at the poles, linear within and between levels) and the
// bind group layout and group of the mesh programs (binding 0 specular, 1 irradiance,
// 2 sampler).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "gpu/context/gpu_context.h"
#include "gpu/mesh/environment_presets.h"
#include "gpu/render/render_target.h"

namespace quorvane::gpu {

// The WGSL module of environment lighting (environment_lighting.wgsl): the sampled lookups and
// the built-in studio, for the mesh programs to include; the header of the module says what
// the including program declares and provides.
std::string_view environment_lighting_wgsl();

// IEEE 754 half precision of a float: rounded to nearest even, magnitudes beyond the half
// range become infinity, NaN stays NaN.
uint16_t float_to_half(float value);

// A texture `quorvane.gpu.scene3d.environment.<name>` of rgba16float holding the levels (the
// first the largest, each one mip level; sizes are the caller's) with a view of all levels.
// Fails with "environment texture has no mip levels" for none, or with the device's message.
std::expected<TextureAndView, std::string> encode_scene3d_environment(
    const GpuContext& context, std::string_view name, std::span<const EnvironmentImage> levels);

// An environment on the GPU: the specular chain, the irradiance map and the highest specular
// level (level count - 1).
struct EnvironmentTextures {
  TextureAndView specular;
  TextureAndView irradiance;
  float highestLevel = 0.0f;
};

std::expected<std::shared_ptr<const EnvironmentTextures>, std::string> upload_environment_textures(
    const GpuContext& context, std::span<const EnvironmentImage> specular,
    const EnvironmentImage& irradiance);

// The shared objects every environment binding uses, made once on the shared context:
// `quorvane.gpu.scene3d.environment.sampler`, the layouts of the environment group for the
// fragment stage (`quorvane.gpu.scene3d.environment.bgl`) and for compute programs, and
// 1 x 1 black stand-ins for a program drawn without a sampled environment.
struct EnvironmentBindings {
  SamplerHandle sampler;
  BindGroupLayoutHandle fragment_layout;
  BindGroupLayoutHandle compute_layout;
  std::shared_ptr<const EnvironmentTextures> none;
};
std::expected<const EnvironmentBindings*, std::string> shared_environment_bindings();

// The group `quorvane.gpu.scene3d.environment.bg` on `layout` (one of the two above) over the
// textures, or over the black stand-ins for none.
BindGroupHandle bind_environment(const GpuContext& context, const EnvironmentBindings& shared,
                                 wgpu::WGPUBindGroupLayout layout,
                                 const EnvironmentTextures* textures);

}  // namespace quorvane::gpu
