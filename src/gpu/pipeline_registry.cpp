/*
 * Builds the GPU programs of the editor from a table of groups and shares the result across the
 * process. For each row a PipelineGroupBuilder is created, the row's function creates its objects
 * through it and stores its record in the registry, and finish() reports the first error. A failed
 * group is logged and noted by key while the remaining rows still build. Readers get the registry
 * as const, so it is filled only during the build.
 */
#include "gpu/pipeline_registry.h"

#include <array>
#include <stdexcept>

#include "gpu/ascii/ascii_pass.h"
#include "gpu/bokeh/depth_bokeh.h"
#include "gpu/brush/brush_pass.h"
#include "gpu/compositor/compositor.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/dither/cell_resize_pass.h"
#include "gpu/gather/dir_gather_pass.h"
#include "gpu/glass/glass_cells_pass.h"
#include "gpu/glitch/block_sort_pass.h"
#include "gpu/glitch/bloom_mosh_pass.h"
#include "gpu/glitch/data_mosh_pass.h"
#include "gpu/glitch/dc_block_shift_pass.h"
#include "gpu/glitch/glitch_pixel_pass.h"
#include "gpu/glitch/sample_hold_pass.h"
#include "gpu/glitch/wavelet_smear_pass.h"
#include "gpu/glass/height_material.h"
#include "gpu/gpu_log.h"
#include "gpu/fft/fft_eq_pass.h"
#include "gpu/gradient_map/gradient_map_pass.h"
#include "gpu/kuwahara/kuwahara_pass.h"
#include "gpu/liquify/liquify_pass.h"
#include "gpu/mask/color_replace_pass.h"
#include "gpu/mask/mask_pipeline_pass.h"
#include "gpu/mask/matte_feather.h"
#include "gpu/mesh/mesh_pipelines.h"
#include "gpu/material/material_surfaces_pass.h"
#include "gpu/modulation/modulation_pass.h"
#include "gpu/once_cell.h"
#include "gpu/particle/particle_pass.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "gpu/optics/enhanced_chromatic.h"
#include "gpu/optics/lens_flare.h"
#include "gpu/optics/optics_glow.h"
#include "gpu/pixel_sort/field_segments_gpu.h"
#include "gpu/pixel_sort/pixel_sort_gpu.h"
#include "gpu/pixelate/pixelate_pass.h"
#include "gpu/pixel_stretch/pixel_stretch_pass.h"
#include "gpu/puppet_warp/puppet_warp_pass.h"
#include "gpu/press/halftone_pass.h"
#include "gpu/press/risograph_pass.h"
#include "gpu/procedural_texture/procedural_texture_pass.h"
#include "gpu/reaction/reaction_runner.h"
#include "gpu/reaction_fusion/reaction_fusion_pass.h"
#include "gpu/refraction/refraction_pass.h"
#include "gpu/resize/resize_pass.h"
#include "gpu/resize/triangle_resize.h"
#include "gpu/resident/place_pass.h"
#include "gpu/resident/video_composite.h"
#include "gpu/shatter3d/shatter3d_pass.h"
#include "gpu/sparkle/sparkle_pass.h"
#include "gpu/temporal/temporal_data_mosh_pass.h"
#include "gpu/temporal/temporal_pass.h"
#include "gpu/temporal/temporal_pixel_sort_pass.h"
#include "gpu/text/text_pass.h"
#include "gpu/texture/texture_passes.h"
#include "gpu/texture_bridge/texture_bridge.h"
#include "gpu/toon/enhanced_toon_pass.h"
#include "gpu/translate/translate_pass.h"
#include "gpu/warp/warp_pass.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

// Counts builds that got as far as the rows. A build that stops for want of a GPU context does not
// add to it.
std::atomic<uint64_t> g_builds{0};

// The cell is allocated on first use and never deleted, so it is not torn down with other statics
// at exit, and raw pointers into the shared registry stay usable until the process ends.
// Initialisation of the local static is thread-safe.
OnceCell<GpuPipelinesOutcome>& registry_cell() {
  static auto* cell = new OnceCell<GpuPipelinesOutcome>();
  return *cell;
}

// The effect groups of the editor, in creation order. Rows are added with the GPU programs
// they create.
constexpr std::array kEffectGroups{
    EffectGroupRow{kCoreGroupKey, build_core_group},
    EffectGroupRow{"matte_feather", build_matte_feather_group},
    EffectGroupRow{"mask_pipeline", build_mask_pipeline_group},
    EffectGroupRow{"color_replace", build_color_replace_group},
    EffectGroupRow{"composite", build_composite_group},
    EffectGroupRow{"place", build_place_group},
    EffectGroupRow{"video_composite", build_video_composite_group},
    EffectGroupRow{"ascii_stats", build_ascii_stats_group},
    EffectGroupRow{"ascii", build_ascii_group},
    EffectGroupRow{"kuwahara_tensor", build_kuwahara_tensor_group},
    EffectGroupRow{"kuwahara", build_kuwahara_group},
    EffectGroupRow{"brush", build_brush_group},
    EffectGroupRow{"sparkle", build_sparkle_group},
    EffectGroupRow{"text", build_text_group},
    EffectGroupRow{"modulation", build_modulation_group},
    EffectGroupRow{"modulated_diffuse", build_modulated_diffuse_group},
    EffectGroupRow{"perlin_field", build_perlin_field_group},
    EffectGroupRow{"perlin_texture", build_perlin_texture_group},
    EffectGroupRow{"plasma_texture", build_plasma_texture_group},
    EffectGroupRow{"procedural_texture", build_procedural_texture_group},
    EffectGroupRow{"worley_texture", build_worley_texture_group},
    EffectGroupRow{"voronoi_texture", build_voronoi_texture_group},
    EffectGroupRow{"gradient_texture", build_gradient_texture_group},
    EffectGroupRow{"checker_texture", build_checker_texture_group},
    EffectGroupRow{"white_noise_texture", build_white_noise_texture_group},
    EffectGroupRow{"halftone", build_halftone_group},
    EffectGroupRow{"risograph", build_risograph_group},
    EffectGroupRow{"gradient_map", build_gradient_map_group},
    EffectGroupRow{"reaction_fusion", build_reaction_fusion_group},
    EffectGroupRow{"rd.seed", build_rd_seed_group},
    EffectGroupRow{"rd.step", build_rd_step_group},
    EffectGroupRow{"rd.step_multi", build_rd_step_multi_group},
    EffectGroupRow{"rd.output", build_rd_output_group},
    EffectGroupRow{"triangle_resize", build_triangle_resize_group},
    EffectGroupRow{"bloom_mosh", bloom_mosh::build_bloom_mosh_group},
    EffectGroupRow{"data_mosh", data_mosh::build_data_mosh_group},
    EffectGroupRow{"dc_block_shift", build_dc_block_shift_group},
    EffectGroupRow{"block_sort", build_block_sort_group},
    EffectGroupRow{"wavelet_smear", build_wavelet_smear_group},
    EffectGroupRow{"pixelate", build_pixelate_group},
    EffectGroupRow{"sample_hold", build_sample_hold_group},
    EffectGroupRow{"glitch_pixel", build_glitch_pixel_group},
    EffectGroupRow{"particle", build_particle_group},
    EffectGroupRow{"resize", build_resize_group},
    EffectGroupRow{"resize.cell", build_cell_resize_group},
    EffectGroupRow{"scalar_resize", build_scalar_resize_group},
    EffectGroupRow{"segmented_sort", build_segmented_sort_group},
    EffectGroupRow{"pixel_sort_iterative", build_pixel_sort_iterative_group},
    EffectGroupRow{"pixel_sort_antialias", build_pixel_sort_antialias_group},
    EffectGroupRow{"pixel_sort_keygen", build_pixel_sort_keygen_group},
    EffectGroupRow{"pixel_sort_segmented_kv", build_pixel_sort_segmented_kv_group},
    EffectGroupRow{"pixel_sort_field_eval", build_pixel_sort_field_eval_group},
    EffectGroupRow{"pixel_sort_field_eval_image", build_pixel_sort_field_eval_image_group},
    EffectGroupRow{"pixel_sort_field_eval_segments", build_pixel_sort_field_eval_segments_group},
    EffectGroupRow{"pixel_sort_field_eval_segments_image",
                   build_pixel_sort_field_eval_segments_image_group},
    EffectGroupRow{"per_pixel", build_per_pixel_group},
    EffectGroupRow{"enhanced_chromatic", build_enhanced_chromatic_group},
    EffectGroupRow{"enhanced_height_material", build_enhanced_height_material_group},
    EffectGroupRow{"material_transmission", build_material_transmission_group},
    EffectGroupRow{"enhanced_toon", build_enhanced_toon_group},
    EffectGroupRow{"temporal_effects", build_temporal_effects_group},
    EffectGroupRow{"temporal_data_mosh", build_temporal_data_mosh_group},
    EffectGroupRow{"temporal_pixel_sort", build_temporal_pixel_sort_group},
    EffectGroupRow{"temporal_history_effects", build_temporal_history_effects_group},
    EffectGroupRow{"fft_eq", build_fft_eq_group},
    EffectGroupRow{"fft_eq.triangle_resize", build_fft_eq_triangle_resize_group},
    EffectGroupRow{"depth_bokeh", build_depth_bokeh_group},
    EffectGroupRow{"dir_gather", build_dir_gather_group},
    EffectGroupRow{"dither", build_dither_group},
    EffectGroupRow{"warp", build_warp_group},
    EffectGroupRow{"texture_displacement", build_texture_displacement_group},
    EffectGroupRow{"texture_displacement_asset", build_texture_displacement_asset_group},
    EffectGroupRow{"lens_flare", build_lens_flare_group},
    EffectGroupRow{"liquify", build_liquify_group},
    EffectGroupRow{"puppet_warp", build_puppet_warp_group},
    EffectGroupRow{"refraction", build_refraction_group},
    EffectGroupRow{"pixel_stretch", build_pixel_stretch_group},
    EffectGroupRow{"optics_glow", build_optics_glow_group},
    EffectGroupRow{"translate", build_translate_group},
    EffectGroupRow{"glass_cells", build_glass_cells_group},
    EffectGroupRow{"shatter3d", build_shatter3d_group},
    EffectGroupRow{"material_surfaces", build_material_surfaces_group},
    EffectGroupRow{"texture_bridge", build_texture_bridge_group},
    EffectGroupRow{"mesh", build_mesh_group},
    EffectGroupRow{"material_fx", build_material_fx_group},
};

}  // namespace

// An empty string means no failure was recorded, which covers both a group that built and a key
// the table does not have.
std::string GpuPipelineRegistry::group_error(std::string_view key) const {
  auto it = unavailable_groups.find(key);
  return it == unavailable_groups.end() ? std::string() : it->second;
}

// Meant for a caller that found no record: a recorded build error wins, and a key without one, say
// "foo", gives "GPU program foo is not in the pipeline table".
std::string GpuPipelineRegistry::missing_group(std::string_view key) const {
  std::string error = group_error(key);
  if (error.empty()) error = "GPU program " + std::string(key) + " is not in the pipeline table";
  return error;
}

// The key becomes part of every label: with key "pyro", label("bgl") gives
// "quorvane.gpu.pyro.bgl".
PipelineGroupBuilder::PipelineGroupBuilder(const GpuContext& context, std::string_view key)
    : context_(context), key_(key), prefix_("quorvane.gpu." + std::string(key) + ".") {}

// Covers a group function or caller that returns without finishing. The outcome is discarded here,
// so whoever needs the error must call finish() before the builder goes.
PipelineGroupBuilder::~PipelineGroupBuilder() {
  if (!finished_) (void)finish();
}

std::string PipelineGroupBuilder::label(std::string_view word) const {
  return prefix_ + std::string(word);
}

// Every creation runs inside a validation scope and an internal-error scope, so that a
// rejected program or descriptor is seen here instead of passing as a usable object.
void PipelineGroupBuilder::watch() { push_error_scopes(context_); }

// Must follow each watch() exactly once, since the scopes form a stack on the device. The pop
// therefore happens even when an error is already held. Only the first error is kept, because
// later ones are often its consequences: a rejected module also makes its pipelines fail.
void PipelineGroupBuilder::collect() {
  auto error = pop_error_scopes(context_);
  if (error && first_error_.empty()) first_error_ = std::move(*error);
}

// The returned handle is borrowed: the builder owns the module and releases it in finish(), so use
// it only for pipelines created before that.
WGPUShaderModule PipelineGroupBuilder::module(std::string_view word, std::string_view wgsl) {
  const std::string name = label(word);
  WGPUShaderSourceWGSL source{};
  source.chain.sType = SType::ShaderSourceWGSL;
  source.code = to_view(wgsl);
  WGPUShaderModuleDescriptor desc{};
  // WGSL text is passed as a chained struct, so source, like name, must stay alive until the
  // create call returns.
  desc.nextInChain = &source.chain;
  desc.label = to_view(name);
  watch();
  // WebGPU hands back an object even for rejected input. The builder therefore carries on, and the
  // failure shows only through the error scopes and finish().
  modules_.emplace_back(api().DeviceCreateShaderModule(context_.device.get(), &desc));
  collect();
  return modules_.back().get();
}

WGPUShaderModule PipelineGroupBuilder::composed_module(std::string_view word,
                                                       const ComposedProgram& program,
                                                       std::string_view body) {
  // The composed text is a temporary that lives until module() returns, which is long enough for
  // the create call.
  return module(word, compose_program(program, body));
}

BindGroupLayoutHandle PipelineGroupBuilder::bind_group_layout(
    std::string_view word, std::span<const LayoutEntry> entries) {
  // Entries start zeroed, and the switch fills just the one resource kind that applies; the kinds
  // left at zero count as unused in the layout.
  std::vector<WGPUBindGroupLayoutEntry> raw(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    raw[i].binding = entries[i].binding;
    // Bindings are visible to compute shaders alone, so these layouts do not serve render
    // pipelines.
    raw[i].visibility = ShaderStage::Compute;
    switch (entries[i].kind) {
      case BindingKind::Uniform:
        raw[i].buffer.type = BufferBindingType::Uniform;
        break;
      case BindingKind::ReadStorage:
        raw[i].buffer.type = BufferBindingType::ReadOnlyStorage;
        break;
      case BindingKind::ReadWriteStorage:
        raw[i].buffer.type = BufferBindingType::Storage;
        break;
      // The shader's texture declaration must agree with all three values: write-only access,
      // rgba8unorm and a 2D view.
      case BindingKind::WriteRgba8Texture:
        raw[i].storageTexture.access = StorageTextureAccess::WriteOnly;
        raw[i].storageTexture.format = TextureFormat::RGBA8Unorm;
        raw[i].storageTexture.viewDimension = TextureViewDimension::D2;
        break;
    }
  }
  const std::string name = label(word);
  WGPUBindGroupLayoutDescriptor desc{};
  desc.label = to_view(name);
  desc.entryCount = raw.size();
  desc.entries = raw.data();
  watch();
  BindGroupLayoutHandle layout(api().DeviceCreateBindGroupLayout(context_.device.get(), &desc));
  collect();
  // Ownership passes to the caller, unlike module() and pipeline_layout(), because bind groups are
  // created from this layout long after the builder is gone.
  return layout;
}

// A layout with no entries, for a group index that a pipeline layout must fill but the shader does
// not use. The builder owns it, so the returned handle is valid until finish().
WGPUBindGroupLayout PipelineGroupBuilder::empty_layout() {
  const std::string name = label("empty.bgl");
  WGPUBindGroupLayoutDescriptor desc{};
  desc.label = to_view(name);
  watch();
  empty_layouts_.emplace_back(api().DeviceCreateBindGroupLayout(context_.device.get(), &desc));
  collect();
  // The value returned is the raw handle, not an address inside the container, so further calls
  // that grow it leave earlier results valid.
  return empty_layouts_.back().get();
}

WGPUPipelineLayout PipelineGroupBuilder::pipeline_layout(
    std::string_view word, std::span<const WGPUBindGroupLayout> layouts) {
  const std::string name = label(word);
  WGPUPipelineLayoutDescriptor desc{};
  desc.label = to_view(name);
  desc.bindGroupLayoutCount = layouts.size();
  // The position in the span is the group index in the shader: layouts[0] describes @group(0). The
  // layouts must outlive this call.
  desc.bindGroupLayouts = layouts.data();
  desc.immediateSize = 0;
  watch();
  pipeline_layouts_.emplace_back(api().DeviceCreatePipelineLayout(context_.device.get(), &desc));
  collect();
  return pipeline_layouts_.back().get();
}

// The entry name must match a compute function in the module; a wrong one is caught by the scopes
// and reported by finish(). The caller owns the pipeline, which stays usable after the builder has
// released the module and the pipeline layout.
ComputePipelineHandle PipelineGroupBuilder::compute_pipeline(std::string_view word,
                                                             WGPUPipelineLayout layout,
                                                             WGPUShaderModule module,
                                                             std::string_view entry) {
  const std::string name = label(word);
  WGPUComputePipelineDescriptor desc{};
  desc.label = to_view(name);
  desc.layout = layout;
  desc.compute.module = module;
  desc.compute.entryPoint = to_view(entry);
  watch();
  ComputePipelineHandle pipeline(api().DeviceCreateComputePipeline(context_.device.get(), &desc));
  collect();
  return pipeline;
}

// Lets a group function report a problem that the error scopes do not see. It follows the same
// first-error rule as collect(), so an earlier device error is not replaced.
void PipelineGroupBuilder::fail(std::string error) {
  if (first_error_.empty()) first_error_ = std::move(error);
}

// Modules and pipeline layouts are needed only while pipelines are being created, so they are
// released here, and the raw handles given out for them end with it.
std::expected<void, std::string> PipelineGroupBuilder::finish() {
  finished_ = true;  // later calls only repeat the outcome
  modules_.clear();
  pipeline_layouts_.clear();
  empty_layouts_.clear();
  if (first_error_.empty()) return {};
  // The error is copied, not moved, so a second call returns the same text. The registry build
  // relies on this, since a group function may already have called finish() itself.
  return std::unexpected(first_error_);
}

// The span points at a constant with static storage, so it stays valid for the life of the
// program.
std::span<const EffectGroupRow> effect_group_table() { return kEffectGroups; }

// Takes the rows as an argument, so a registry can be built from any subset of the table. An
// outcome from here is a registry even if every row failed; the failures are found through
// unavailable_groups.
GpuPipelinesOutcome build_pipeline_registry_from(const GpuContext& context,
                                                 std::span<const EffectGroupRow> rows) {
  g_builds.fetch_add(1);
  auto registry = std::make_shared<GpuPipelineRegistry>();
  for (const auto& row : rows) {
    // A fresh builder for each row keeps errors apart: a rejected shader in one group cannot mark
    // the next as failed.
    PipelineGroupBuilder builder(context, row.key);
    row.build(builder, *registry);
    // Asked again even if the row's function finished the builder, because this is where the error
    // reaches the log and the registry.
    auto done = builder.finish();
    if (!done) {
      gpu_log(GpuLogLevel::Error, "quorvane::gpu", "GPU pipeline group unavailable",
              {{"group", std::string(row.key)}, {"error", done.error(), true}});
      registry->unavailable_groups.emplace(std::string(row.key), done.error());
    }
  }
  // The conversion to a const pointee ends the writable phase: holders of the result can read
  // records but not replace them.
  return std::shared_ptr<const GpuPipelineRegistry>(std::move(registry));
}

GpuPipelinesOutcome build_pipeline_registry() {
  auto context = shared_gpu_context();
  // Having no context is the one case here where the whole outcome is an error and no registry
  // exists.
  if (!context) return std::unexpected(context.error());
  return build_pipeline_registry_from(**context, effect_group_table());
}

GpuPipelinesOutcome shared_gpu_pipelines() {
  // All callers go through the one cell, so they share a registry instead of compiling the whole
  // table for themselves. The call that triggers the build pays for every group in it.
  return registry_cell().get_or_build([] { return build_pipeline_registry(); });
}

std::optional<GpuPipelinesOutcome> settled_gpu_pipelines() {
  // The cell is given no build function here, so this call cannot start the costly build; it suits
  // code that only wants to know the state.
  return registry_cell().settled();
}

uint64_t pipeline_registry_builds() {
  return g_builds.load();
}

}  // namespace quorvane::gpu
