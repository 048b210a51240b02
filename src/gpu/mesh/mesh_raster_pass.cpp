/*
 * Draws a 3D scene with compute passes alone, building its programs once and then running them
 * over one frame's geometry. A run checks the lists and sizes, fits the shadow map beside the
 * frame in one work buffer, uploads everything, and records all passes into a single encoder that
 * is submitted at the end. The opaque passes go from clear through shadow, depth and id to
 * shading; then each translucent item repeats its own clear, depth, id and blend over the same
 * work and output buffers. The order of recording is therefore the order of drawing and must not
 * change.
 */
#include "gpu/mesh/mesh_raster_pass.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "gpu/layer/pass_support.h"
#include "gpu/mesh/material_data.h"
#include "gpu/once_cell.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kWgsl =
#include "gpu/mesh/mesh_raster.wgsl.inc"
    ;
constexpr std::string_view kColorWgsl =
#include "gpu/mesh/scene_color.wgsl.inc"
    ;
constexpr std::string_view kMaterialWgsl =
#include "gpu/mesh/material_library.wgsl.inc"
    ;
constexpr std::string_view kStem = "mesh";

// Module, layout and pipeline calls are not checked one by one; the builder's `finish` reports
// their failure, so it has to be checked before the handles are returned.
std::expected<MeshRasterPipelines, std::string> build(const GpuContext& context) {
  MeshRasterPipelines out;
  PipelineGroupBuilder builder(context, kStem);
  // The two programs have the same text except for the value of `CUSTOM_MATERIAL`. That keeps
  // their entry points and bindings identical, so a shading pass can swap one for the other
  // without new bind groups.
  auto program = [](bool custom) {
    return with_packed_rgba(kStem,
                            std::string(kColorWgsl) + "const CUSTOM_MATERIAL: bool = " +
                                (custom ? "true" : "false") + ";\n" + std::string(kMaterialWgsl) +
                                std::string(environment_lighting_wgsl()) + std::string(kWgsl));
  };
  auto module = builder.module("raster.shader", program(false));
  auto custom_module = builder.module("raster.custom.shader", program(true));
  // Binding numbers are a contract with the buffer lists in `run_mesh_raster`, which are given in
  // this order: 0 block, 1 vertices, 2 triangles, 3 objects, 4 input, 5 unused, 6 work, 7 output,
  // 8 material. Just 6 and 7 are writable.
  std::vector<LayoutEntry> entries = {{0, BindingKind::Uniform}};
  for (uint32_t i = 1; i <= 5; ++i) entries.push_back({i, BindingKind::ReadStorage});
  for (uint32_t i = 6; i <= 7; ++i) entries.push_back({i, BindingKind::ReadWriteStorage});
  entries.push_back({8, BindingKind::ReadStorage});  // material data
  out.layout = builder.bind_group_layout("raster.bgl", entries);
  auto environment = shared_environment_bindings();
  if (!environment) return std::unexpected(environment.error());
  // The position in this array is the group index: the raster's buffers are group 0 and the
  // environment is group 1, as `record` sets them.
  const wgpu::WGPUBindGroupLayout layouts[] = {out.layout.get(),
                                               (*environment)->compute_layout.get()};
  auto layout = builder.pipeline_layout("raster.pl", layouts);
  out.clear = builder.compute_pipeline("raster.clear.pipeline", layout, module, "clear");
  out.shadow_clear =
      builder.compute_pipeline("shadow.clear.pipeline", layout, module, "shadow_clear");
  out.shadow_raster = builder.compute_pipeline("shadow.pipeline", layout, module, "shadow_raster");
  out.raster_depth =
      builder.compute_pipeline("raster.depth.pipeline", layout, module, "raster_depth");
  out.raster_id = builder.compute_pipeline("raster.id.pipeline", layout, module, "raster_id");
  out.shade = builder.compute_pipeline("raster.shade.pipeline", layout, module, "shade");
  out.layer_clear = builder.compute_pipeline("layered.clear.pipeline", layout, module, "layer_clear");
  out.layer_depth = builder.compute_pipeline("layered.depth.pipeline", layout, module, "layer_depth");
  out.layer_id = builder.compute_pipeline("layered.id.pipeline", layout, module, "layer_id");
  out.layer_blend = builder.compute_pipeline("layered.blend.pipeline", layout, module, "layer_blend");
  // Only the two passes that shade have a custom variant; clear, depth and id passes come from the
  // first module in either case.
  out.shade_custom = builder.compute_pipeline("raster.shade.custom.pipeline", layout, custom_module, "shade");
  out.layer_blend_custom =
      builder.compute_pipeline("layered.blend.custom.pipeline", layout, custom_module, "layer_blend");
  if (auto done = builder.finish(); !done) return std::unexpected(std::move(done.error()));
  return out;
}

// A storage buffer of the values, at least one element long (a binding must not be empty).
template <class T>
BufferHandle storage_of(const GpuContext& context, std::span<const T> values,
                        std::string_view word) {
  const T fill{};
  const std::span<const T> data = values.empty() ? std::span<const T>(&fill, 1) : values;
  return make_storage_with(context, data, gpu_label(kStem, word));
}

// Workgroups of 64 triangles, at most 65535 along x.
std::pair<uint32_t, uint32_t> triangle_groups(uint64_t triangles) {
  // Rounds up twice: 200 triangles give 4 groups, so {4, 1}; 70000 groups give {65535, 2}, a grid
  // with more groups than the triangles fill. No triangles give {1, 0}, and `record` dispatches
  // nothing for a zero side.
  const uint64_t groups = (triangles + 63) / 64;
  const uint32_t x = uint32_t(std::clamp<uint64_t>(groups, 1, 65535));
  return {x, uint32_t((groups + x - 1) / x)};
}

}  // namespace

std::expected<const MeshRasterPipelines*, std::string> shared_mesh_raster_pipelines() {
  using Outcome = std::expected<std::shared_ptr<const MeshRasterPipelines>, std::string>;
  // One cell serves the whole process and its pipelines belong to the shared context's device, so
  // `run_mesh_raster` must be given a context of that same device.
  static OnceCell<Outcome> cell;
  const Outcome got = cell.get_or_build([]() -> Outcome {
    auto context = shared_gpu_context();
    if (!context) return std::unexpected(context.error());
    auto built = build(**context);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const MeshRasterPipelines>(std::move(*built));
  });
  if (!got) return std::unexpected(got.error());
  return got->get();  // kept alive by the cell
}

std::expected<LayerBuffer, std::string> run_mesh_raster(const GpuContext& context,
                                                        const MeshRasterPipelines& pipelines,
                                                        MeshRasterParams params,
                                                        const MeshRasterGeometry& geometry,
                                                        const LayerBuffer& input) {
  // Normals are required for every position, while colours may be left out entirely; a partly
  // filled colour list is refused because the interleaving below indexes all three by the same
  // vertex.
  if (geometry.normals.size() != geometry.positions.size() ||
      (!geometry.colours.empty() && geometry.colours.size() != geometry.positions.size())) {
    return std::unexpected(std::string("mesh raster: attribute count does not match positions"));
  }
  for (const MeshRasterLayer& layer : geometry.layers) {
    // The sum is taken in 64 bits so that a large first triangle plus a count cannot wrap round
    // and pass the test.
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
  if (auto fits = check_frame_binding(context, "mesh raster", params.width, params.height); !fits) {
    return std::unexpected(fits.error());
  }
  const uint64_t triangles = geometry.triangles.size();
  // The count is narrowed to 32 bits for the uniform block just below, so larger lists are refused
  // first.
  if (triangles > 0xFFFFFFFEull) {
    return std::unexpected(std::string("mesh raster: too many triangles"));
  }
  const auto [groups_x, groups_y] = triangle_groups(triangles);
  params.triangle_count = uint32_t(triangles);
  // The block's `groups_x` and the dispatch width come from the same call and must stay equal;
  // each translucent item gets its own pair later.
  params.groups_x = groups_x;

  const uint64_t size = frame_buffer_size(params.width, params.height);
  const uint64_t pixels = uint64_t(params.width) * params.height;
  const uint64_t limit = context.limits().maxStorageBufferBindingSize;
  // Shadows need both the enable flag and a map of at least one texel, which also keeps the
  // reciprocal of the size below from dividing by zero.
  const bool shadows = params.shadow_filter[0] > 0.5f && params.shadow_quality[2] >= 1.0f;
  // The work buffer takes five 4-byte words per pixel and one per shadow texel. With a limit of
  // 134217728 bytes, a 1920 x 1080 frame uses 41472000; an 8192 map adds 268435456 and is halved
  // to 4096, which adds 67108864 and fits.
  uint64_t shadow_size = shadows ? uint64_t(params.shadow_quality[2]) : 0;
  while (shadow_size > 1 && (5 * pixels + shadow_size * shadow_size) * 4 > limit) shadow_size /= 2;
  // Reached with the map already down to one texel, or with no shadows at all, so here the frame
  // itself is what does not fit.
  if ((5 * pixels + shadow_size * shadow_size) * 4 > limit) {
    return std::unexpected(std::string("mesh raster: frame too large for one storage binding"));
  }
  if (shadows) {
    // A smaller map keeps the same light-space box: only the texel size changes.
    params.shadow_quality[2] = float(shadow_size);
    params.shadow_params[3] = 1.0f / float(shadow_size);
  } else {
    // Clears the enable flag too, so that a frame asking for shadows with a map size of 0 does not
    // shade from a map no pass has drawn.
    params.shadow_filter = {};
    params.shadow_quality[2] = 0.0f;
  }
  // Three vectors per vertex in a fixed order: vertex 7 has its position at 21, normal at 22 and
  // colour at 23. White stands in for missing colours because they are multipliers.
  std::vector<RasterVec4> vertices;
  vertices.reserve(geometry.positions.size() * 3);
  for (size_t i = 0; i < geometry.positions.size(); ++i) {
    vertices.push_back(geometry.positions[i]);
    vertices.push_back(geometry.normals[i]);
    vertices.push_back(geometry.colours.empty() ? RasterVec4{1, 1, 1, 1} : geometry.colours[i]);
  }
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kStem, "output")), size);
  BufferHandle work = make_gpu_buffer(context, (5 * pixels + shadow_size * shadow_size) * 4 + 4,
                                      wgpu::BufferUsage::Storage, gpu_label(kStem, "raster.work"));
  BufferHandle block = make_uniform(context, params, gpu_label(kStem, "scene.uniforms"));
  BufferHandle vertex_buffer =
      storage_of(context, std::span<const RasterVec4>(vertices), "raster.vertices");
  BufferHandle tris = storage_of(context, geometry.triangles, "raster.triangles");
  BufferHandle objects = storage_of(context, geometry.objects, "raster.objects");
  // Binding 5 is no longer read (the environment is sampled from textures in group 1).
  const RasterVec4 unused{};
  BufferHandle environment = storage_of(context, std::span<const RasterVec4>(&unused, 1), "raster.unused");
  auto shared_environment = shared_environment_bindings();
  if (!shared_environment) return std::unexpected(shared_environment.error());
  const BindGroupHandle environment_group = bind_environment(
      context, **shared_environment, (*shared_environment)->compute_layout.get(), geometry.environment_textures);
  const std::array<uint32_t, 4> no_material{};
  // The zero element replaces an empty list before the checks, so the validation, the preset test
  // and the upload all see the same data.
  const std::span<const std::array<uint32_t, 4>> material_words =
      geometry.material.empty() ? std::span<const std::array<uint32_t, 4>>(&no_material, 1) : geometry.material;
  if (auto fits = check_mesh_material_data(material_words, geometry.objects.size(), geometry.positions.size());
      !fits) {
    return std::unexpected(fits.error());
  }
  // Each material element is four 32-bit words, hence 16 bytes.
  if (material_words.size() * 16 > limit) {
    return std::unexpected(std::string("mesh raster: material data too large for one storage binding"));
  }
  BufferHandle material = storage_of(context, material_words, "raster.material");
  BindGroupHandle bg = bind_buffers(context, pipelines.layout.get(), gpu_label(kStem, "raster.bg"),
                                    {block.get(), vertex_buffer.get(), tris.get(), objects.get(),
                                     input.get(), environment.get(), work.get(), out.get(),
                                     material.get()});
  // Decided once for the frame: a single answer picks the shading program for the opaque pass and
  // for every translucent item.
  const bool presets = uses_material_presets(material_words);
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kStem, "enc"));
  // Every pass binds the frame's group 0 and the environment's group 1.
  const auto record = [&](const std::string& label, wgpu::WGPUComputePipeline pipeline,
                          wgpu::WGPUBindGroup group, uint32_t x, uint32_t y) {
    wgpu::WGPUComputePassDescriptor desc{};
    desc.label = wgpu::to_view(label);
    ComputePassHandle pass(wgpu::api().CommandEncoderBeginComputePass(encoder.get(), &desc));
    wgpu::api().ComputePassEncoderSetPipeline(pass.get(), pipeline);
    wgpu::api().ComputePassEncoderSetBindGroup(pass.get(), 0, group, 0, nullptr);
    wgpu::api().ComputePassEncoderSetBindGroup(pass.get(), 1, environment_group.get(), 0, nullptr);
    // A pass with nothing to dispatch is still begun and ended, just left empty.
    if (x != 0 && y != 0) wgpu::api().ComputePassEncoderDispatchWorkgroups(pass.get(), x, y, 1);
    wgpu::api().ComputePassEncoderEnd(pass.get());
  };
  const uint32_t wx = workgroups_16(params.width), wy = workgroups_16(params.height);
  // Runs even without triangles, as does the shading pass, so an empty scene still yields a
  // complete frame with its background.
  record(gpu_label(kStem, "clear.pass"), pipelines.clear.get(), bg.get(), wx, wy);
  if (triangles > 0 && shadows) {
    const uint32_t sg = workgroups_16(uint32_t(shadow_size));
    record(gpu_label(kStem, "shadow.clear.pass"), pipelines.shadow_clear.get(), bg.get(), sg, sg);
    record(gpu_label(kStem, "shadow.pass"), pipelines.shadow_raster.get(), bg.get(), groups_x,
           groups_y);
  }
  if (triangles > 0) {
    // Depth is a pass of its own so that the nearest depth of each pixel is settled over all
    // triangles before any id is written.
    record(gpu_label(kStem, "depth.pass"), pipelines.raster_depth.get(), bg.get(), groups_x,
           groups_y);
    record(gpu_label(kStem, "id.pass"), pipelines.raster_id.get(), bg.get(), groups_x, groups_y);
  }
  record(gpu_label(kStem, "output.pass"),
         (presets ? pipelines.shade : pipelines.shade_custom).get(), bg.get(), wx, wy);
  // Translucent items, one at a time, each with its own block.
  std::vector<BufferHandle> layer_blocks;
  std::vector<BindGroupHandle> layer_groups;
  for (const MeshRasterLayer& layer : geometry.layers) {
    if (layer.triangle_count == 0) continue;
    // Copied after the shadow size and its reciprocal were adjusted, so items shade with the same
    // map as the opaque objects. Each needs a separate buffer: the passes run only at submit, and
    // one block rewritten per item would show them all the last item's range.
    MeshRasterParams lp = params;
    const auto [lx, ly] = triangle_groups(layer.triangle_count);
    lp.first_triangle = layer.first_triangle;
    lp.triangle_count = layer.triangle_count;
    lp.groups_x = lx;
    layer_blocks.push_back(make_uniform(context, lp, gpu_label(kStem, "layered.uniforms")));
    layer_groups.push_back(bind_buffers(
        context, pipelines.layout.get(), gpu_label(kStem, "layered.bg"),
        {layer_blocks.back().get(), vertex_buffer.get(), tris.get(), objects.get(), input.get(),
         environment.get(), work.get(), out.get(), material.get()}));
    wgpu::WGPUBindGroup lbg = layer_groups.back().get();
    // The clear is repeated per item because all of them share one work buffer, and the depth and
    // ids of the item before would otherwise remain. The blend then covers the full frame, not
    // just the item's area.
    record(gpu_label(kStem, "layered.clear.pass"), pipelines.layer_clear.get(), lbg, wx, wy);
    record(gpu_label(kStem, "layered.depth.pass"), pipelines.layer_depth.get(), lbg, lx, ly);
    record(gpu_label(kStem, "layered.id.pass"), pipelines.layer_id.get(), lbg, lx, ly);
    record(gpu_label(kStem, "layered.pass"),
           (presets ? pipelines.layer_blend : pipelines.layer_blend_custom).get(), lbg, wx, wy);
  }
  submit_encoder(context, std::move(encoder));
  return out;
}

}  // namespace quorvane::gpu
