/*
 * Builds the render pipelines of the mesh raster and the compute pipeline that writes its output
 * to a buffer. Creation is lazy and in stages: build_mesh_group only adds an empty section, the
 * section builds the shared layouts, shader modules and fallbacks on its first request, and
 * prepare adds the set for a sample count. A frame therefore calls shared_mesh_pipelines, then
 * prepare, then select_mesh_pipeline_set. Failures of the shared part and of each set are
 * remembered, so they are not tried again every frame.
 */
#include "gpu/mesh/mesh_pipelines.h"

#include <atomic>

#include "gpu/layer/pass_support.h"
#include "gpu/mesh/mesh_gpu_buffers.h"
#include "gpu/pipeline_registry.h"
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

// Counts attempts at render pipelines, failed ones included. The compute pipeline is not counted.
std::atomic<uint64_t> g_pipeline_builds{0};

// The 64-byte vertex of the mesh buffers (locations 0 to 4).
constexpr WGPUVertexAttribute kVertexAttributes[] = {
    {nullptr, VertexFormat::Float32x3, 0, 0},  {nullptr, VertexFormat::Float32x3, 12, 1},
    {nullptr, VertexFormat::Float32x2, 24, 2}, {nullptr, VertexFormat::Float32x4, 32, 3},
    {nullptr, VertexFormat::Float32x4, 48, 4}};
// The stride is the size of MeshGpuVertex, and the offsets above repeat its field offsets, which
// the header asserts. A change to the struct must be made here too.
constexpr WGPUVertexBufferLayout kVertexLayouts[] = {
    {nullptr, VertexStepMode::Vertex, sizeof(MeshGpuVertex), std::size(kVertexAttributes), kVertexAttributes}};

// The pipelines of the raster: the variants, the depth of items drawn before they are shaded
// at that depth, and the shadow casters' depth along the light.
enum class Kind { Background, Opaque, OpaqueReplace, Masked, Alpha, Transmissive, Depth, Shadow, Ground };

// The render pipeline of `kind` for `samples` per pixel from the program with (custom false)
// or without the preset catalogue.
std::expected<RenderPipelineHandle, std::string> make_pipeline(const GpuContext& context, const MeshPipelines& p,
                                                               Kind kind, uint32_t samples, bool custom) {
  RenderProgram program;
  // The module must exist already, so build_mesh_pipelines fills both before it makes its first
  // pipeline.
  program.module = p.modules[custom ? 1 : 0].get();
  program.color_format = ColorTargetFormat::Rgba16Float;
  // Depth and Shadow do not set depth_write below and so take the default of RenderProgram.
  program.depth_test = true;
  program.samples = samples;
  // The position in this array is the group number in the shader: 0 frame, 1 environment, 2
  // material maps, 3 object.
  const WGPUBindGroupLayout layouts[] = {p.frame_layout.get(), p.environment->fragment_layout.get(),
                                         p.maps->fragment_layout.get(), p.object_layout.get()};
  program.bind_group_layouts = layouts;
  // The background and the ground are drawn without mesh buffers, so their vertex entries cannot
  // read any vertex attribute.
  if (kind != Kind::Background && kind != Kind::Ground) program.vertex_buffers = kVertexLayouts;
  std::string word;
  switch (kind) {
    case Kind::Background:
      word = "background";
      program.vertex_entry = "bg_vs";
      program.fragment_entry = "bg_fs";
      // Passing every test without writing depth lets the background fill its pixels and leaves
      // the depth as it was for the items.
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
        // A source of 0.8 with alpha 0.25 over a destination of 0.4 gives 0.8 x 0.25 + 0.4 x 0.75
        // = 0.5. The alpha factors differ because the source alpha must not be multiplied by
        // itself: over a destination alpha of 0.5 the result is 0.25 + 0.375 = 0.625.
        WGPUBlendState blend{};
        blend.color = {BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha};
        blend.alpha = {BlendOperation::Add, BlendFactor::One, BlendFactor::OneMinusSrcAlpha};
        program.blend = blend;
      }
      // Opaque items were drawn into the depth just before: each pixel is shaded once, at
      // its nearest surface. Masked ones are not (their cut-outs would hide what is behind).
      program.depth_compare = kind == Kind::Masked ? CompareFunction::LessEqual : CompareFunction::Equal;
      // A masked item has no earlier depth draw to rely on and must write its own; for opaque
      // items the depth already holds the final value.
      program.depth_write = kind == Kind::Masked;
      break;
    }
    case Kind::Depth:
      // The kinds that test with Equal draw only where their depth matches this draw exactly.
      // Depth, Opaque, Alpha and Transmissive all keep the default vertex entry, and a change to
      // the position in just one of them would make surfaces vanish or flicker.
      word = custom ? "custom_depth" : "depth";
      program.fragment_entry = "fs_none";
      // Only the writes are off. The colour format and sample count stay, because WebGPU requires
      // a pipeline to match the attachments of the render pass it is used in. Shadow has no colour
      // target at all and uses depth_only instead.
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
      // Equal keeps just the nearest surface of the item, so its back faces and inner folds are
      // not composited a second time.
      program.depth_compare = CompareFunction::Equal;
      break;
    case Kind::Ground:
      // Over the pixels no item covers: at the far plane, tested against the depth.
      word = "ground";
      program.vertex_entry = "ground_vs";
      program.fragment_entry = "ground_fs";
      program.depth_write = false;
      // Less would reject a pixel whose depth is still the far plane, which is exactly where the
      // ground belongs.
      program.depth_compare = CompareFunction::LessEqual;
      break;
    case Kind::Shadow:
      word = "shadow";
      program.vertex_entry = "shadow_vs";
      program.depth_only = true;
      program.depth_compare = CompareFunction::LessEqual;
      break;
  }
  g_pipeline_builds.fetch_add(1);
  return build_render_pipeline(context, std::string(kStem) + "." + word, program);
}

// Makes a complete set or none: the first pipeline that fails ends the loop with its error, and
// the partial set is discarded.
std::expected<MeshPipelineSet, std::string> make_set(const GpuContext& context, const MeshPipelines& p,
                                                     uint32_t samples) {
  MeshPipelineSet set;
  set.samples = samples;
  // Each row ties a member of the set to the kind and program that fill it. A new member needs a
  // row here, or its handle stays empty.
  struct Row {
    RenderPipelineHandle MeshPipelineSet::*member;
    Kind kind;
    bool custom;
  };
  // In the set's order, then the two depth pipelines and the ground's.
  const Row rows[] = {{&MeshPipelineSet::opaque, Kind::Opaque, false},
                      {&MeshPipelineSet::opaque_replace, Kind::OpaqueReplace, false},
                      {&MeshPipelineSet::custom_opaque, Kind::Opaque, true},
                      {&MeshPipelineSet::custom_opaque_replace, Kind::OpaqueReplace, true},
                      {&MeshPipelineSet::masked, Kind::Masked, false},
                      {&MeshPipelineSet::alpha, Kind::Alpha, false},
                      {&MeshPipelineSet::transmissive, Kind::Transmissive, false},
                      {&MeshPipelineSet::background, Kind::Background, true},
                      {&MeshPipelineSet::depth, Kind::Depth, false},
                      {&MeshPipelineSet::custom_depth, Kind::Depth, true},
                      {&MeshPipelineSet::ground, Kind::Ground, true}};
  // The background and ground rows use the program with the preset catalogue, although neither has
  // a second variant.
  for (const Row& row : rows) {
    auto made = make_pipeline(context, p, row.kind, samples, row.custom);
    if (!made) return std::unexpected(std::move(made.error()));
    set.*row.member = std::move(*made);
  }
  return set;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new variant lacks a name. The last
// return serves values outside the enumeration.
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

// The returned handle still belongs to the set and must not be used after the set is gone.
WGPURenderPipeline MeshPipelineSet::pipeline(MeshPipelineVariant variant) const {
  switch (variant) {
    case MeshPipelineVariant::opaque: return opaque.get();
    case MeshPipelineVariant::opaque_replace: return opaque_replace.get();
    case MeshPipelineVariant::custom_opaque: return custom_opaque.get();
    case MeshPipelineVariant::custom_opaque_replace: return custom_opaque_replace.get();
    case MeshPipelineVariant::masked: return masked.get();
    case MeshPipelineVariant::alpha: return alpha.get();
    case MeshPipelineVariant::transmissive: return transmissive.get();
    case MeshPipelineVariant::background: return background.get();
  }
  return background.get();
}

// The depth draw has to come from the same program as the shading that follows it, since that
// shading tests for equal depth. Both custom variants, for example custom_opaque_replace,
// therefore get custom_depth, and every other variant gets the plain one.
WGPURenderPipeline MeshPipelineSet::depth_of(MeshPipelineVariant variant) const {
  const bool custom =
      variant == MeshPipelineVariant::custom_opaque || variant == MeshPipelineVariant::custom_opaque_replace;
  return custom ? custom_depth.get() : depth.get();
}

// Builds the set for a sample count at most once. Counts of 0 and 1 share the first slot; 2 or
// more share the second, which is built with 4 samples, so a request for 2 also gives a 4x set.
void MeshPipelines::prepare(const GpuContext& context, uint32_t samples) {
  const int slot = samples >= 2 ? 1 : 0;
  std::lock_guard lock(mutex_);
  if (tried_[slot]) return;
  // Marked before the build, so a failed attempt is not repeated on later calls.
  tried_[slot] = true;
  // The msaa set stays empty without a warning here; select_mesh_pipeline_set turns that into an
  // error.
  if (slot == 1 && !msaa_allowed) return;
  auto made = make_set(context, *this, slot == 1 ? 4 : 1);
  if (!made) {
    // The failure is only logged, as prepare returns nothing. The caller learns of it when it
    // selects the set.
    QV_WARN("quorvane_lib::gpu::mesh", "mesh pipeline was not created", {"error", logging::quoted(made.error())});
    return;
  }
  (slot == 1 ? msaa : single) = std::move(*made);
}

// Builds what both sample counts share and leaves the two sets empty for prepare. The order
// matters: make_pipeline reads the four group layouts and the modules, so all of them come before
// the shadow pipeline.
std::expected<std::unique_ptr<MeshPipelines>, std::string> build_mesh_pipelines(const GpuContext& context,
                                                                               bool msaa) {
  auto p = std::make_unique<MeshPipelines>();
  p->msaa_allowed = msaa;
  auto environment = shared_environment_bindings();
  if (!environment) return std::unexpected(environment.error());
  p->environment = *environment;
  auto maps = shared_material_map_bindings();
  if (!maps) return std::unexpected(maps.error());
  p->maps = *maps;
  // The frame: scene, output and ground blocks, the input frame, the shadow map, the opaque
  // copy, the frame the drawn item's field operator samples and its sampler.
  const RenderBinding bindings[] = {RenderBinding::Uniform,          RenderBinding::Uniform,
                                    RenderBinding::Uniform,          RenderBinding::FloatTexture,
                                    RenderBinding::UnfilterableFloatTexture,
                                    RenderBinding::UnfilterableFloatTexture,
                                    RenderBinding::FloatTexture,     RenderBinding::FilteringSampler};
  auto layout = make_render_bind_group_layout(context, gpu_label(kStem, "bgl"), bindings);
  if (!layout) return std::unexpected(std::move(layout.error()));
  p->frame_layout = std::move(*layout);
  const RenderBinding object_bindings[] = {RenderBinding::Uniform};
  auto object_layout = make_render_bind_group_layout(context, gpu_label(kStem, "object.bgl"), object_bindings);
  if (!object_layout) return std::unexpected(std::move(object_layout.error()));
  p->object_layout = std::move(*object_layout);
  // Holds the default member values of MeshObjectParams, such as white colour and unit scale.
  p->neutral_object.buffer = make_uniform(context, MeshObjectParams{}, gpu_label(kStem, "object.neutral"));
  p->neutral_object.group = make_render_bind_group(context, p->object_layout.get(),
                                                   gpu_label(kStem, "object.neutral.bg"),
                                                   {{0, p->neutral_object.buffer.get()}});
  if (!p->neutral_object.group.get()) return std::unexpected(std::string("mesh raster: object group was not created"));
  // This layout is for the compute stage that writes the frame to a buffer, so it stays apart from
  // the four groups of the render pipelines.
  const RenderBinding output_bindings[] = {RenderBinding::UnfilterableFloatTexture, RenderBinding::Uniform,
                                           RenderBinding::ReadWriteStorage};
  auto output_layout =
      make_render_bind_group_layout(context, gpu_label(kStem, "output.bgl"), output_bindings, ShaderStage::Compute);
  if (!output_layout) return std::unexpected(std::move(output_layout.error()));
  p->output_layout = std::move(*output_layout);
  p->field_sampler = make_sampler(context, true, gpu_label(kStem, "field.sampler"));
  // All four channels are zero, alpha included, so the texel is transparent black.
  const uint32_t black = 0;
  auto fallback = upload_rgba8_texture(context, 1, 1, std::span(&black, 1), "mesh.fallback");
  if (!fallback) return std::unexpected(std::move(fallback.error()));
  p->fallback_texture = std::move(*fallback);
  // The texture can only be bound for reading, so nothing draws into it. WebGPU initialises
  // textures to zero, so it reads as depth 0.
  auto no_shadow = make_texture(context, 1, 1, kDepthFormat, TextureUsage::TextureBinding, 1,
                                gpu_label(kStem, "shadow.fallback"));
  if (!no_shadow) return std::unexpected(no_shadow.error());
  p->shadow_fallback = std::move(*no_shadow);
  // Both programs share one text and differ only in the constant CUSTOM_MATERIAL. The sources are
  // joined because WGSL has no include; the order of its module-level declarations does not
  // matter.
  for (int custom = 0; custom < 2; ++custom) {
    const std::string text = with_packed_rgba(
        kStem, std::string(kColorWgsl) + "const CUSTOM_MATERIAL: bool = " + (custom ? "true" : "false") + ";\n" +
                   std::string(kMaterialWgsl) + std::string(kEnvironmentWgsl) + std::string(material_maps_wgsl()) +
                   std::string(kRenderWgsl));
    auto module = build_shader_module(context, custom ? "mesh.custom" : "mesh", text);
    if (!module) return std::unexpected(std::move(module.error()));
    p->modules[custom] = std::move(*module);
  }
  // One shadow pipeline with a single sample serves both sets, as the sample count of the frame
  // does not apply to the shadow map.
  auto shadow = make_pipeline(context, *p, Kind::Shadow, 1, true);
  if (!shadow) return std::unexpected(std::move(shadow.error()));
  p->shadow = std::move(*shadow);
  PipelineGroupBuilder builder(context, kStem);
  // The results of the builder's steps are not checked one by one; finish reports a failure of any
  // of them.
  auto module =
      builder.module("output.shader", with_packed_rgba(kStem, std::string(kColorWgsl) + std::string(kOutputWgsl)));
  const WGPUBindGroupLayout layouts[] = {p->output_layout.get()};
  p->output = builder.compute_pipeline("output.pipeline", builder.pipeline_layout("output.pl", layouts), module,
                                       "output_to_buffer");
  if (auto done = builder.finish(); !done) return std::unexpected(done.error());
  return p;
}

// The lock is held through the build, so callers that arrive meanwhile wait for it and get the
// same pipelines. An error is kept and returned to later callers without another attempt.
std::expected<MeshPipelines*, std::string> MeshSection::pipelines(const GpuContext& context) {
  std::lock_guard lock(mutex_);
  if (!built_ && error_.empty()) {
    // The context of the first caller decides whether 4x sets are allowed for the life of the
    // section.
    auto made = build_mesh_pipelines(context, context.supports_hdr_msaa4);
    if (made) {
      built_ = std::move(*made);
    } else {
      error_ = made.error();
    }
  }
  if (!error_.empty()) return std::unexpected(error_);
  return built_.get();
}

// Compiles nothing, so setting up the registry stays cheap. If the builder has failed, the section
// is left null and shared_mesh_section reports the group as missing.
void build_mesh_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  if (builder.finish()) registry.mesh = std::make_shared<MeshSection>();
}

// Creates nothing itself: prepare must have run for the same sample count. The pointer stays valid
// as long as the pipelines do, because prepare fills each set at most once.
std::expected<const MeshPipelineSet*, std::string> select_mesh_pipeline_set(const MeshPipelines& pipelines,
                                                                           uint32_t samples) {
  if (samples < 2) {
    if (!pipelines.single) return std::unexpected(std::string("SCENE3D_HDR_UNAVAILABLE: HDR pipeline was not created"));
    return &*pipelines.single;
  }
  if (!pipelines.msaa) {
    return std::unexpected(std::string("SCENE3D_HDR_MSAA_UNAVAILABLE: HDR 4x pipeline was not created"));
  }
  return &*pipelines.msaa;
}

std::expected<MeshSection*, std::string> shared_mesh_section() {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  if (!(*registry)->mesh) return std::unexpected((*registry)->missing_group(kStem));
  return (*registry)->mesh.get();
}

// Two different failures can come back from here: the registry or its mesh group is absent, or the
// shared part could not be built.
std::expected<MeshPipelines*, std::string> shared_mesh_pipelines(const GpuContext& context) {
  auto section = shared_mesh_section();
  if (!section) return std::unexpected(section.error());
  return (*section)->pipelines(context);
}

// WebGPU bind groups cannot be changed once made, so an item with its own field texture needs a
// new group. It repeats the frame's bindings 0 to 5 and replaces binding 6. The numbers follow the
// order of the frame layout in build_mesh_pipelines and must change with it.
BindGroupHandle create_mesh_field_bind_group(const GpuContext& context, const MeshPipelines& pipelines,
                                             const MeshFrameBindings& frame, WGPUTextureView field) {
  return make_render_bind_group(context, pipelines.frame_layout.get(), gpu_label(kStem, "field.bg"),
                                {{0, frame.scene},
                                 {1, frame.output},
                                 {2, frame.ground},
                                 {3, nullptr, frame.input},
                                 {4, nullptr, frame.shadow},
                                 {5, nullptr, frame.opaque_copy},
                                 {6, nullptr, field},
                                 {7, nullptr, nullptr, pipelines.field_sampler.get()}});
}

uint64_t mesh_pipeline_builds() { return g_pipeline_builds.load(); }

}  // namespace quorvane::gpu
