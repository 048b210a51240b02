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

// The 64-byte vertex of the mesh buffers (locations 0 to 4).
constexpr WGPUVertexAttribute kVertexAttributes[] = {
    {nullptr, VertexFormat::Float32x3, 0, 0},  {nullptr, VertexFormat::Float32x3, 12, 1},
    {nullptr, VertexFormat::Float32x2, 24, 2}, {nullptr, VertexFormat::Float32x4, 32, 3},
    {nullptr, VertexFormat::Float32x4, 48, 4}};
constexpr WGPUVertexBufferLayout kVertexLayouts[] = {
    {nullptr, VertexStepMode::Vertex, sizeof(MeshGpuVertex), std::size(kVertexAttributes), kVertexAttributes}};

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
  wgpu::WGPUBindGroupLayout object_layout() const { return object_layout_.get(); }
  // The object group bound where no item's is (the background).
  wgpu::WGPUBindGroup neutral_object() const { return neutral_object_.group.get(); }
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
                                                 maps_->fragment_layout.get(), object_layout_.get()};
    program.bind_group_layouts = layouts;
    if (kind != Kind::Background) program.vertex_buffers = kVertexLayouts;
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
    // The frame: scene, output and ground blocks, the input frame, the shadow map, the opaque
    // copy and the frame the drawn item's field operator samples.
    const RenderBinding bindings[] = {RenderBinding::Uniform,
                                      RenderBinding::Uniform,
                                      RenderBinding::Uniform,
                                      RenderBinding::ReadStorage,
                                      RenderBinding::UnfilterableFloatTexture,
                                      RenderBinding::UnfilterableFloatTexture,
                                      RenderBinding::ReadStorage};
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
    const RenderBinding object_bindings[] = {RenderBinding::Uniform};
    auto object_layout = make_render_bind_group_layout(context, gpu_label(kStem, "object.bgl"), object_bindings);
    if (!object_layout) return std::unexpected(std::move(object_layout.error()));
    object_layout_ = std::move(*object_layout);
    neutral_object_.buffer = make_uniform(context, MeshObjectParams{}, gpu_label(kStem, "object.neutral"));
    neutral_object_.group = make_render_bind_group(context, object_layout_.get(), gpu_label(kStem, "object.neutral.bg"),
                                                   {{0, neutral_object_.buffer.get()}});
    if (!neutral_object_.group.get()) return std::unexpected(std::string("mesh raster: object group was not created"));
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
  BindGroupLayoutHandle object_layout_;
  MeshObjectUniform neutral_object_;
  const EnvironmentBindings* environment_ = nullptr;
  const MaterialMapBindings* maps_ = nullptr;
  wgpu::WGPUBindGroupLayout environment_layout_ = nullptr;
  BindGroupLayoutHandle output_layout_;
  ShaderModuleHandle modules_[2];
  ComputePipelineHandle output_;
  std::mutex mutex_;
  std::map<std::tuple<Kind, uint32_t, bool>, RenderPipelineHandle> pipelines_;
};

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

std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string> mesh_raster_buffers(
    const GpuContext& context, uint64_t key, const MeshSource& mesh) {
  if (key != 0) return get_mesh_gpu_buffers(context, key, mesh);
  auto geometry = build_mesh_gpu_geometry(mesh);
  if (!geometry) return std::unexpected(std::move(geometry.error()));
  if (!*geometry) return std::shared_ptr<const MeshGpuBuffers>();
  return upload_mesh_gpu_buffers(context, **geometry);
}

ObjectUniformPool<MeshObjectUniform>& mesh_object_uniform_pool() {
  static ObjectUniformPool<MeshObjectUniform> pool;
  return pool;
}

std::expected<LayerBuffer, std::string> run_mesh_render(const GpuContext& context, const MeshRasterScene& scene,
                                                        uint32_t width, uint32_t height, const LayerBuffer& input,
                                                        uint32_t samples, std::span<const uint8_t> field) {
  const std::span<const MeshRasterItem> items = scene.items;
  for (const uint32_t layer : scene.layers) {
    if (layer >= items.size() || (items[layer].flags & kMeshTranslucent) == 0) {
      return std::unexpected(std::string("mesh raster: a translucent item lies outside the items"));
    }
  }
  if (!field.empty() && field.size() != size_t(width) * height * 4) {
    return std::unexpected(std::string("mesh raster: the field frame does not match the frame size"));
  }
  if (auto fits = check_frame_binding(context, "mesh raster", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  samples = samples >= 2 ? 4 : 1;
  auto programs = MeshRenderPrograms::shared(context);
  if (!programs) return std::unexpected(programs.error());
  MeshRenderPrograms& prog = **programs;

  SceneParams params = scene.scene;
  const auto drawn = [&](const MeshRasterItem& item) {
    return item.buffers && item.buffers->index_count > 0 && !item.buffers->ranges.empty();
  };
  bool casters = false;
  for (const MeshRasterItem& item : items) casters = casters || (drawn(item) && (item.flags & kMeshCastsShadow) != 0);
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
  const bool layered = !scene.layers.empty();
  const bool beauty = scene.output.output_mode == 0;

  // Each item's flags with whether its object block asks for a preset (codes 1 to 30).
  const auto flags_of = [&](const MeshRasterItem& item) {
    const float code = item.object.pattern[0];
    return item.flags | (code > 0.5f && code < 30.5f ? kMeshPreset : 0u);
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
  for (const MeshRasterItem& item : items) {
    if (!drawn(item)) continue;
    const MeshPipelineVariant v = mesh_pipeline_variant(flags_of(item));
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
  // The field frame goes up only when some item's operator samples it.
  const bool field_read = std::any_of(items.begin(), items.end(), [](const MeshRasterItem& item) {
    return item.field == MeshFieldSource::field && item.object.field[0] > 0.5f;
  });
  const uint8_t no_field[4] = {};
  BufferHandle field_pixels =
      make_gpu_buffer_with(context, field_read && !field.empty() ? field : std::span<const uint8_t>(no_field),
                           kReadOnlyDataUsage, gpu_label(kStem, "field"));

  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "scene.uniforms"));
  BufferHandle output_block = make_uniform(context, scene.output, gpu_label(kStem, "output.uniforms"));
  BufferHandle ground_block = make_uniform(context, scene.ground, gpu_label(kStem, "ground.uniforms"));
  // The object entries of the frame, held until its work is submitted.
  std::vector<MeshObjectParams> blocks;
  blocks.reserve(items.size());
  for (const MeshRasterItem& item : items) blocks.push_back(item.object);
  const std::vector<std::shared_ptr<MeshObjectUniform>> objects =
      encode_mesh_object_pass(mesh_object_uniform_pool(), context, prog.object_layout(), blocks);
  for (const auto& entry : objects) {
    if (!entry) return std::unexpected(std::string("mesh raster: an object block was not created"));
  }
  const BindGroupHandle environment_group =
      bind_environment(context, prog.environment(), prog.environment().fragment_layout.get(),
                       scene.environment_textures);
  // The frame's group with the shadow map (the shadow pass, which draws into the map, holds a
  // stand-in there), and with the input or the field frame as the field an item samples.
  BindGroupHandle groups[2][2];
  const auto group_of = [&](bool shadow_pass, MeshFieldSource source) -> WGPUBindGroup {
    const int f = source == MeshFieldSource::field ? 1 : 0;
    BindGroupHandle& g = groups[shadow_pass ? 1 : 0][f];
    if (!g.get()) {
      g = make_render_bind_group(
          context, prog.layout(), gpu_label(kStem, "scene.bg"),
          {{0, block.get()}, {1, output_block.get()}, {2, ground_block.get()}, {3, input.get()},
           {4, nullptr, shadow_pass ? set.no_shadow.view.get() : shadow_map->view.get()},
           {5, nullptr, opaque_copy->view.get()}, {6, f == 1 ? field_pixels.get() : input.get()}});
    }
    return g.get();
  };

  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  auto bind = [&](WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, bool shadow_pass = false) {
    api().RenderPassEncoderSetPipeline(pass, pipeline);
    api().RenderPassEncoderSetBindGroup(pass, 0, group_of(shadow_pass, MeshFieldSource::none), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(pass, 1, environment_group.get(), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(pass, 2, prog.maps().neutral.get(), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(pass, 3, prog.neutral_object(), 0, nullptr);
  };
  // One item from its buffers: its frame group, material maps and object block, one
  // `draw_indexed` per material run.
  auto draw_item = [&](WGPURenderPassEncoder pass, size_t i, bool shadow_pass = false) {
    const MeshRasterItem& item = items[i];
    api().RenderPassEncoderSetBindGroup(pass, 0, group_of(shadow_pass, item.field), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(
        pass, 2, item.material_maps != nullptr ? item.material_maps : prog.maps().neutral.get(), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(pass, 3, objects[i]->group.get(), 0, nullptr);
    api().RenderPassEncoderSetVertexBuffer(pass, 0, item.buffers->vertices.get(), 0, WGPU_WHOLE_SIZE);
    api().RenderPassEncoderSetIndexBuffer(pass, item.buffers->indices.get(), IndexFormat::Uint32, 0, WGPU_WHOLE_SIZE);
    for (const MeshDrawRange& range : item.buffers->ranges) {
      api().RenderPassEncoderDrawIndexed(pass, range.index_count, 1, range.first_index, 0, 0);
    }
  };
  // Pass timing (when the context's switch is on): the stages in order, translucency from the
  // first translucent item's pass to the last's.
  const bool translucency = std::any_of(scene.layers.begin(), scene.layers.end(),
                                        [&](uint32_t layer) { return drawn(items[layer]); });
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
                        bind(pass, pipeline_of({Kind::Shadow, true}), true);
                        for (size_t i = 0; i < items.size(); ++i) {
                          if (drawn(items[i]) && (items[i].flags & kMeshCastsShadow) != 0) draw_item(pass, i, true);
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
                       for (size_t i = 0; i < items.size(); ++i) {
                         const uint32_t flags = flags_of(items[i]);
                         const MeshPipelineVariant v = mesh_pipeline_variant(flags);
                         if (!drawn(items[i]) || v == MeshPipelineVariant::masked || (flags & kMeshTranslucent) != 0) continue;
                         use(pipeline_of(depth_of(v)));
                         draw_item(pass, i);
                       }
                       for (const bool masked : {false, true}) {
                         for (size_t i = 0; i < items.size(); ++i) {
                           const uint32_t flags = flags_of(items[i]);
                           const MeshPipelineVariant v = mesh_pipeline_variant(flags);
                           if (!drawn(items[i]) || (flags & kMeshTranslucent) != 0 ||
                               (v == MeshPipelineVariant::masked) != masked) {
                             continue;
                           }
                           use(pipeline_of(shading_of(v)));
                           draw_item(pass, i);
                         }
                       }
                     });
  // Translucent items one at a time, farthest first: the frame so far is copied for the item
  // to blend over or refract, its nearest surface is found in depth, then shaded.
  const WGPUPassTimestampWrites* translucency_writes = translucency ? next_writes() : nullptr;
  size_t last_layer = 0;
  for (size_t k = 0; k < scene.layers.size(); ++k) {
    if (drawn(items[scene.layers[k]])) last_layer = k;
  }
  bool first_layer = true;
  for (size_t k = 0; k < scene.layers.size(); ++k) {
    const uint32_t i = scene.layers[k];
    if (!drawn(items[i])) continue;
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
      if (k != last_layer) layer_writes.endOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
      if (first_layer || k == last_layer) start.timestamp_writes = &layer_writes;
    }
    first_layer = false;
    record_render_pass(encoder.get(), gpu_label(kStem, "layered.pass"), *color, depth_target, start,
                       [&](WGPURenderPassEncoder pass) {
                         const MeshPipelineVariant v = mesh_pipeline_variant(flags_of(items[i]));
                         bind(pass, pipeline_of(depth_of(v)));
                         draw_item(pass, i);
                         bind(pass, pipeline_of(shading_of(v)));
                         draw_item(pass, i);
                       });
  }
  const uint64_t size = frame_buffer_size(width, height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "output")), size);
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
