/*
 * Draws one 3D frame as a chain of render passes over a shared set of targets and ends with a
 * compute pass that writes the frame buffer. `run_mesh_render` checks the scene, takes the frame
 * lock, fits the scene block to the shadow map it will use, fetches targets by key, and records
 * shadow, opaque, ground, translucent and output work in that order, since later passes read or
 * draw over what earlier ones left. An item's flags go through `mesh_pipeline_variant` to pick its
 * pipelines, and its buffers have the form that `mesh_raster_buffers` returns. The target cache
 * and the object pool are shared by the whole process and come into being on first use.
 */
#include "gpu/mesh/mesh_render_pass.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "base/first_use.h"
#include "gpu/layer/pass_support.h"
#include "gpu/material/environment_textures.h"
#include "gpu/material/material_map_textures.h"
#include "gpu/mesh/mesh_pipelines.h"
#include "gpu/pipeline_registry.h"
#include "gpu/texture_bridge/texture_bridge.h"
#include "gpu/render/render_target.h"
#include "gpu/timing/gpu_pass_timing.h"
#include "logging/log.h"

namespace quorvane::gpu {

using namespace wgpu;

// The targets of one frame size and configuration (see MeshTargetKey).
struct MeshTargets {
  // Passes draw into this target; its `result` is the texture that the frame copies and the output
  // pass read.
  ColorTarget color;
  DepthTarget depth;
  TextureAndView shadow_map;   // 1 x 1 without shadows
  TextureAndView opaque_copy;  // 1 x 1 without translucent items
  TextureAndView ground_copy;  // 1 x 1 without the ground catcher
};

namespace {
constexpr std::string_view kStem = "mesh";

// `get()` makes the object when it is missing, while `made()` only looks and returns null before
// the first `get()`. The query and clear functions below rely on that difference.
constinit base::FirstUse<MeshTargetCache<MeshTargets>> target_cache;
constinit base::FirstUse<ObjectUniformPool<MeshObjectUniform>> object_pool;

// Builds a complete set or returns the first error; the shared pointer releases the textures
// already made when a later one fails. `shadow_size` must be at least 1, because a texture cannot
// have a zero side; the caller passes 1 when there are no shadows.
std::expected<std::shared_ptr<const MeshTargets>, std::string> make_mesh_targets(
    const GpuContext& context, uint32_t width, uint32_t height, uint32_t samples, uint32_t shadow_size,
    bool layered, bool ground) {
  auto out = std::make_shared<MeshTargets>();
  auto color = make_color_target(context, width, height, ColorTargetFormat::Rgba16Float, samples, kStem);
  if (!color) return std::unexpected(color.error());
  out->color = std::move(*color);
  auto depth = make_depth_target(context, width, height, samples, kStem);
  if (!depth) return std::unexpected(depth.error());
  out->depth = std::move(*depth);
  // The map needs both usages: the shadow pass draws into it as an attachment and the later passes
  // sample it.
  auto shadow_map = make_texture(context, shadow_size, shadow_size, kDepthFormat,
                                 TextureUsage::RenderAttachment | TextureUsage::TextureBinding, 1,
                                 gpu_label(kStem, "shadow.depth"));
  if (!shadow_map) return std::unexpected(shadow_map.error());
  out->shadow_map = std::move(*shadow_map);
  // The format equals the colour target's, as a texture-to-texture copy requires. The 1 x 1 form
  // exists so that the frame's bind group has a view to hold even when nothing is copied.
  auto opaque_copy = make_texture(context, layered ? width : 1, layered ? height : 1, TextureFormat::RGBA16Float,
                                  TextureUsage::TextureBinding | TextureUsage::CopyDst, 1,
                                  gpu_label(kStem, "opaque_copy"));
  if (!opaque_copy) return std::unexpected(opaque_copy.error());
  out->opaque_copy = std::move(*opaque_copy);
  auto ground_copy = make_texture(context, ground ? width : 1, ground ? height : 1, TextureFormat::RGBA16Float,
                                  TextureUsage::TextureBinding | TextureUsage::CopyDst, 1,
                                  gpu_label(kStem, "ground_copy"));
  if (!ground_copy) return std::unexpected(ground_copy.error());
  out->ground_copy = std::move(*ground_copy);
  return out;
}

// Divides before multiplying, so the test itself cannot overflow; the check on `a` prevents a
// division by zero. With a = 2^40 and b = 2^30, the maximum divided by a is 2^24 - 1, which is
// less than b, so the result is the maximum.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  return a != 0 && b > std::numeric_limits<uint64_t>::max() / a ? std::numeric_limits<uint64_t>::max() : a * b;
}

// Compares `b` with the room left above `a`; testing a + b directly would wrap around before it
// could be compared.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

// Flags are tested in order of precedence: translucent, then masked, then preset and replace. So 4
// + 8 + 64 gives `transmissive` although the masked bit is set, 32 + 16 gives `opaque_replace`,
// and 0 gives `custom_opaque`. The transmissive bit has no effect without the translucent one.
MeshPipelineVariant mesh_pipeline_variant(uint32_t flags) {
  if ((flags & kMeshTranslucent) != 0) {
    return (flags & kMeshTransmissive) != 0 ? MeshPipelineVariant::transmissive : MeshPipelineVariant::alpha;
  }
  if ((flags & kMeshMasked) != 0) return MeshPipelineVariant::masked;
  const bool replaces = (flags & kMeshReplaces) != 0;
  if ((flags & kMeshPreset) != 0) return replaces ? MeshPipelineVariant::opaque_replace : MeshPipelineVariant::opaque;
  return replaces ? MeshPipelineVariant::custom_opaque_replace : MeshPipelineVariant::custom_opaque;
}

// This is the weight the cache charges against its budget; the 1 x 1 placeholders are not counted.
// For 1920 x 1080 at 4 samples, layered, with a 2048 shadow map: 99,532,800 for colour and depth,
// 16,588,800 resolved, 16,588,800 for the copy and 16,777,216 for shadows, 149,487,616 in all.
// Three such sets fit in 512 MiB and a fourth does not.
uint64_t mesh_target_bytes(const MeshTargetKey& key) {
  const uint64_t pixels = saturating_mul(key.width, key.height);
  const uint64_t sampled = saturating_mul(pixels, key.samples);
  uint64_t out = saturating_add(saturating_mul(sampled, 8), saturating_mul(sampled, 4));
  // With one sample there is no separate resolved texture to count.
  if (key.samples > 1) out = saturating_add(out, saturating_mul(pixels, 8));
  if (key.layered) out = saturating_add(out, saturating_mul(pixels, 8));
  if (key.ground) out = saturating_add(out, saturating_mul(pixels, 8));
  return saturating_add(out, saturating_mul(saturating_mul(key.shadow_size, key.shadow_size), 4));
}

std::expected<std::shared_ptr<const MeshGpuBuffers>, std::string> mesh_raster_buffers(
    const GpuContext& context, uint64_t key, const MeshSource& mesh) {
  if (key != 0) return get_mesh_gpu_buffers(context, key, mesh);
  auto geometry = build_mesh_gpu_geometry(mesh);
  if (!geometry) return std::unexpected(std::move(geometry.error()));
  // A null pointer here is a success, not an error: the mesh has nothing to draw, and the raster
  // skips an item whose `buffers` is null.
  if (!*geometry) return std::shared_ptr<const MeshGpuBuffers>();
  return upload_mesh_gpu_buffers(context, **geometry);
}

ObjectUniformPool<MeshObjectUniform>& mesh_object_uniform_pool() {
  return object_pool.get();
}

MeshTargetCache<MeshTargets>& mesh_render_target_cache() {
  return target_cache.get();
}

// Asks through `made()`, so the question does not itself create the cache.
bool mesh_render_target_cache_created() {
  return target_cache.made() != nullptr;
}

bool mesh_object_uniform_pool_created() {
  return object_pool.made() != nullptr;
}

void clear_mesh_render_target_cache() {
  if (auto* cache = target_cache.made()) cache->clear();
}

void clear_mesh_object_uniform_pool() {
  if (auto* pool = object_pool.made()) pool->clear();
}

// Bad layers or a field frame of the wrong size are refused before any GPU work is made. The frame
// lock is then held until the return, so recording and submission of two frames never interleave.
// The caller's scene is not changed; corrections go into a local copy of its block.
std::expected<LayerBuffer, std::string> run_mesh_render(const GpuContext& context, const MeshRasterScene& scene,
                                                        uint32_t width, uint32_t height, const LayerBuffer& input,
                                                        uint32_t samples, std::span<const uint8_t> field) {
  const std::span<const MeshRasterItem> items = scene.items;
  // This check lets the code below index `items` by layer without testing again. The list alone
  // decides which translucent items are drawn: one that is flagged but not listed is skipped by
  // the opaque loops and gets no colour, and an index listed twice is drawn twice.
  for (const uint32_t layer : scene.layers) {
    if (layer >= items.size() || (items[layer].flags & kMeshTranslucent) == 0) {
      return std::unexpected(std::string("mesh raster: a translucent item lies outside the items"));
    }
  }
  // The product is widened to `size_t` before multiplying, so large frames do not wrap at 32 bits.
  // A 1920 x 1080 field must hold 8,294,400 bytes.
  if (!field.empty() && field.size() != size_t(width) * height * 4) {
    return std::unexpected(std::string("mesh raster: the field frame does not match the frame size"));
  }
  if (auto fits = check_frame_binding(context, "mesh raster", width, height); !fits) {
    return std::unexpected(fits.error());
  }
  // Reduces any request to the two supported counts: 0 and 1 become 1, while 2, 3 or 8 become 4.
  // The targets, pipelines and cache key below all use the reduced value.
  samples = samples >= 2 ? 4 : 1;
  auto section = shared_mesh_section();
  if (!section) return std::unexpected(section.error());
  // Whole frames one at a time: the targets, the object pool and the pipelines are shared.
  std::lock_guard frame_lock((*section)->frame_lock);
  auto programs = (*section)->pipelines(context);
  if (!programs) return std::unexpected(programs.error());
  MeshPipelines& prog = **programs;
  prog.prepare(context, samples);
  // The set has to be chosen for the same sample count as the targets, because a render pipeline
  // must match the sample count of its pass's attachments.
  auto selected = select_mesh_pipeline_set(prog, samples);
  if (!selected) return std::unexpected(selected.error());
  const MeshPipelineSet& pipes = **selected;

  // A copy, because the shadow fields are rewritten below to describe the map that is really used.
  SceneParams params = scene.scene;
  // The one test for whether an item has geometry. It must hold before `draw_item` is called,
  // which dereferences `buffers` unchecked; the stage list, shadow casters and layer timing use
  // the same test so that they agree on what is drawn.
  const auto drawn = [&](const MeshRasterItem& item) {
    return item.buffers && item.buffers->index_count > 0 && !item.buffers->ranges.empty();
  };
  bool casters = false;
  for (const MeshRasterItem& item : items) casters = casters || (drawn(item) && (item.flags & kMeshCastsShadow) != 0);
  // All three must hold: a drawable caster, the filter switched on, and a map of at least one
  // texel. A scene whose casters are all empty therefore pays for no shadow pass.
  const bool shadows = casters && params.shadow_filter[0] > 0.5f && params.shadow_quality[2] >= 1.0f;
  uint32_t shadow_size = 1;
  if (shadows) {
    // Limits the map to what the device can create. A request for 16384 where the limit is 8192
    // gives a map of 8192, and the two lines below set the block's size to 8192 and its texel step
    // to 1/8192.
    shadow_size = std::min(uint32_t(params.shadow_quality[2]), context.limits().maxTextureDimension2D);
    // A smaller map keeps the same light-space box: only the texel size changes.
    params.shadow_quality[2] = float(shadow_size);
    params.shadow_params[3] = 1.0f / float(shadow_size);
  } else {
    // Clears the fields so that the block agrees with the 1 x 1 map, which is bound but never
    // drawn into.
    params.shadow_filter = {};
    params.shadow_quality[2] = 0.0f;
  }
  const bool layered = !scene.layers.empty();
  // Depth and normal output skip both the background and the ground catcher.
  const bool beauty = scene.output.output_mode == 0;
  // The ground catcher shows the casters' shadow: without a shadow map it has nothing to show.
  const bool ground = beauty && shadows && scene.ground.extent[0] > 0.0f;

  // Each item's flags with whether its object block asks for a preset (codes 1 to 30).
  const auto flags_of = [&](const MeshRasterItem& item) {
    // The code is stored as a float, so the bounds lie half a unit outside 1 and 30. With item
    // flags 16, a code of 3 gives 48 and the `opaque_replace` variant, while 0 leaves 16 and gives
    // `custom_opaque_replace`. A preset bit already set on the item is kept in either case.
    const float code = item.object.pattern[0];
    return item.flags | (code > 0.5f && code < 30.5f ? kMeshPreset : 0u);
  };

  // The key holds the corrected values, so requests for 3 and 4 samples share a set. Without
  // shadows the key says 0 while the texture is made with side 1, which keeps the placeholder out
  // of the byte count.
  auto got = mesh_render_target_cache().get(
      {width, height, samples, shadows ? shadow_size : 0, layered, ground}, [&] {
        return make_mesh_targets(context, width, height, samples, shadows ? shadow_size : 1,
                                 layered, ground);
      });
  if (!got) return std::unexpected(got.error());
  // The reference stays valid because `got` holds the shared pointer to the end of the function,
  // even if the cache evicts the set meanwhile.
  const MeshTargets& set = **got;
  const ColorTarget* color = &set.color;
  const DepthTarget* depth_target = &set.depth;
  const TextureAndView* shadow_map = &set.shadow_map;
  const TextureAndView* opaque_copy = &set.opaque_copy;
  // The frames sampled as textures: the input under an "input" background or a field operator
  // on the input, the layer's field frame whenever there is one. Their copies run in a command
  // buffer of their own ahead of the raster.
  const bool input_field = std::any_of(items.begin(), items.end(), [&](const MeshRasterItem& item) {
    return drawn(item) && item.field == MeshFieldSource::input && item.object.field[0] > 0.5f;
  });
  const bool input_background = beauty && std::lround(params.background_params[0]) == 1;
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  const TextureBridgePipelines* bridge = nullptr;
  // The bridge is looked up only when some frame has to be sampled as a texture; otherwise
  // `bridge` stays null and neither use below is reached.
  if (input_background || input_field || !field.empty()) {
    auto record = shared_registry_record(&GpuPipelineRegistry::texture_bridge, "texture_bridge");
    if (!record) return std::unexpected(record.error());
    bridge = *record;
  }
  std::optional<TextureBridgeOutput> input_texture;
  // One copy of the input serves both the background and the field operators.
  if (input_background || input_field) {
    auto made = encode_texture_bridge_pass(*bridge, context, encoder.get(), input, width, height);
    if (!made) return std::unexpected(std::move(made.error()));
    input_texture = std::move(*made);
  }
  // Declared outside the branch so that the buffer and its texture outlast the encoding and the
  // submit.
  std::optional<LayerBuffer> field_buffer;
  std::optional<TextureBridgeOutput> field_texture;
  if (!field.empty()) {
    field_buffer.emplace(make_gpu_buffer_with(context, field, kLayerUsage, gpu_label(kStem, "field")), field.size());
    auto made = encode_texture_bridge_pass(*bridge, context, encoder.get(), *field_buffer, width, height);
    if (!made) return std::unexpected(std::move(made.error()));
    field_texture = std::move(*made);
  }
  // Submissions to a queue run in order, so the raster finds the copies finished. When nothing was
  // bridged, the first encoder is still empty and goes on to record the raster.
  if (input_texture || field_texture) {
    submit_encoder(context, std::move(encoder));
    encoder = make_encoder(context, gpu_label(kStem, "raster.enc"));
  }
  const WGPUTextureView fallback_view = prog.fallback_texture.view.get();
  const WGPUTextureView input_view = input_texture ? input_texture->texture.view.get() : fallback_view;

  // Must come after the shadow corrections, since the uniform buffer takes its contents from
  // `params` here.
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "scene.uniforms"));
  BufferHandle output_block = make_uniform(context, scene.output, gpu_label(kStem, "output.uniforms"));
  BufferHandle ground_block = make_uniform(context, scene.ground, gpu_label(kStem, "ground.uniforms"));
  // The object entries of the frame, held until its work is submitted.
  std::vector<MeshObjectParams> blocks;
  blocks.reserve(items.size());
  // Items with nothing to draw get a block too, which keeps `objects[i]` matched to `items[i]`.
  for (const MeshRasterItem& item : items) blocks.push_back(item.object);
  const std::vector<std::shared_ptr<MeshObjectUniform>> objects =
      encode_mesh_object_pass(mesh_object_uniform_pool(), context, prog.object_layout.get(), blocks);
  // One missing block fails the whole frame, because `draw_item` uses `objects[i]` without a test.
  for (const auto& entry : objects) {
    if (!entry) return std::unexpected(std::string("mesh raster: an object block was not created"));
  }
  const BindGroupHandle environment_group =
      bind_environment(context, *prog.environment, prog.environment->fragment_layout.get(),
                       scene.environment_textures);
  // The frame's group with the shadow map (the shadow pass, which draws into the map, holds the
  // stand-in there; the ground pass holds the ground copy in place of the opaque copy), and
  // with the frame an item's field operator samples: the bridged input or field frame, or the
  // stand-in.
  enum PassKind { kMainPass, kShadowPass, kGroundPass };
  // Indexed by pass kind and then by field source (0 none, 1 input, 2 field). An entry is made
  // when first asked for and reused for the rest of the frame, so at most nine groups are created
  // however many items there are.
  BindGroupHandle groups[3][3];
  const auto group_of = [&](PassKind pass_kind, MeshFieldSource source) -> WGPUBindGroup {
    const int f = source == MeshFieldSource::field ? 2 : source == MeshFieldSource::input ? 1 : 0;
    const bool shadow_pass = pass_kind == kShadowPass;
    BindGroupHandle& g = groups[pass_kind][f];
    if (!g.get()) {
      WGPUTextureView field_view = fallback_view;
      if (f == 1 && input_texture) field_view = input_texture->texture.view.get();
      if (f == 2 && field_texture) field_view = field_texture->texture.view.get();
      MeshFrameBindings frame;
      frame.scene = block.get();
      frame.output = output_block.get();
      frame.ground = ground_block.get();
      frame.input = input_view;
      frame.shadow = shadow_pass ? prog.shadow_fallback.view.get() : shadow_map->view.get();
      // The translucent passes use the same `kMainPass` groups as the opaque pass. The group
      // refers to the texture and not to its contents, so refreshing the copy between passes needs
      // no new group.
      frame.opaque_copy = pass_kind == kGroundPass ? set.ground_copy.view.get() : opaque_copy->view.get();
      g = create_mesh_field_bind_group(context, prog, frame, field_view);
    }
    return g.get();
  };

  // Sets the pipeline and fills all four groups with neutral contents, so that draws without an
  // item, such as the background, are complete. It has to run before `draw_item` in each pass:
  // only this sets the pipeline and group 1, and a new pass starts with nothing bound.
  auto bind = [&](WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, PassKind pass_kind = kMainPass) {
    api().RenderPassEncoderSetPipeline(pass, pipeline);
    api().RenderPassEncoderSetBindGroup(pass, 0, group_of(pass_kind, MeshFieldSource::none), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(pass, 1, environment_group.get(), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(pass, 2, prog.maps->neutral.get(), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(pass, 3, prog.neutral_object.group.get(), 0, nullptr);
  };
  // One item from its buffers: its frame group, material maps and object block, one
  // `draw_indexed` per material run.
  auto draw_item = [&](WGPURenderPassEncoder pass, size_t i, PassKind pass_kind = kMainPass) {
    // Replaces groups 0, 2 and 3 for this item and leaves the pipeline and the environment as
    // `bind` set them.
    const MeshRasterItem& item = items[i];
    api().RenderPassEncoderSetBindGroup(pass, 0, group_of(pass_kind, item.field), 0, nullptr);
    api().RenderPassEncoderSetBindGroup(
        pass, 2, item.material_maps != nullptr ? item.material_maps : prog.maps->neutral.get(), 0, nullptr);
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
  // The order here must equal the order of the `next_writes` calls below, which hand out slots by
  // position. With shadows and translucency but no ground the slots are shadow 0, opaque 1,
  // translucency 2 and output 3.
  std::vector<std::string_view> stages;
  if (shadows) stages.push_back("shadow");
  stages.push_back("opaque");
  if (ground) stages.push_back("ground");
  if (translucency) stages.push_back("translucency");
  stages.push_back("output");
  std::optional<GpuPassTimer> timer =
      begin_gpu_pass_timer(context.device.get(), context.gpu_timing, "scene3d", stages);
  // Filled completely before the first pass, so the pointers `next_writes` gives out stay valid.
  // It stays empty without a timer, and `next_writes` then returns null for each pass.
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
                        bind(pass, prog.shadow.get(), kShadowPass);
                        for (size_t i = 0; i < items.size(); ++i) {
                          // Translucency is not tested here, so a translucent item with the caster
                          // flag throws a shadow as well.
                          if (drawn(items[i]) && (items[i].flags & kMeshCastsShadow) != 0) draw_item(pass, i, kShadowPass);
                        }
                      });
  }
  RenderPassStart main_start;
  // The multisampled colour and the depth are kept only for a later pass that draws over them.
  main_start.store = layered || ground;
  main_start.timestamp_writes = next_writes();
  record_render_pass(encoder.get(), gpu_label(kStem, "pass"), *color, depth_target, main_start,
                     [&](WGPURenderPassEncoder pass) {
                       // The background goes in before any item so that the items are drawn over
                       // it.
                       if (beauty) {
                         bind(pass, pipes.background.get());
                         api().RenderPassEncoderDraw(pass, 3, 1, 0, 0);
                       }
                       // The nearest depth of the opaque items first, then their colour at that
                       // depth; masked items last, so that these reject more of their fragments
                       // early.
                       WGPURenderPipeline bound = nullptr;
                       // Rebinds only when the pipeline changes. Skipping is fine because
                       // `draw_item` sets the groups that differ between items anyway.
                       const auto use = [&](WGPURenderPipeline pipeline) {
                         if (pipeline != bound) bind(pass, pipeline);
                         bound = pipeline;
                       };
                       for (size_t i = 0; i < items.size(); ++i) {
                         const uint32_t flags = flags_of(items[i]);
                         const MeshPipelineVariant v = mesh_pipeline_variant(flags);
                         // Masked items stay out of the depth-first sweep: depth from their uncut
                         // triangles could hide what should be seen through the holes.
                         if (!drawn(items[i]) || v == MeshPipelineVariant::masked || (flags & kMeshTranslucent) != 0) continue;
                         use(pipes.depth_of(v));
                         draw_item(pass, i);
                       }
                       // Two sweeps over the items, unmasked and then masked. For masked A, opaque
                       // B and masked C, the first loop lays down the depth of B, and the colour
                       // draws then run B, A, C.
                       for (const bool masked : {false, true}) {
                         for (size_t i = 0; i < items.size(); ++i) {
                           const uint32_t flags = flags_of(items[i]);
                           const MeshPipelineVariant v = mesh_pipeline_variant(flags);
                           if (!drawn(items[i]) || (flags & kMeshTranslucent) != 0 ||
                               (v == MeshPipelineVariant::masked) != masked) {
                             continue;
                           }
                           use(pipes.pipeline(v));
                           draw_item(pass, i);
                         }
                       }
                     });
  // The frame so far (resolved) into one of the copies a later pass reads.
  const auto copy_frame = [&](const TextureAndView& copy) {
    WGPUTexelCopyTextureInfo from{};
    from.texture = color->result.texture.get();
    from.aspect = TextureAspect::All;
    WGPUTexelCopyTextureInfo to{};
    to.texture = copy.texture.get();
    to.aspect = TextureAspect::All;
    const WGPUExtent3D extent{width, height, 1};
    api().CommandEncoderCopyTextureToTexture(encoder.get(), &from, &to, &extent);
  };
  // The ground catcher over the pixels that no opaque item covers, mixed over a copy of them.
  if (ground) {
    // The catcher needs a copy because it cannot sample the colour target while drawing into it.
    copy_frame(set.ground_copy);
    RenderPassStart start;
    // Keeping colour and depth makes this pass continue the opaque one: the kept depth is what
    // tells covered pixels from open ones.
    start.keep_color = true;
    start.keep_depth = true;
    start.store = true;
    start.timestamp_writes = next_writes();
    record_render_pass(encoder.get(), gpu_label(kStem, "ground.pass"), *color, depth_target, start,
                       [&](WGPURenderPassEncoder pass) {
                         bind(pass, pipes.ground.get(), kGroundPass);
                         api().RenderPassEncoderDraw(pass, 6, 1, 0, 0);
                       });
  }
  // Translucent items one at a time, farthest first: the frame so far is copied for the item
  // to blend over or refract, its nearest surface is found in depth, then shaded.
  const WGPUPassTimestampWrites* translucency_writes = translucency ? next_writes() : nullptr;
  // Finds the last layer that really draws, since an empty one at the end of the list would never
  // write the closing timestamp. If the third of three layers has no geometry, this is 1.
  size_t last_layer = 0;
  for (size_t k = 0; k < scene.layers.size(); ++k) {
    if (drawn(items[scene.layers[k]])) last_layer = k;
  }
  bool first_layer = true;
  for (size_t k = 0; k < scene.layers.size(); ++k) {
    const uint32_t i = scene.layers[k];
    if (!drawn(items[i])) continue;
    // Copied again for each item, so that a nearer item sees the farther translucent ones already
    // in the frame, at the cost of one full-frame copy per item.
    copy_frame(*opaque_copy);
    RenderPassStart start;
    start.keep_color = true;
    start.keep_depth = true;
    start.store = true;
    WGPUPassTimestampWrites layer_writes{};
    if (translucency_writes != nullptr) {
      layer_writes = *translucency_writes;
      // The first drawn layer writes only the start time and the last only the end time. With
      // three layers the middle one gets no timestamps at all, and a single layer writes both.
      if (!first_layer) layer_writes.beginningOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
      if (k != last_layer) layer_writes.endOfPassWriteIndex = WGPU_QUERY_SET_INDEX_UNDEFINED;
      if (first_layer || k == last_layer) start.timestamp_writes = &layer_writes;
    }
    first_layer = false;
    record_render_pass(encoder.get(), gpu_label(kStem, "layered.pass"), *color, depth_target, start,
                       [&](WGPURenderPassEncoder pass) {
                         const MeshPipelineVariant v = mesh_pipeline_variant(flags_of(items[i]));
                         // The depth draw comes first so that only the item's nearest surface is
                         // shaded; without it, overlapping folds of one mesh could blend over each
                         // other.
                         bind(pass, pipes.depth_of(v));
                         draw_item(pass, i);
                         bind(pass, pipes.pipeline(v));
                         draw_item(pass, i);
                       });
  }
  const uint64_t size = frame_buffer_size(width, height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "output")), size);
  // The output pass reads the resolved colour and not the multisampled target, so the same
  // bindings serve both sample counts.
  BindGroupHandle output_bg = make_render_bind_group(
      context, prog.output_layout.get(), gpu_label(kStem, "output.bg"),
      {{0, nullptr, color->result.view.get()}, {1, output_block.get()}, {2, out.get()}});
  // Takes the last slot, `output`, which is always the final entry of `stages`.
  record_compute_pass(encoder.get(), gpu_label(kStem, "output.pass"), prog.output.get(), output_bg.get(),
                      workgroups_16(width), workgroups_16(height), next_writes());
  // Resolving records commands, so it has to happen before the encoder is submitted; the timer can
  // be finished only after the submit.
  if (timer) resolve_gpu_pass_timer(*timer, encoder.get());
  submit_encoder(context, std::move(encoder));
  if (timer) finish_gpu_pass_timer(std::move(*timer), context);
  return out;
}

}  // namespace quorvane::gpu
