#include "gpu/mesh/mesh_render_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/material/environment_textures.h"
#include "gpu/material/material_map_textures.h"
#include "gpu/mesh/material_data.h"
#include "gpu/pipeline_registry.h"
#include "gpu/render/render_target.h"
#include "gpu/timing/gpu_pass_timing.h"
#include "logging/log.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {
constexpr std::string_view kRenderWgsl =
#include "gpu/mesh/mesh_render.wgsl.inc"
    ;
constexpr std::string_view kOutputWgsl =
#include "gpu/mesh/mesh_output.wgsl.inc"
    ;
constexpr std::string_view kColorWgsl =
#include "gpu/mesh/scene_color.wgsl.inc"
    ;
constexpr std::string_view kMaterialWgsl =
#include "gpu/mesh/material_library.wgsl.inc"
    ;
constexpr std::string_view kEnvironmentWgsl =
#include "gpu/material/environment_lighting.wgsl.inc"
    ;
constexpr std::string_view kStem = "mesh";

// The output pass's block.
struct OutputParams {
  uint32_t tonemap = 0;
  float exposure = 1.0f;
  uint32_t output_mode = 0;
  uint32_t padding = 0;
};
static_assert(sizeof(OutputParams) == 16);

// The pipelines of the raster: the variants, the depth of items drawn before they are shaded
// at that depth, and the shadow casters' depth along the light.
enum class Kind { Background, Opaque, OpaqueReplace, Masked, Alpha, Transmissive, Depth, Shadow };

// The programs of the raster: layouts, the two shader modules (with and without the preset
// catalogue) and the output pipeline, built once; render pipelines on first use.
class MeshRenderPrograms {
public:
  static std::expected<MeshRenderPrograms*, std::string> shared(const GpuContext& context) {
    static std::mutex mutex;
    static std::unique_ptr<MeshRenderPrograms> built;
    static std::string error;
    std::lock_guard lock(mutex);
    if (!built && error.empty()) {
      auto made = std::make_unique<MeshRenderPrograms>();
      if (auto ok = made->build(context); !ok) {
        error = ok.error();
      } else {
        built = std::move(made);
      }
    }
    if (!error.empty()) return std::unexpected(error);
    return built.get();
  }

  wgpu::WGPUBindGroupLayout layout() const { return layout_.get(); }
  wgpu::WGPUBindGroupLayout output_layout() const { return output_layout_.get(); }
  wgpu::WGPUComputePipeline output() const { return output_.get(); }
  const EnvironmentBindings& environment() const { return *environment_; }
  const MaterialMapBindings& maps() const { return *maps_; }

  // The render pipeline of `kind` for `samples` per pixel and the program with (custom
  // false) or without the preset catalogue.
  std::expected<wgpu::WGPURenderPipeline, std::string> pipeline(const GpuContext& context, Kind kind,
                                                                uint32_t samples, bool custom) {
    // Only the lit entries differ between the two programs; the depth of a later equal-depth
    // draw comes from the same program as that draw. Masked and translucent items always
    // have the catalogue.
    if (kind == Kind::Background || kind == Kind::Shadow) custom = true;
    if (kind == Kind::Masked || kind == Kind::Alpha || kind == Kind::Transmissive) custom = false;
    if (kind == Kind::Shadow) samples = 1;
    std::lock_guard lock(mutex_);
    const auto key = std::make_tuple(kind, samples, custom);
    if (auto found = pipelines_.find(key); found != pipelines_.end()) return found->second.get();
    RenderProgram program;
    program.module = modules_[custom ? 1 : 0].get();
    program.color_format = ColorTargetFormat::Rgba16Float;
    program.depth_test = true;
    program.samples = samples;
    const wgpu::WGPUBindGroupLayout layouts[] = {layout_.get(), environment_layout_,
                                                 maps_->fragment_layout.get()};
    program.bind_group_layouts = layouts;
    std::string word;
    switch (kind) {
      case Kind::Background:
        word = "background";
        program.vertex_entry = "bg_vs";
        program.fragment_entry = "bg_fs";
        program.depth_write = false;
        program.depth_compare = CompareFunction::Always;
        break;
      case Kind::Opaque:
      case Kind::OpaqueReplace:
      case Kind::Masked: {
        word = kind == Kind::Masked ? "masked" : kind == Kind::Opaque ? "opaque" : "opaque_replace";
        if (custom) word = "custom_" + word;
        if (kind == Kind::Masked) program.fragment_entry = "fs_masked";
        // Straight alpha: colour = source x alpha + destination x (1 - alpha), alpha = source
        // + destination x (1 - alpha); a replacing item writes its colour as it is.
        if (kind != Kind::OpaqueReplace) {
          WGPUBlendState blend{};
          blend.color = {BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha};
          blend.alpha = {BlendOperation::Add, BlendFactor::One, BlendFactor::OneMinusSrcAlpha};
          program.blend = blend;
        }
        // Opaque items were drawn into the depth just before: each pixel is shaded once, at
        // its nearest surface. Masked ones are not (their cut-outs would hide what is behind).
        program.depth_compare = kind == Kind::Masked ? CompareFunction::LessEqual : CompareFunction::Equal;
        program.depth_write = kind == Kind::Masked;
        break;
      }
      case Kind::Depth:
        word = custom ? "custom_depth" : "depth";
        program.fragment_entry = "fs_none";
        program.color_writes = false;
        program.depth_compare = CompareFunction::Less;
        break;
      case Kind::Alpha:
      case Kind::Transmissive:
        // The nearest surface of the item (its depth drawn just before), composited over or
        // refracting the copy of the frame before it in the program.
        word = kind == Kind::Alpha ? "alpha" : "transmissive";
        program.fragment_entry = kind == Kind::Alpha ? "fs_alpha" : "fs_transmissive";
        program.depth_write = false;
        program.depth_compare = CompareFunction::Equal;
        break;
      case Kind::Shadow:
        word = "shadow";
        program.vertex_entry = "shadow_vs";
        program.depth_only = true;
        program.depth_compare = CompareFunction::LessEqual;
        break;
    }
    if (samples > 1 && kind != Kind::Shadow) word += ".msaa";
    auto made = build_render_pipeline(context, std::string(kStem) + "." + word, program);
    if (!made) return std::unexpected(std::move(made.error()));
    return pipelines_.emplace(key, std::move(*made)).first->second.get();
  }

private:
  std::expected<void, std::string> build(const GpuContext& context) {
    const RenderBinding bindings[] = {
        RenderBinding::Uniform,     RenderBinding::ReadStorage, RenderBinding::ReadStorage,
        RenderBinding::ReadStorage, RenderBinding::ReadStorage, RenderBinding::UnfilterableFloatTexture,
        RenderBinding::UnfilterableFloatTexture, RenderBinding::ReadStorage, RenderBinding::ReadStorage};
    auto environment = shared_environment_bindings();
    if (!environment) return std::unexpected(environment.error());
    environment_ = *environment;
    environment_layout_ = environment_->fragment_layout.get();
    auto maps = shared_material_map_bindings();
    if (!maps) return std::unexpected(maps.error());
    maps_ = *maps;
    auto layout = make_render_bind_group_layout(context, gpu_label(kStem, "bgl"), bindings);
    if (!layout) return std::unexpected(std::move(layout.error()));
    layout_ = std::move(*layout);
    const RenderBinding output_bindings[] = {RenderBinding::UnfilterableFloatTexture,
                                             RenderBinding::Uniform,
                                             RenderBinding::ReadWriteStorage};
    auto output_layout = make_render_bind_group_layout(context, gpu_label(kStem, "output.bgl"),
                                                       output_bindings, ShaderStage::Compute);
    if (!output_layout) return std::unexpected(std::move(output_layout.error()));
    output_layout_ = std::move(*output_layout);
    for (int custom = 0; custom < 2; ++custom) {
      const std::string text = with_packed_rgba(
          kStem, std::string(kColorWgsl) + "const CUSTOM_MATERIAL: bool = " + (custom ? "true" : "false") +
                     ";\n" + std::string(kMaterialWgsl) + std::string(kEnvironmentWgsl) +
                     std::string(material_maps_wgsl()) +
                     std::string(kRenderWgsl));
      auto module = build_shader_module(context, custom ? "mesh.custom" : "mesh", text);
      if (!module) return std::unexpected(std::move(module.error()));
      modules_[custom] = std::move(*module);
    }
    PipelineGroupBuilder builder(context, kStem);
    auto module = builder.module("output.shader", with_packed_rgba(kStem, std::string(kColorWgsl) +
                                                                              std::string(kOutputWgsl)));
    const wgpu::WGPUBindGroupLayout layouts[] = {output_layout_.get()};
    output_ = builder.compute_pipeline("output.pipeline", builder.pipeline_layout("output.pl", layouts),
                                       module, "output_to_buffer");
    return builder.finish();
  }

  BindGroupLayoutHandle layout_;
  const EnvironmentBindings* environment_ = nullptr;
  const MaterialMapBindings* maps_ = nullptr;
  wgpu::WGPUBindGroupLayout environment_layout_ = nullptr;
  BindGroupLayoutHandle output_layout_;
  ShaderModuleHandle modules_[2];
  ComputePipelineHandle output_;
  std::mutex mutex_;
  std::map<std::tuple<Kind, uint32_t, bool>, RenderPipelineHandle> pipelines_;
};

// A storage buffer of the values, at least one element long (a binding must not be empty).
template <class T>
BufferHandle storage_of(const GpuContext& context, std::span<const T> values, std::string_view word) {
  const T fill{};
  const std::span<const T> data = values.empty() ? std::span<const T>(&fill, 1) : values;
  return make_storage_with(context, data, gpu_label(kStem, word));
}

// Consecutive triangles of one object: drawn with one call.
struct TriangleRun {
  uint32_t first = 0;
  uint32_t count = 0;
  uint32_t object = 0;
};

std::vector<TriangleRun> triangle_runs(std::span<const std::array<uint32_t, 4>> triangles) {
  std::vector<TriangleRun> runs;
  for (uint32_t t = 0; t < triangles.size(); ++t) {
    if (!runs.empty() && runs.back().object == triangles[t][3]) {
      ++runs.back().count;
    } else {
      runs.push_back({t, 1, triangles[t][3]});
    }
  }
  return runs;
}

uint32_t object_flags(const MeshRasterGeometry& geometry, uint32_t object) {
  return uint32_t(geometry.objects[object].surface[3]);
}

void draw_triangles(WGPURenderPassEncoder pass, uint32_t first, uint32_t count) {
  api().RenderPassEncoderDraw(pass, count * 3, 1, first * 3, 0);
}

std::expected<void, std::string> check_geometry(const GpuContext& context,
                                                const MeshRasterGeometry& geometry) {
  if (geometry.normals.size() != geometry.positions.size() ||
      (!geometry.colours.empty() && geometry.colours.size() != geometry.positions.size())) {
    return std::unexpected(std::string("mesh raster: attribute count does not match positions"));
  }
  for (const MeshRasterLayer& layer : geometry.layers) {
    if (uint64_t(layer.first_triangle) + layer.triangle_count > geometry.triangles.size()) {
      return std::unexpected(std::string("mesh raster: a translucent item lies outside the triangles"));
    }
  }
  for (const auto& t : geometry.triangles) {
    if (t[0] >= geometry.positions.size() || t[1] >= geometry.positions.size() ||
        t[2] >= geometry.positions.size() || t[3] >= geometry.objects.size()) {
      return std::unexpected(std::string("mesh raster: triangle refers outside its lists"));
    }
  }
  // Three vertices a triangle are counted in 32 bits.
  if (geometry.triangles.size() > std::numeric_limits<uint32_t>::max() / 3) {
    return std::unexpected(std::string("mesh raster: too many triangles"));
  }
  const uint64_t limit = context.limits().maxStorageBufferBindingSize;
  if (geometry.positions.size() * 48 > limit || geometry.triangles.size() * 16 > limit ||
      geometry.objects.size() * sizeof(MeshRasterObject) > limit ||
      geometry.material.size() * 16 > limit) {
    return std::unexpected(std::string("mesh raster: geometry too large for one storage binding"));
  }
  return {};
}

// The targets of one frame size and configuration (see MeshTargetKey).
struct MeshTargets {
  ColorTarget color;
  DepthTarget depth;
  TextureAndView shadow_map;   // 1 x 1 without shadows
  TextureAndView opaque_copy;  // 1 x 1 without translucent items
  TextureAndView no_shadow;    // bound in the shadow pass, which draws into the map
};

std::expected<std::shared_ptr<const MeshTargets>, std::string> make_mesh_targets(
    const GpuContext& context, uint32_t width, uint32_t height, uint32_t samples, uint32_t shadow_size,
    bool layered) {
  auto out = std::make_shared<MeshTargets>();
  auto color = make_color_target(context, width, height, ColorTargetFormat::Rgba16Float, samples, kStem);
  if (!color) return std::unexpected(color.error());
  out->color = std::move(*color);
  auto depth = make_depth_target(context, width, height, samples, kStem);
  if (!depth) return std::unexpected(depth.error());
  out->depth = std::move(*depth);
  auto shadow_map = make_texture(context, shadow_size, shadow_size, kDepthFormat,
                                 TextureUsage::RenderAttachment | TextureUsage::TextureBinding, 1,
                                 gpu_label(kStem, "shadow.depth"));
  if (!shadow_map) return std::unexpected(shadow_map.error());
  out->shadow_map = std::move(*shadow_map);
  auto opaque_copy = make_texture(context, layered ? width : 1, layered ? height : 1, TextureFormat::RGBA16Float,
                                  TextureUsage::TextureBinding | TextureUsage::CopyDst, 1,
                                  gpu_label(kStem, "opaque_copy"));
  if (!opaque_copy) return std::unexpected(opaque_copy.error());
  out->opaque_copy = std::move(*opaque_copy);
  auto no_shadow = make_texture(context, 1, 1, kDepthFormat, TextureUsage::TextureBinding, 1,
                                gpu_label(kStem, "shadow.none"));
  if (!no_shadow) return std::unexpected(no_shadow.error());
  out->no_shadow = std::move(*no_shadow);
  return out;
}

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  return a != 0 && b > std::numeric_limits<uint64_t>::max() / a ? std::numeric_limits<uint64_t>::max() : a * b;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

std::string_view mesh_pipeline_name(MeshPipelineVariant variant) {
  switch (variant) {
    case MeshPipelineVariant::opaque: return "opaque";
    case MeshPipelineVariant::opaque_replace: return "opaque_replace";
    case MeshPipelineVariant::custom_opaque: return "custom_opaque";
    case MeshPipelineVariant::custom_opaque_replace: return "custom_opaque_replace";
    case MeshPipelineVariant::masked: return "masked";
    case MeshPipelineVariant::alpha: return "alpha";
    case MeshPipelineVariant::transmissive: return "transmissive";
    case MeshPipelineVariant::background: return "background";
  }
  return "background";
}

MeshPipelineVariant mesh_pipeline_variant(uint32_t flags) {
  if ((flags & kMeshTranslucent) != 0) {
    return (flags & kMeshTransmissive) != 0 ? MeshPipelineVariant::transmissive : MeshPipelineVariant::alpha;
  }
  if ((flags & kMeshMasked) != 0) return MeshPipelineVariant::masked;
  const bool replaces = (flags & kMeshReplaces) != 0;
  if ((flags & kMeshPreset) != 0) return replaces ? MeshPipelineVariant::opaque_replace : MeshPipelineVariant::opaque;
  return replaces ? MeshPipelineVariant::custom_opaque_replace : MeshPipelineVariant::custom_opaque;
}

uint64_t mesh_target_bytes(const MeshTargetKey& key) {
  const uint64_t pixels = saturating_mul(key.width, key.height);
  const uint64_t sampled = saturating_mul(pixels, key.samples);
  uint64_t out = saturating_add(saturating_mul(sampled, 8), saturating_mul(sampled, 4));
  if (key.samples > 1) out = saturating_add(out, saturating_mul(pixels, 8));
  if (key.layered) out = saturating_add(out, saturating_mul(pixels, 8));
  return saturating_add(out, saturating_mul(saturating_mul(key.shadow_size, key.shadow_size), 4));
}

std::expected<LayerBuffer, std::string> run_mesh_render(const GpuContext& context,
                                                        MeshRasterParams params,
                                                        const MeshRasterGeometry& geometry,
                                                        const LayerBuffer& input, uint32_t samples,
                                                        std::span<const uint8_t> field) {
  if (auto ok = check_geometry(context, geometry); !ok) return std::unexpected(ok.error());
  if (!field.empty() && field.size() != size_t(params.width) * params.height * 4) {
    return std::unexpected(std::string("mesh raster: the field frame does not match the frame size"));
  }
  if (auto fits = check_frame_binding(context, "mesh raster", params.width, params.height); !fits) {
    return std::unexpected(fits.error());
  }
  samples = samples >= 2 ? 4 : 1;
  params.triangle_count = uint32_t(geometry.triangles.size());
  const uint32_t width = params.width, height = params.height;
  const std::array<uint32_t, 4> no_material{};
  const std::span<const std::array<uint32_t, 4>> material_words =
      geometry.material.empty() ? std::span<const std::array<uint32_t, 4>>(&no_material, 1) : geometry.material;
  if (auto fits = check_mesh_material_data(material_words, geometry.objects.size(), geometry.positions.size());
      !fits) {
    return std::unexpected(fits.error());
  }
  auto programs = MeshRenderPrograms::shared(context);
  if (!programs) return std::unexpected(programs.error());
  MeshRenderPrograms& prog = **programs;

  const std::vector<TriangleRun> runs = triangle_runs(geometry.triangles);
  bool casters = false;
  for (const TriangleRun& run : runs) casters = casters || (object_flags(geometry, run.object) & kMeshCastsShadow) != 0;
  const bool shadows = casters && params.shadow_filter[0] > 0.5f && params.shadow_quality[2] >= 1.0f;
  uint32_t shadow_size = 1;
  if (shadows) {
    shadow_size = std::min(uint32_t(params.shadow_quality[2]), context.limits().maxTextureDimension2D);
    // A smaller map keeps the same light-space box: only the texel size changes.
    params.shadow_quality[2] = float(shadow_size);
    params.shadow_params[3] = 1.0f / float(shadow_size);
  } else {
    params.shadow_filter = {};
    params.shadow_quality[2] = 0.0f;
  }
  const bool layered = !geometry.layers.empty();
  const bool beauty = params.output_mode == 0;

  // Each run's flags with whether its object's block asks for a preset.
  const auto flags_of = [&](const TriangleRun& run) {
    return object_flags(geometry, run.object) |
           (object_uses_material_preset(material_words, run.object) ? kMeshPreset : 0u);
  };
  // The pipelines the frame draws with, all made before anything is recorded: a pipeline the
  // device refused leaves the frame without its pipeline set: the device's message goes to
  // the log, the caller gets the text the front end knows.
  std::map<std::pair<Kind, bool>, WGPURenderPipeline> pipelines;
  std::optional<std::string> refused;
  const auto need = [&](Kind kind, bool custom) {
    if (refused || pipelines.contains({kind, custom})) return;
    auto made = prog.pipeline(context, kind, samples, custom);
    if (!made) {
      refused = made.error();
      return;
    }
    pipelines[{kind, custom}] = *made;
  };
  // The depth drawn before an item is shaded at it comes from the item's own program.
  const auto depth_of = [](MeshPipelineVariant v) {
    return std::pair{Kind::Depth, v == MeshPipelineVariant::custom_opaque ||
                                      v == MeshPipelineVariant::custom_opaque_replace};
  };
  const auto shading_of = [](MeshPipelineVariant v) -> std::pair<Kind, bool> {
    switch (v) {
      case MeshPipelineVariant::opaque: return {Kind::Opaque, false};
      case MeshPipelineVariant::opaque_replace: return {Kind::OpaqueReplace, false};
      case MeshPipelineVariant::custom_opaque: return {Kind::Opaque, true};
      case MeshPipelineVariant::custom_opaque_replace: return {Kind::OpaqueReplace, true};
      case MeshPipelineVariant::masked: return {Kind::Masked, false};
      case MeshPipelineVariant::alpha: return {Kind::Alpha, false};
      case MeshPipelineVariant::transmissive: return {Kind::Transmissive, false};
      case MeshPipelineVariant::background: break;
    }
    return {Kind::Background, true};
  };
  if (beauty) need(Kind::Background, true);
  if (shadows) need(Kind::Shadow, true);
  for (const TriangleRun& run : runs) {
    const MeshPipelineVariant v = mesh_pipeline_variant(flags_of(run));
    if (v != MeshPipelineVariant::masked) need(depth_of(v).first, depth_of(v).second);
    need(shading_of(v).first, shading_of(v).second);
  }
  if (refused) {
    QV_WARN("quorvane_lib::gpu::mesh", "mesh pipeline was not created", {"error", logging::quoted(*refused)});
    return std::unexpected(std::string(samples > 1 ? "SCENE3D_HDR_MSAA_UNAVAILABLE: HDR 4x pipeline was not created"
                                                   : "SCENE3D_HDR_UNAVAILABLE: HDR pipeline was not created"));
  }
  const auto pipeline_of = [&](std::pair<Kind, bool> key) { return pipelines.at(key); };

  static MeshTargetCache<MeshTargets> targets;
  auto got = targets.get({width, height, samples, shadows ? shadow_size : 0, layered},
                         [&] { return make_mesh_targets(context, width, height, samples, shadows ? shadow_size : 1, layered); });
  if (!got) return std::unexpected(got.error());
  const MeshTargets& set = **got;
  const ColorTarget* color = &set.color;
  const DepthTarget* depth_target = &set.depth;
  const TextureAndView* shadow_map = &set.shadow_map;
  const TextureAndView* opaque_copy = &set.opaque_copy;
  // The field frame goes up only when some object's operator samples it.
  const bool field_read = std::any_of(geometry.objects.begin(), geometry.objects.end(), [](const MeshRasterObject& o) {
    return o.finish[1] > 0.0f && o.finish[3] == 4.0f;
  });
  const uint8_t no_field[4] = {};
  BufferHandle field_pixels =
      make_gpu_buffer_with(context, field_read && !field.empty() ? field : std::span<const uint8_t>(no_field),
                           kReadOnlyDataUsage, gpu_label(kStem, "field"));

  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "scene.uniforms"));
  std::vector<RasterVec4> vertices;
  vertices.reserve(geometry.positions.size() * 3);
  for (size_t i = 0; i < geometry.positions.size(); ++i) {
    vertices.push_back(geometry.positions[i]);
    vertices.push_back(geometry.normals[i]);
    vertices.push_back(geometry.colours.empty() ? RasterVec4{1, 1, 1, 1} : geometry.colours[i]);
  }
  BufferHandle vertex_buffer = storage_of(context, std::span<const RasterVec4>(vertices), "vertices");
  // A triangle with a non-finite corner is left out: its corners become one.
  std::vector<std::array<uint32_t, 4>> drawn(geometry.triangles.begin(), geometry.triangles.end());
  const auto finite = [&](uint32_t v) {
    const RasterVec4& q = geometry.positions[v];
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]);
  };
  for (auto& t : drawn) {
    if (!finite(t[0]) || !finite(t[1]) || !finite(t[2])) t[0] = t[1] = t[2] = finite(t[0]) ? t[0] : finite(t[1]) ? t[1] : t[2];
  }
  BufferHandle tris = storage_of(context, std::span<const std::array<uint32_t, 4>>(drawn), "triangles");
  BufferHandle objects = storage_of(context, geometry.objects, "objects");
  const BindGroupHandle environment_group =
      bind_environment(context, prog.environment(), prog.environment().fragment_layout.get(),
                       geometry.environment_textures);
  BufferHandle material = storage_of(context, material_words, "material");
  // The shadow pass draws into the shadow map, so its group holds a stand-in there.
  const auto group_with = [&](wgpu::WGPUTextureView shadow_view) {
    return make_render_bind_group(
        context, prog.layout(), gpu_label(kStem, "scene.bg"),
        {{0, block.get()}, {1, vertex_buffer.get()}, {2, tris.get()}, {3, objects.get()}, {4, input.get()},
         {5, nullptr, shadow_view}, {6, nullptr, opaque_copy->view.get()}, {7, field_pixels.get()},
         {8, material.get()}});
  };
  const BindGroupHandle bg = group_with(shadow_map->view.get());
  const BindGroupHandle shadow_bg = group_with(set.no_shadow.view.get());

  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  auto bind = [&](WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group = nullptr) {
    api().RenderPassEncoderSetPipeline(pass, pipeline);
    api().RenderPassEncoderSetBindGroup(pass, 0, group != nullptr ? group : bg.get(), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(pass, 1, environment_group.get(), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(pass, 2, prog.maps().neutral.get(), 0, nullptr);
  };
  // The triangles of one object, with its material maps.
  auto draw_object = [&](WGPURenderPassEncoder pass, uint32_t first, uint32_t count, uint32_t object) {
    const WGPUBindGroup maps =
        object < geometry.material_map_groups.size() && geometry.material_map_groups[object] != nullptr
            ? geometry.material_map_groups[object]
            : prog.maps().neutral.get();
    api().RenderPassEncoderSetBindGroup(pass, 2, maps, 0, nullptr);
    draw_triangles(pass, first, count);
  };
  // Pass timing (when the context's switch is on): the stages in order, translucency from the
  // first translucent item's pass to the last's.
  const bool translucency = std::any_of(geometry.layers.begin(), geometry.layers.end(),
                                        [](const MeshRasterLayer& l) { return l.triangle_count > 0; });
  std::vector<std::string_view> stages;
  if (shadows) stages.push_back("shadow");
  stages.push_back("opaque");
  if (translucency) stages.push_back("translucency");
  stages.push_back("output");
  std::optional<GpuPassTimer> timer =
      begin_gpu_pass_timer(context.device.get(), context.gpu_timing, "scene3d", stages);
  std::vector<WGPUPassTimestampWrites> writes;
  for (size_t i = 0; timer && i < stages.size(); ++i) writes.push_back(timer->timestamp_writes(i));
  size_t stage = 0;
  const auto next_writes = [&]() -> const WGPUPassTimestampWrites* {
    return stage < writes.size() ? &writes[stage++] : nullptr;
  };
  if (shadows) {
    RenderPassStart shadow_start;
    shadow_start.timestamp_writes = next_writes();
    record_depth_pass(encoder.get(), gpu_label(kStem, "shadow.pass"), shadow_map->view.get(), shadow_start,
                      [&](WGPURenderPassEncoder pass) {
                        bind(pass, pipeline_of({Kind::Shadow, true}), shadow_bg.get());
                        for (const TriangleRun& run : runs) {
                          if ((object_flags(geometry, run.object) & kMeshCastsShadow) != 0) draw_triangles(pass, run.first, run.count);
                        }
                      });
  }
  RenderPassStart main_start;
  main_start.store = layered;
  main_start.timestamp_writes = next_writes();
  record_render_pass(encoder.get(), gpu_label(kStem, "pass"), *color, depth_target, main_start,
                     [&](WGPURenderPassEncoder pass) {
                       if (beauty) {
                         bind(pass, pipeline_of({Kind::Background, true}));
                         api().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
                       }
                       // The nearest depth of the opaque items first, then their colour at that
                       // depth; masked items last, so that these reject more of their fragments
                       // early.
                       WGPURenderPipeline bound = nullptr;
                       const auto use = [&](WGPURenderPipeline pipeline) {
                         if (pipeline != bound) bind(pass, pipeline);
                         bound = pipeline;
                       };
                       for (const TriangleRun& run : runs) {
                         const MeshPipelineVariant v = mesh_pipeline_variant(flags_of(run));
                         if (v == MeshPipelineVariant::masked || (flags_of(run) & kMeshTranslucent) != 0) continue;
                         use(pipeline_of(depth_of(v)));
                         draw_object(pass, run.first, run.count, run.object);
                       }
                       for (const bool masked : {false, true}) {
                         for (const TriangleRun& run : runs) {
                           const uint32_t flags = flags_of(run);
                           const MeshPipelineVariant v = mesh_pipeline_variant(flags);
                           if ((flags & kMeshTranslucent) != 0 || (v == MeshPipelineVariant::masked) != masked) continue;
                           use(pipeline_of(shading_of(v)));
                           draw_object(pass, run.first, run.count, run.object);
                         }
                       }
                     });
  // Translucent items one at a time, farthest first: the frame so far is copied for the item
  // to blend over or refract, its nearest surface is found in depth, then shaded.
  const WGPUPassTimestampWrites* translucency_writes = translucency ? next_writes() : nullptr;
  size_t last_layer = 0;
  for (size_t i = 0; i < geometry.layers.size(); ++i) {
    if (geometry.layers[i].triangle_count > 0) last_layer = i;
  }
  bool first_layer = true;
  for (size_t i = 0; i < geometry.layers.size(); ++i) {
    const MeshRasterLayer& layer = geometry.layers[i];
    if (layer.triangle_count == 0) continue;
    WGPUTexelCopyTextureInfo from{};
    from.texture = color->result.texture.get();
    from.aspect = TextureAspect::All;
    WGPUTexelCopyTextureInfo to{};
    to.texture = opaque_copy->texture.get();
    to.aspect = TextureAspect::All;
    const WGPUExtent3D extent{width, height, 1};
    api().CommandEncoderCopyTextureToTexture(encoder.get(), &from, &to, &extent);
    RenderPassStart start;
    start.keep_color = true;
    start.keep_depth = true;
    start.store = true;
    WGPUPassTimestampWrites layer_writes{};
    if (translucency_writes != nullptr) {
      layer_writes = *translucency_writes;
      if (!first_layer) layer_writes.beginningOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
      if (i != last_layer) layer_writes.endOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
      if (first_layer || i == last_layer) start.timestamp_writes = &layer_writes;
    }
    first_layer = false;
    record_render_pass(encoder.get(), gpu_label(kStem, "layered.pass"), *color, depth_target, start,
                       [&](WGPURenderPassEncoder pass) {
                         const uint32_t object = geometry.triangles[layer.first_triangle][3];
                         const TriangleRun run{layer.first_triangle, layer.triangle_count, object};
                         const MeshPipelineVariant v = mesh_pipeline_variant(flags_of(run));
                         bind(pass, pipeline_of(depth_of(v)));
                         draw_object(pass, layer.first_triangle, layer.triangle_count, object);
                         bind(pass, pipeline_of(shading_of(v)));
                         draw_object(pass, layer.first_triangle, layer.triangle_count, object);
                       });
  }
  const uint64_t size = frame_buffer_size(width, height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "output")), size);
  const OutputParams output_params{params.tonemap, params.gradient[3], params.output_mode, 0};
  BufferHandle output_block = make_uniform(context, output_params, gpu_label(kStem, "output.uniforms"));
  BindGroupHandle output_bg = make_render_bind_group(
      context, prog.output_layout(), gpu_label(kStem, "output.bg"),
      {{0, nullptr, color->result.view.get()}, {1, output_block.get()}, {2, out.get()}});
  record_compute_pass(encoder.get(), gpu_label(kStem, "output.pass"), prog.output(), output_bg.get(),
                      workgroups_16(width), workgroups_16(height), next_writes());
  if (timer) resolve_gpu_pass_timer(*timer, encoder.get());
  submit_encoder(context, std::move(encoder));
  if (timer) finish_gpu_pass_timer(std::move(*timer), context);
  return out;
}

}  // namespace quorvane::gpu
