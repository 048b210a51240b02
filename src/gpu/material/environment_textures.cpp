/*
 * Converts float RGBA images to half-float textures with mip levels and binds them for shaders as
 * a specular texture, an irradiance texture and a sampler. Images pass through
 * encode_scene3d_environment, which validates them and converts each channel with float_to_half.
 * The shared bindings hold the sampler, a layout each for fragment and compute use, and a black
 * texture pair that bind_environment falls back on when no environment is given.
 */
#include "gpu/material/environment_textures.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/material/sampled_textures.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kStem = "scene3d.environment";
constexpr std::string_view kLightingWgsl =
#include "gpu/material/environment_lighting.wgsl.inc"
    ;

}  // namespace

std::string_view environment_lighting_wgsl() { return kLightingWgsl; }

// Works on the bit pattern, with the sign set aside and the magnitude compared as an integer,
// which orders floats correctly. For example 1.0 is 0x3F800000; less 0x38000000 and shifted by 13
// it gives 0x3C00.
uint16_t float_to_half(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const uint16_t sign = uint16_t((bits >> 16) & 0x8000u);
  const uint32_t magnitude = bits & 0x7FFFFFFFu;
  // The fixed bit 0x200 keeps the mantissa nonzero. Without it a NaN whose payload lies in the 13
  // dropped bits would turn into infinity.
  if (magnitude > 0x7F800000u) return uint16_t(sign | 0x7E00u | ((magnitude >> 13) & 0x3FFu));  // NaN
  // The bound is 65520, halfway between 65504 and 65536; the tie goes to even, which is infinity.
  if (magnitude >= 0x477FF000u) return uint16_t(sign | 0x7C00u);  // rounds past 65504: infinity
  if (magnitude < 0x38800000u) {
    // Below the smallest normal half: a subnormal (or zero), rounded to nearest even.
    if (magnitude < 0x33000000u) return sign;  // under half the smallest subnormal
    const uint32_t exponent = magnitude >> 23;
    const uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
    // The exponent is 102 to 112 here, so the shift stays between 14 and 24 and is defined for 32
    // bits.
    const uint32_t shift = 126u - exponent;  // the value in units of 2^-24
    const uint32_t kept = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1u);
    const uint32_t halfway = 1u << (shift - 1u);
    uint32_t h = kept;
    // 1.5 units of 2^-24 leave kept = 1 and rest equal to halfway; kept is odd, so the result is
    // 2. A carry up to 0x400 is the smallest normal half, which is correct.
    if (rest > halfway || (rest == halfway && (kept & 1u))) ++h;
    return uint16_t(sign | h);
  }
  // Normal: rebias the exponent, round the 13 dropped mantissa bits to nearest even (a carry
  // may step into the next exponent, which is still right).
  uint32_t h = ((magnitude - 0x38000000u) >> 13);
  const uint32_t rest = magnitude & 0x1FFFu;
  // The largest magnitude that gets here, 0x477FEFFF, gives 0x7BFF (65504) and a rest below
  // halfway, so rounding cannot reach infinity.
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  return uint16_t(sign | h);
}

// Levels run from the largest down. Each is checked only against its own texel count, so the
// caller must supply sizes that follow the mip chain.
std::expected<TextureAndView, std::string> encode_scene3d_environment(
    const GpuContext& context, std::string_view name, std::span<const EnvironmentImage> levels) {
  if (levels.empty()) return std::unexpected(std::string("environment texture has no mip levels"));
  for (const EnvironmentImage& level : levels) {
    if (level.width == 0 || level.height == 0 ||
        level.texels.size() != size_t(level.width) * level.height) {
      return std::unexpected("environment texture level of " + std::to_string(level.texels.size()) +
                             " texels for " + std::to_string(level.width) + "x" +
                             std::to_string(level.height));
    }
  }
  const uint32_t max_side = context.limits().maxTextureDimension2D;
  // Checking the first level is enough, as the later ones of a mip chain are no larger.
  if (levels.front().width > max_side || levels.front().height > max_side) {
    return std::unexpected("environment texture " + std::to_string(levels.front().width) + "x" +
                           std::to_string(levels.front().height) + " exceeds the device's " +
                           std::to_string(max_side));
  }
  auto out = make_mipped_texture(context, levels.front().width, levels.front().height,
                                 uint32_t(levels.size()), TextureFormat::RGBA16Float, gpu_label(kStem, name));
  if (!out) return out;
  std::vector<uint16_t> halves;
  for (uint32_t i = 0; i < levels.size(); ++i) {
    const EnvironmentImage& level = levels[i];
    // The scratch vector is reused across levels and holds four halves a texel, which is the 8
    // bytes passed to the write.
    halves.resize(level.texels.size() * 4);
    for (size_t t = 0; t < level.texels.size(); ++t) {
      for (int c = 0; c < 4; ++c) halves[4 * t + c] = float_to_half(level.texels[t][c]);
    }
    write_texture_level(context, out->texture.get(), i, halves.data(), level.width, level.height, 8);
  }
  return out;
}

// Both textures are made before either is stored, so a failure returns no partly filled set.
std::expected<std::shared_ptr<const EnvironmentTextures>, std::string> upload_environment_textures(
    const GpuContext& context, std::span<const EnvironmentImage> specular,
    const EnvironmentImage& irradiance) {
  auto out = std::make_shared<EnvironmentTextures>();
  auto levels = encode_scene3d_environment(context, "specular", specular);
  if (!levels) return std::unexpected(std::move(levels.error()));
  auto irr = encode_scene3d_environment(context, "irradiance", std::span(&irradiance, 1));
  if (!irr) return std::unexpected(std::move(irr.error()));
  out->specular = std::move(*levels);
  out->irradiance = std::move(*irr);
  // An empty `specular` was already refused above, so the subtraction cannot wrap. Five levels
  // give 4.0.
  out->highestLevel = float(specular.size() - 1);
  return std::shared_ptr<const EnvironmentTextures>(std::move(out));
}

namespace {

std::expected<EnvironmentBindings, std::string> build_bindings(const GpuContext& context) {
  EnvironmentBindings out;
  // The descriptor holds only a view of this string, so it has to outlive the creation call.
  const std::string label = gpu_label(kStem, "sampler");
  WGPUSamplerDescriptor desc{};
  desc.label = to_view(label);
  // Only U wraps: a lookup across the left or right edge blends with the opposite column, while V
  // stops at the top and bottom rows.
  desc.addressModeU = AddressMode::Repeat;
  desc.addressModeV = desc.addressModeW = AddressMode::ClampToEdge;
  desc.magFilter = desc.minFilter = FilterMode::Linear;
  desc.mipmapFilter = MipmapFilterMode::Linear;
  desc.lodMinClamp = 0.0f;
  desc.lodMaxClamp = 32.0f;
  desc.compare = CompareFunction::Undefined;
  desc.maxAnisotropy = 1;
  const std::string error = watch_gpu_creation(context, [&] {
    out.sampler = SamplerHandle(api().DeviceCreateSampler(context.device.get(), &desc));
  });
  if (!error.empty()) return std::unexpected(label + ": " + error);
  // The order fixes the slots that bind_environment fills: specular 0, irradiance 1, sampler 2.
  // The two layouts differ only in the shader stage.
  constexpr RenderBinding kEntries[] = {RenderBinding::FloatTexture, RenderBinding::FloatTexture,
                                        RenderBinding::FilteringSampler};
  auto fragment = make_render_bind_group_layout(context, gpu_label(kStem, "bgl"), kEntries,
                                                ShaderStage::Fragment);
  if (!fragment) return std::unexpected(std::move(fragment.error()));
  auto compute = make_render_bind_group_layout(context, gpu_label(kStem, "compute.bgl"), kEntries,
                                               ShaderStage::Compute);
  if (!compute) return std::unexpected(std::move(compute.error()));
  out.fragment_layout = std::move(*fragment);
  out.compute_layout = std::move(*compute);
  // One black texel serves as both textures, so highestLevel is 0 for this pair.
  const EnvironmentImage black{1, 1, {{0.0f, 0.0f, 0.0f, 1.0f}}};
  auto none = upload_environment_textures(context, std::span(&black, 1), black);
  if (!none) return std::unexpected(std::move(none.error()));
  out.none = std::move(*none);
  return out;
}

}  // namespace

std::expected<const EnvironmentBindings*, std::string> shared_environment_bindings() {
  return built_on_shared_context<EnvironmentBindings>(build_bindings);
}

// A null `textures` binds the black pair, so shaders need no variant without an environment.
// `layout` must be compatible with the fragment or compute layout in `shared`.
BindGroupHandle bind_environment(const GpuContext& context, const EnvironmentBindings& shared,
                                 WGPUBindGroupLayout layout, const EnvironmentTextures* textures) {
  const EnvironmentTextures& t = textures != nullptr ? *textures : *shared.none;
  return make_render_bind_group(context, layout, gpu_label(kStem, "bg"),
                                {{0, nullptr, t.specular.view.get(), nullptr},
                                 {1, nullptr, t.irradiance.view.get(), nullptr},
                                 {2, nullptr, nullptr, shared.sampler.get()}});
}

}  // namespace quorvane::gpu
