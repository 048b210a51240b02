/*
 * Draws particles as instanced quads into a half-float texture and composites that layer over the
 * source frame in a compute pass of the same submission. The build step makes layouts, modules,
 * three pipelines and two small buffers once, and the registry row publishes them as one state.
 * Each encode overwrites the state's params and palette buffers and draws into its single target
 * texture, so calls on one state take turns up to the submission. The byte entry point checks the
 * frame, uploads it, encodes and reads the result back.
 */
#include "gpu/particle/particle_pass.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "gpu/layer/layer_buffer.h"
#include "gpu/timing/gpu_pass_timing.h"

namespace quorvane::gpu {

namespace {

using namespace wgpu;

// The included file supplies the string literal that initialises the constant, which is why the
// semicolon stands on a line of its own. This text goes in front of both the raster and the field
// text.
constexpr std::string_view kCommon =
#include "gpu/particle/particle_common.wgsl.inc"
    ;
constexpr std::string_view kRaster =
#include "gpu/particle/particle_raster.wgsl.inc"
    ;
constexpr std::string_view kField =
#include "gpu/particle/particle_field.wgsl.inc"
    ;

// Prefix of most labels here, including those of the composite, the target and the field pipeline;
// the other stem labels the field module and the params and palette buffers.
constexpr std::string_view kRasterStem = "particle.raster";
constexpr std::string_view kFieldStem = "particle";

// Colour: source alpha, one minus source alpha, add; alpha: one, one minus source alpha, add.
WGPUBlendState particle_blend() {
  WGPUBlendState blend{};
  // Shader colour is weighted by its alpha on the way in, so the layer gathers premultiplied
  // colour: 0.8 at alpha 0.5 over transparent black leaves 0.4.
  blend.color = {BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha};
  // The source factor is one because coverage must not be multiplied by itself: alpha 0.5 over an
  // empty texel stays 0.5, where a source alpha factor would leave 0.25.
  blend.alpha = {BlendOperation::Add, BlendFactor::One, BlendFactor::OneMinusSrcAlpha};
  return blend;
}

// Both render pipelines get the same blend, colour format and bind group layout, so
// encode_particles can choose either one for the same target and bind group.
std::expected<RenderPipelineHandle, std::string> particle_render_pipeline(
    const GpuContext& context, std::string_view stem, WGPUShaderModule module,
    std::string_view vertex, std::string_view fragment, WGPUBindGroupLayout layout) {
  const WGPUBindGroupLayout layouts[] = {layout};
  RenderProgram program;
  program.module = module;
  program.vertex_entry = vertex;
  program.fragment_entry = fragment;
  // Has to equal the format ensure_target gives the texture, since a pipeline can only draw into
  // an attachment of its own format.
  program.color_format = ColorTargetFormat::Rgba16Float;
  program.blend = particle_blend();
  program.bind_group_layouts = layouts;
  return build_render_pipeline(context, stem, program);
}

// The target of the frame's size, (re)created when missing or of another size.
std::expected<void, std::string> ensure_target(const GpuContext& context, ParticleRasterTarget& slot,
                                               uint32_t width, uint32_t height) {
  if (slot.texture.texture && slot.width == width && slot.height == height) return {};
  // The old texture is let go before anything can fail. After an error the slot is empty whatever
  // its recorded size says, so the next call tries to create the texture again instead of reusing
  // it.
  slot.texture = {};
  if (width > context.limits().maxTextureDimension2D ||
      height > context.limits().maxTextureDimension2D) {
    return std::unexpected("particle layer of " + std::to_string(width) + "x" +
                           std::to_string(height) + " exceeds the GPU's largest texture");
  }
  auto target = make_texture(context, width, height, TextureFormat::RGBA16Float,
                             TextureUsage::TextureBinding | TextureUsage::RenderAttachment, 1,
                             gpu_label(kRasterStem, "target"));
  if (!target) return std::unexpected(std::move(target.error()));
  slot.texture = std::move(*target);
  // Size and count are updated only once a texture exists; the reuse test at the top compares
  // against these values.
  slot.width = width;
  slot.height = height;
  ++slot.creations;
  return {};
}

}  // namespace

// Of these modes 11 draws a single quad, 6 fills the grid with two lanes, and 10 and 12 fill it
// with one; particle_instance_count has to agree with this choice.
bool particle_mode_uses_field_program(uint32_t mode) {
  return mode == 6 || mode == 10 || mode == 11 || mode == 12;
}

uint32_t particle_instance_count(const ParticleParams& p) {
  if (p.mode == 11) return 1;
  // Trail patterns other than 1 and 3 fall through to the grid count below, with two lanes.
  if (p.mode == 9 && p.trail_pattern == 1) return p.quality < 2 ? 3 : 5;
  if (p.mode == 9 && p.trail_pattern == 3) return 3;
  const uint64_t lanes = (p.mode == 6 || p.mode == 7 || p.mode == 9) ? 2 : 1;
  // The product is taken in 64 bits and then clamped. A 100 x 50 grid in mode 7 gives 10000
  // instances; 65536 x 65536 with one lane is 2^32, which would be 0 in 32 bits and is clamped to
  // 2^32 - 1. A grid side of 0 gives no instances, so nothing is drawn.
  const uint64_t n = uint64_t{p.raster_grid_width} * p.raster_grid_height * lanes;
  return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
}

// Stops at the first failure and returns its text; the partly filled state goes away with the
// return, so callers see a complete state or none.
std::expected<ParticlePipelineState, std::string> build_particle_pipelines(const GpuContext& context) {
  ParticlePipelineState out;
  // The order fixes the binding numbers that encode_particles fills: 0 params, 1 source frame, 2
  // palette. Both render pipelines use this layout.
  const RenderBinding raster_bindings[] = {RenderBinding::Uniform, RenderBinding::ReadStorage,
                                           RenderBinding::ReadStorage};
  auto raster_layout = make_render_bind_group_layout(
      context, gpu_label(kRasterStem, "bgl"), raster_bindings);
  if (!raster_layout) return std::unexpected(std::move(raster_layout.error()));
  out.raster_layout = std::move(*raster_layout);
  // Bindings 0 to 3 are params, source frame, particle layer and output. An unfilterable texture
  // binding cannot be read through a filtering sampler, so the shader has to fetch texels
  // unfiltered.
  const RenderBinding composite_bindings[] = {RenderBinding::Uniform, RenderBinding::ReadStorage,
                                              RenderBinding::UnfilterableFloatTexture,
                                              RenderBinding::ReadWriteStorage};
  auto composite_layout =
      make_render_bind_group_layout(context, gpu_label(kRasterStem, "composite.bgl"),
                                    composite_bindings, ShaderStage::Compute);
  if (!composite_layout) return std::unexpected(std::move(composite_layout.error()));
  out.composite_layout = std::move(*composite_layout);

  // The raster module also holds composite_main, so the compute pipeline further down is made from
  // it and needs no third module.
  const std::string raster_text = std::string(kCommon) + std::string(kRaster);
  const std::string field_text = std::string(kCommon) + std::string(kField);
  auto raster_module = build_shader_module(context, kRasterStem, raster_text);
  if (!raster_module) return std::unexpected(std::move(raster_module.error()));
  auto field_module = build_shader_module(context, kFieldStem, field_text);
  if (!field_module) return std::unexpected(std::move(field_module.error()));

  auto raster = particle_render_pipeline(context, kRasterStem, raster_module->get(), "raster_vs",
                                         "raster_fs", out.raster_layout.get());
  if (!raster) return std::unexpected(std::move(raster.error()));
  out.raster_pipeline = std::move(*raster);
  // Both render pipelines carry the label `quorvane.gpu.particle.raster.pipeline`.
  auto field = particle_render_pipeline(context, kRasterStem, field_module->get(), "field_vs",
                                        "field_fs", out.raster_layout.get());
  if (!field) return std::unexpected(std::move(field.error()));
  out.field_pipeline = std::move(*field);

  const std::string layout_label = gpu_label(kRasterStem, "composite.pl");
  const std::string pipeline_label = gpu_label(kRasterStem, "composite.pipeline");
  PipelineLayoutHandle composite_pl;
  // WebGPU reports a bad descriptor through the device rather than by the returned handle, so both
  // creations run inside the watch and its text decides whether they succeeded.
  const std::string error = watch_gpu_creation(context, [&] {
    // Group 0 is an empty slot (no layout); the composite binds group 1.
    const WGPUBindGroupLayout layouts[] = {nullptr, out.composite_layout.get()};
    WGPUPipelineLayoutDescriptor pl{};
    pl.label = to_view(layout_label);
    pl.bindGroupLayoutCount = 2;
    pl.bindGroupLayouts = layouts;
    composite_pl = PipelineLayoutHandle(api().DeviceCreatePipelineLayout(context.device.get(), &pl));
    WGPUComputePipelineDescriptor desc{};
    desc.label = to_view(pipeline_label);
    desc.layout = composite_pl.get();
    desc.compute.module = raster_module->get();
    desc.compute.entryPoint = to_view("composite_main");
    out.composite_pipeline =
        ComputePipelineHandle(api().DeviceCreateComputePipeline(context.device.get(), &desc));
  });
  if (!error.empty()) return std::unexpected(pipeline_label + ": " + error);

  out.params = make_gpu_buffer(context, sizeof(ParticleParams), kUniformUsage,
                               gpu_label(kFieldStem, "params.upload"));
  // Room for the 256 palette entries of 4 bytes each that encode_particles writes.
  out.palette = make_gpu_buffer(context, 1024, kReadOnlyDataUsage, gpu_label(kFieldStem, "lut.upload"));
  return out;
}

void build_particle_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  auto built = build_particle_pipelines(builder.context());
  if (!built) {
    // The error is handed to the builder so that it is recorded for the row;
    // shared_particle_pipelines later fetches it with group_error. The registry's particle pointer
    // is left alone.
    builder.fail(std::move(built.error()));
    (void)builder.finish();
    return;
  }
  if (builder.finish()) {
    registry.particle = std::make_shared<const ParticlePipelineState>(std::move(*built));
  }
}

std::expected<std::shared_ptr<const ParticlePipelineState>, std::string> shared_particle_pipelines() {
  auto registry = shared_gpu_pipelines();
  if (!registry) return std::unexpected(registry.error());
  // An empty pointer has two causes: the row failed, and its recorded text is returned, or no
  // error is known for it, and the fixed message is used.
  if (!(*registry)->particle) {
    std::string error = (*registry)->group_error("particle");
    if (error.empty()) error = "GPU program particle is not in the pipeline table";
    return std::unexpected(std::move(error));
  }
  return (*registry)->particle;
}

// The source has to hold a frame of the size given in the params; gpu_particles checks this for
// byte input, other callers must see to it themselves.
std::expected<LayerBuffer, std::string> encode_particles(const ParticlePipelineState& state,
                                                         const GpuContext& context,
                                                         const ParticleParams& params,
                                                         const LayerBuffer& source,
                                                         std::span<const uint32_t, 256> palette) {
  const uint64_t size = frame_buffer_size(params.width, params.height);
  LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, gpu_label(kRasterStem, "out")), size);
  // Taken before the writes, because another call's write between these and the submission would
  // replace the inputs of this draw. Once submitted, queue order keeps later writes behind these
  // commands, so the lock need not wait for the GPU.
  std::lock_guard uploads(*state.uploads);
  api().QueueWriteBuffer(context.queue.get(), state.params.get(), 0, &params, sizeof(ParticleParams));
  api().QueueWriteBuffer(context.queue.get(), state.palette.get(), 0, palette.data(),
                         palette.size_bytes());
  // The state is const, but the target and the mutex sit behind unique_ptr, which does not pass
  // constness on, so they can still be changed here.
  ParticleRasterTarget& slot = *state.target;
  std::lock_guard target_lock(slot.lock);
  if (auto ready = ensure_target(context, slot, params.width, params.height); !ready) {
    return std::unexpected(std::move(ready.error()));
  }
  // Bind groups are made anew on each call, since the source and output buffers belong to the call
  // and the target view can change with the frame size.
  BindGroupHandle raster_bg = make_render_bind_group(
      context, state.raster_layout.get(), gpu_label(kRasterStem, "bg"),
      {{.binding = 0, .buffer = state.params.get()},
       {.binding = 1, .buffer = source.get()},
       {.binding = 2, .buffer = state.palette.get()}});
  BindGroupHandle composite_bg = make_render_bind_group(
      context, state.composite_layout.get(), gpu_label(kRasterStem, "composite.bg"),
      {{.binding = 0, .buffer = state.params.get()},
       {.binding = 1, .buffer = source.get()},
       {.binding = 2, .view = slot.texture.view.get()},
       {.binding = 3, .buffer = out.get()}});
  // One encoder records both passes in order, so the composite reads the layer after the draw has
  // finished.
  CommandEncoderHandle encoder = make_encoder(context, gpu_label(kRasterStem, "enc"));
  // With GPU pass timing on, the render pass writes its timestamps.
  const std::string timer_label = gpu_label("particle", "raster");
  const std::string pass_label = gpu_label(kRasterStem, "pass");
  const std::string_view timed_passes[] = {pass_label};
  std::optional<GpuPassTimer> timer = begin_gpu_pass_timer(
      context.device.get(), context.gpu_timing, timer_label, timed_passes);
  // Declared outside the branch because start keeps a pointer to it, which must stay valid until
  // the render pass is recorded.
  wgpu::WGPUPassTimestampWrites writes{};
  RenderPassStart start;
  if (timer) {
    // Index 0 is the only entry of timed_passes; the composite pass is not timed.
    writes = timer->timestamp_writes(0);
    start.timestamp_writes = &writes;
  }

  const WGPURenderPipeline pipeline = particle_mode_uses_field_program(params.mode)
                                          ? state.field_pipeline.get()
                                          : state.raster_pipeline.get();
  const uint32_t instances = particle_instance_count(params);
  record_render_pass(encoder.get(), pass_label, slot.texture.view.get(), nullptr, start,
                     [&](WGPURenderPassEncoder pass) {
                       api().RenderPassEncoderSetPipeline(pass, pipeline);
                       api().RenderPassEncoderSetBindGroup(pass, 0, raster_bg.get(), 0, nullptr);
                       // Six vertices make the two triangles of one quad. No vertex buffer is
                       // bound, so the shader has to derive positions from the vertex and instance
                       // indices and the bound buffers.
                       api().RenderPassEncoderDraw(pass, 6, instances, 0, 0);
                     });
  const std::string composite_label = gpu_label(kRasterStem, "composite.pass");
  WGPUComputePassDescriptor desc{};
  desc.label = to_view(composite_label);
  ComputePassHandle pass(api().CommandEncoderBeginComputePass(encoder.get(), &desc));
  api().ComputePassEncoderSetPipeline(pass.get(), state.composite_pipeline.get());
  // Group index 1 matches the pipeline layout, whose slot 0 is null; binding at 0 would leave the
  // composite without its resources.
  api().ComputePassEncoderSetBindGroup(pass.get(), 1, composite_bg.get(), 0, nullptr);
  api().ComputePassEncoderDispatchWorkgroups(pass.get(), workgroups_16(params.width),
                                             workgroups_16(params.height), 1);
  // The pass must end before the encoder can record the timestamp resolve or be finished for
  // submission.
  api().ComputePassEncoderEnd(pass.get());
  pass.reset();
  // The resolve is a command of this encoder, so it has to be recorded before the submission takes
  // the encoder; the timer is finished only after that.
  if (timer) resolve_gpu_pass_timer(*timer, encoder.get());
  submit_encoder(context, std::move(encoder));
  if (timer) finish_gpu_pass_timer(std::move(*timer), context);
  return out;
}

std::expected<std::vector<uint8_t>, std::string> gpu_particles(const ParticlePipelineState& state,
                                                               const GpuContext& context,
                                                               std::span<const uint8_t> pixels,
                                                               const ParticleParams& params,
                                                               std::span<const uint32_t, 256> palette) {
  // Tested before the length, so a zero-sized frame returns empty whatever the number of input
  // bytes.
  if (params.width == 0 || params.height == 0) return std::vector<uint8_t>{};
  // Widening the width first keeps the product in 64 bits: 2 x 3 needs 24 bytes, and 40000 x 40000
  // needs 6400000000, which would wrap in 32 bits.
  if (pixels.size() != uint64_t{params.width} * params.height * 4) {
    return std::unexpected(fmt::format("gpu_particles: input {} bytes does not match {}x{} RGBA",
                                       pixels.size(), params.width, params.height));
  }
  // Checked before any buffer is created, so a frame that does not fit is reported as an error
  // text without GPU work.
  if (auto fits = check_frame_binding(context, "gpu_particles", params.width, params.height);
      !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  LayerBuffer in(make_gpu_buffer_with(context, pixels, kReadOnlyDataUsage,
                                      gpu_label(kRasterStem, "in")),
                 pixels.size());
  auto out = encode_particles(state, context, params, in, palette);
  if (!out) return std::unexpected(std::move(out.error()));
  return download_layer_buffer(context, *out, out->size(), params.width, params.height);
}

}  // namespace quorvane::gpu
