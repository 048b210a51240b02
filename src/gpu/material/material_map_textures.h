// Material maps of a mesh as textures: base colour and emissive in an sRGB format (the
// sampler decodes them to linear light), the normal and ORM maps in a linear one, every mip
// level uploaded, all read through one repeating trilinear sampler that filters
// anisotropically (up to 8 taps) where the device allows it. A slot without a map takes a
// 1 x 1 neutral texture: white base colour and emissive (the mesh's own values stay in
// charge), the flat normal (128, 128, 255), white ORM.
//
// The maps of one mesh are one bind group: 0 base colour, 1 normal, 2 ORM, 3 emissive,
// 4 the sampler; material_maps.wgsl samples them.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "gpu/context/gpu_context.h"
#include "gpu/mesh/material_data.h"
#include "gpu/render/render_target.h"

namespace quorvane::gpu {

// The WGSL module that samples a mesh's maps; its header says what the including program
// declares.
std::string_view material_maps_wgsl();

// A texture `quorvane.gpu.mesh.material.<channel>` of the map's levels (level 0 first, each
// half the one before, a side of 1 staying 1), sRGB when `colour`, with a view of all levels.
// Fails on texels that do not match the sizes or on the device's message.
std::expected<TextureAndView, std::string> upload_material_map_texture(const GpuContext& context,
                                                                       const MaterialMapTexels& map,
                                                                       bool colour,
                                                                       std::string_view channel);

// The four uploaded maps of a mesh (base colour, normal, ORM, emissive); an empty slot takes
// the neutral texture.
struct MaterialMapTextures {
  std::array<TextureAndView, 4> maps;
  std::array<bool, 4> present{};
};

// Uploads the maps that are there (null: none in that slot).
std::expected<std::shared_ptr<const MaterialMapTextures>, std::string> upload_material_map_textures(
    const GpuContext& context, const std::array<const MaterialMapTexels*, 4>& maps);

// The shared objects of material maps on the shared context: the sampler
// `quorvane.gpu.mesh.material.sampler`, the layouts for the fragment stage
// (`quorvane.gpu.mesh.material-maps.bgl`) and for compute programs, the neutral textures
// and the neutral group `quorvane.gpu.mesh.material-maps.bg` on the fragment layout.
struct MaterialMapBindings {
  SamplerHandle sampler;
  uint16_t max_anisotropy = 1;
  BindGroupLayoutHandle fragment_layout;
  BindGroupLayoutHandle compute_layout;
  TextureAndView base_emissive_fallback;
  TextureAndView normal_fallback;
  TextureAndView orm_fallback;
  BindGroupHandle neutral;
};
std::expected<const MaterialMapBindings*, std::string> shared_material_map_bindings();

// The group `quorvane.gpu.mesh.material-maps.bg` on `layout` over the maps, neutral where a
// slot is empty (all neutral for none).
BindGroupHandle bind_material_maps(const GpuContext& context, const MaterialMapBindings& shared,
                                   wgpu::WGPUBindGroupLayout layout, const MaterialMapTextures* maps);

}  // namespace quorvane::gpu
