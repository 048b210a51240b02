/*
 * Turns CPU texel maps into mip-mapped textures and binds four of them with one sampler as a
 * group. An upload checks the sizes, creates the texture through `make_mipped_texture` and fills
 * it level by level. `build_bindings` makes the sampler, both layouts, the 1 x 1 fallbacks and a
 * neutral group, and the result is shared by later calls. `bind_material_maps` then picks, slot by
 * slot, the uploaded view or a fallback. Array index and binding number are the same thing here,
 * so the channel order must stay equal in both.
 */
#include "gpu/material/material_map_textures.h"

#include <algorithm>

#include "gpu/layer/pass_support.h"
#include "gpu/material/sampled_textures.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kStem = "mesh";
constexpr std::string_view kMapsWgsl =
#include "gpu/material/material_maps.wgsl.inc"
    ;
// Indexed by slot, in step with the `maps` array; each name ends up in the label of its texture.
constexpr std::array<std::string_view, 4> kChannels{"base-color", "normal", "orm", "emissive"};

}  // namespace

std::string_view material_maps_wgsl() { return kMapsWgsl; }

std::expected<TextureAndView, std::string> upload_material_map_texture(const GpuContext& context,
                                                                       const MaterialMapTexels& map,
                                                                       bool colour,
                                                                       std::string_view channel) {
  // The copy loop below steps through `texels` by the sizes alone, so a count that does not match
  // must stop here. A 4x2 map in 3 levels, for example, makes the loop read 8 + 2 + 1 = 11 texels.
  if (map.width == 0 || map.height == 0 || map.levels == 0 ||
      map.texels.size() != material_map_texel_count(map.width, map.height, map.levels)) {
    return std::unexpected("material map of " + std::to_string(map.texels.size()) + " texels for " +
                           std::to_string(map.width) + "x" + std::to_string(map.height) + " in " +
                           std::to_string(map.levels) + " levels");
  }
  // Checked before creation so that the caller gets both sizes in the message; a side equal to the
  // limit passes.
  const uint32_t max_side = context.limits().maxTextureDimension2D;
  if (map.width > max_side || map.height > max_side) {
    return std::unexpected("material map " + std::to_string(map.width) + "x" + std::to_string(map.height) +
                           " exceeds the device's " + std::to_string(max_side));
  }
  const std::string label = std::string("quorvane.gpu.mesh.material.") + std::string(channel);
  auto out = make_mipped_texture(context, map.width, map.height, map.levels,
                                 colour ? TextureFormat::RGBA8UnormSrgb : TextureFormat::RGBA8Unorm, label);
  if (!out) return out;
  // Counted in texels, not bytes: `texels` holds one 32-bit word per texel, and the 4 passed below
  // is the size of that word.
  size_t offset = 0;
  uint32_t w = map.width, h = map.height;
  for (uint32_t level = 0; level < map.levels; ++level) {
    const size_t count = size_t(w) * h;
    write_texture_level(context, out->texture.get(), level, map.texels.data() + offset, w, h, 4);
    // Advances by the size of the level just written, so it has to come before the halving. Sides
    // round down and stop at 1: 5x2 is followed by 2x1 and then 1x1.
    offset += count;
    w = std::max(w / 2, 1u);
    h = std::max(h / 2, 1u);
  }
  return out;
}

// Slots 0 and 3 hold colour and take the sRGB format. The first failure ends the whole upload, and
// the textures made so far are released with `out`.
std::expected<std::shared_ptr<const MaterialMapTextures>, std::string> upload_material_map_textures(
    const GpuContext& context, const std::array<const MaterialMapTexels*, 4>& maps) {
  auto out = std::make_shared<MaterialMapTextures>();
  for (size_t k = 0; k < 4; ++k) {
    if (maps[k] == nullptr) continue;
    auto uploaded = upload_material_map_texture(context, *maps[k], k == 0 || k == 3, kChannels[k]);
    if (!uploaded) return std::unexpected(std::move(uploaded.error()));
    out->maps[k] = std::move(*uploaded);
    out->present[k] = true;
  }
  return std::shared_ptr<const MaterialMapTextures>(std::move(out));
}

namespace {

// Builds everything in dependency order and returns at the first error; what was already created
// is released with `out`.
std::expected<MaterialMapBindings, std::string> build_bindings(const GpuContext& context) {
  MaterialMapBindings out;
  const std::string label = gpu_label(kStem, "material.sampler");
  // WebGPU accepts an anisotropy above 1 only when the mag, min and mipmap filters are all linear,
  // as they are set below.
  out.max_anisotropy = context.supports_anisotropic_filtering ? 8 : 1;
  WGPUSamplerDescriptor desc{};
  desc.label = to_view(label);
  desc.addressModeU = desc.addressModeV = desc.addressModeW = AddressMode::Repeat;
  desc.magFilter = desc.minFilter = FilterMode::Linear;
  desc.mipmapFilter = MipmapFilterMode::Linear;
  desc.lodMinClamp = 0.0f;
  // Lies above any real level count (a side of 16384 has 15 levels), so the clamp never cuts a mip
  // chain short.
  desc.lodMaxClamp = 32.0f;
  desc.compare = CompareFunction::Undefined;
  desc.maxAnisotropy = out.max_anisotropy;
  const std::string error = watch_gpu_creation(context, [&] {
    out.sampler = SamplerHandle(api().DeviceCreateSampler(context.device.get(), &desc));
  });
  if (!error.empty()) return std::unexpected(label + ": " + error);
  // Listed in the order of bindings 0 to 4 that `bind_material_maps` fills; both layouts share the
  // list, so one set of resources fits either stage.
  constexpr RenderBinding kEntries[] = {RenderBinding::FloatTexture, RenderBinding::FloatTexture,
                                        RenderBinding::FloatTexture, RenderBinding::FloatTexture,
                                        RenderBinding::FilteringSampler};
  auto fragment = make_render_bind_group_layout(context, gpu_label(kStem, "material-maps.bgl"), kEntries,
                                                ShaderStage::Fragment);
  if (!fragment) return std::unexpected(std::move(fragment.error()));
  auto compute = make_render_bind_group_layout(context, gpu_label(kStem, "material-maps.compute.bgl"),
                                               kEntries, ShaderStage::Compute);
  if (!compute) return std::unexpected(std::move(compute.error()));
  out.fragment_layout = std::move(*fragment);
  out.compute_layout = std::move(*compute);
  // One white texture serves both base colour and emissive. The slots point into the local `out`,
  // which is safe to use because they are last written before `out` is returned.
  struct Fallback {
    TextureAndView* slot;
    std::array<uint8_t, 4> texel;
    bool colour;
    std::string_view name;
  } fallbacks[] = {{&out.base_emissive_fallback, {255, 255, 255, 255}, true, "base-emissive.fallback"},
                   {&out.normal_fallback, {128, 128, 255, 255}, false, "normal.fallback"},
                   {&out.orm_fallback, {255, 255, 255, 255}, false, "orm.fallback"}};
  for (const Fallback& f : fallbacks) {
    // Packs red into the lowest byte, which on a little-endian machine gives the R, G, B, A byte
    // order of the format: the flat normal becomes 0xFFFF8080.
    const MaterialMapTexels texel{1, 1, 1, {uint32_t(f.texel[0]) | uint32_t(f.texel[1]) << 8 |
                                            uint32_t(f.texel[2]) << 16 | uint32_t(f.texel[3]) << 24}};
    auto made = upload_material_map_texture(context, texel, f.colour, f.name);
    if (!made) return std::unexpected(std::move(made.error()));
    *f.slot = std::move(*made);
  }
  // Comes last because it reads the sampler, the fragment layout and all the fallbacks from `out`;
  // null maps select the fallback in every slot.
  out.neutral = bind_material_maps(context, out, out.fragment_layout.get(), nullptr);
  return out;
}

}  // namespace

std::expected<const MaterialMapBindings*, std::string> shared_material_map_bindings() {
  return built_on_shared_context<MaterialMapBindings>(build_bindings);
}

BindGroupHandle bind_material_maps(const GpuContext& context, const MaterialMapBindings& shared,
                                   WGPUBindGroupLayout layout, const MaterialMapTextures* maps) {
  // The `present` flag decides, not the view, and a null `maps` is tested first so that it is
  // never dereferenced.
  const auto view = [&](size_t k, const TextureAndView& fallback) {
    return maps != nullptr && maps->present[k] ? maps->maps[k].view.get() : fallback.view.get();
  };
  return make_render_bind_group(context, layout, gpu_label(kStem, "material-maps.bg"),
                                {{0, nullptr, view(0, shared.base_emissive_fallback), nullptr},
                                 {1, nullptr, view(1, shared.normal_fallback), nullptr},
                                 {2, nullptr, view(2, shared.orm_fallback), nullptr},
                                 {3, nullptr, view(3, shared.base_emissive_fallback), nullptr},
                                 {4, nullptr, nullptr, shared.sampler.get()}});
}

}  // namespace quorvane::gpu
