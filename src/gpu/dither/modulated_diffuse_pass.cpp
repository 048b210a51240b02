/*
 * Dithers a frame by carrying values along slanted scan lines, one shader invocation to a line. An
 * angle and a frame size are first turned into the line geometry of the uniform block, whose line
 * count then sets the size of the dispatch. The recording function can join an encoder of the
 * caller's or be submitted alone. The entry from CPU bytes does its own recording, so that the
 * copy to a mappable buffer travels in the same submission as the pass.
 */
#include "gpu/dither/modulated_diffuse_pass.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "gpu/compositor/compositor.h"
#include "gpu/context/readback.h"
#include "gpu/readback_guard.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/dither/modulated_diffuse.wgsl.inc"
    ;

constexpr std::string_view kReadbackLabel = "modulated_diffuse.readback";

// Indexed by binding number, in step with the buffer list in `record_modulated_diffuse_pass`:
// block, input, ladder, output.
constexpr BindingKind kBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadStorage,
                                     BindingKind::ReadWriteStorage};

}  // namespace

// Traced for 30 degrees on 100 x 50: cos 0.866 beats sin 0.5, so x is the major axis, forward,
// with slope 0.577. The major length is 100 and the minor 50, extra = ceil(99 * 0.577) = 58,
// giving 108 lines and an offset of 58.
ModulatedDiffuseParams modulated_diffuse_params(const ModulatedDiffuseSetup& c, uint32_t w, uint32_t h) {
  ModulatedDiffuseParams b;
  const float theta = c.angle * 0.017453292f;
  const float cs = std::cos(theta), sn = std::sin(theta);
  b.width = w;
  b.height = h;
  // Taking the larger component as the major axis keeps the divisor of `slope` at about 0.707 or
  // more, so there is no division by zero and |slope| stays within 1. A tie goes to x.
  b.major_x = std::fabs(cs) >= std::fabs(sn) ? 1 : 0;
  b.forward = (b.major_x ? cs >= 0.0f : sn >= 0.0f) ? 1 : 0;
  b.serpentine = c.serpentine ? 1 : 0;
  b.slope = b.major_x ? sn / cs : cs / sn;
  const uint32_t major = b.major_x ? w : h, minor = b.major_x ? h : w;
  // The guard on `major` stops an empty frame from wrapping to 4294967295. At 90 degrees the
  // cosine is a tiny rounding residue rather than 0, so a frame two or more pixels high still gets
  // one extra line.
  const double extra_f = std::ceil(static_cast<double>(major > 0 ? major - 1 : 0) * std::fabs(b.slope));
  // The cap comes before the cast because converting an out-of-range double is undefined. A NaN
  // angle fails the comparison and yields 0 extra lines.
  const uint32_t extra = extra_f > 0.0 ? static_cast<uint32_t>(std::min(extra_f, 4294967295.0)) : 0;
  b.n_lines = minor + extra;
  b.line_off = b.slope > 0.0f ? static_cast<float>(extra) : 0.0f;
  // Stays 0 for an empty ladder even though the recording step then binds one zero entry, so the
  // count and not the buffer length tells how many levels are real.
  b.ladder_count = static_cast<uint32_t>(c.ladder.size());
  b.gamma_identity = c.gamma_identity ? 1 : 0;
  b.contrast = c.contrast;
  b.attenuation = c.attenuation;
  b.wave_amplitude = c.wave_amplitude;
  b.wave_cycles = c.wave_cycles;
  b.gamma = c.gamma;
  b.tap0 = c.tap0;
  b.tap1 = c.tap1;
  b.smoothing = c.smoothing;
  b.contrast_aware = c.contrast_aware ? 1 : 0;
  b.gate = c.gate;
  b.bg_r = c.background[0];
  b.bg_g = c.background[1];
  b.bg_b = c.background[2];
  b.rgb_levels = c.rgb_levels ? 1 : 0;
  return b;
}

void build_modulated_diffuse_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "modulated_diffuse", kWgsl, kBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_modulated_diffuse_pipeline() {
  return registry_pass_pipeline("modulated_diffuse");
}

// `ladder` must be the one whose length went into `params.ladder_count`, since nothing here
// compares the two.
LayerBuffer record_modulated_diffuse_pass(const PassPipeline& record, const GpuContext& context,
                                          wgpu::WGPUCommandEncoder encoder, const ModulatedDiffuseParams& params,
                                          const LayerBuffer& input, std::span<const Vec4f> ladder) {
  static constexpr Vec4f kZero{0, 0, 0, 0};
  BufferHandle lad = make_storage_with(context, ladder.empty() ? std::span<const Vec4f>(&kZero, 1) : ladder,
                                       gpu_label("modulated_diffuse", "ladder"));
  BufferHandle block = make_uniform(context, params, gpu_label("modulated_diffuse", "params"));
  LayerBuffer out = create_layer_scratch_buffer(context, params.width, params.height,
                                                gpu_label("modulated_diffuse", "out"));
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label("modulated_diffuse", "bg"),
                                    {block.get(), input.get(), lad.get(), out.get()});
  // One invocation a line in groups of 64; past 65535 groups the lines spill into further
  // dispatch rows (a single row that long is refused and leaves the frame transparent).
  const uint32_t groups = params.width == 0 || params.height == 0 ? 0 : (std::max(params.n_lines, 1u) + 63) / 64;
  // 108 lines make (108 + 63) / 64 = 2 groups in one row. For 100000 groups, x is 65535 and y
  // rounds up to 2, so 131070 groups are dispatched, more than the lines need.
  const uint32_t groups_x = std::min<uint32_t>(groups, 65535);
  // An empty frame has `groups_x` 0, which would otherwise be the divisor here.
  const uint32_t groups_y = groups_x == 0 ? 0 : (groups + groups_x - 1) / groups_x;
  record_compute_pass(encoder, gpu_label("modulated_diffuse", "pass"), record.pipeline.get(),
                      bg.get(), groups_x, groups_y);
  return out;
}

LayerBuffer encode_modulated_diffuse_pass(const PassPipeline& record, const GpuContext& context,
                                          const ModulatedDiffuseParams& params, const LayerBuffer& input,
                                          std::span<const Vec4f> ladder) {
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("modulated_diffuse", "enc"));
  LayerBuffer out = record_modulated_diffuse_pass(record, context, encoder.get(), params, input, ladder);
  submit_encoder(context, std::move(encoder));
  return out;
}

std::expected<std::vector<uint8_t>, std::string> gpu_modulated_diffuse(std::span<const uint8_t> pixels,
                                                                       const ModulatedDiffuseParams& params,
                                                                       std::span<const Vec4f> ladder) {
  // The 64-bit product keeps a huge width and height from wrapping to a small count that matches a
  // short input.
  const uint64_t count = static_cast<uint64_t>(params.width) * params.height;
  if (pixels.size() != count * 4) {
    return std::unexpected("gpu_modulated_diffuse: input " + std::to_string(pixels.size()) +
                           " != " + std::to_string(count) + "*4");
  }
  if (count == 0) return std::vector<uint8_t>();
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_modulated_diffuse_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  const GpuContext& ctx = **context;
  if (auto fits = check_frame_binding(ctx, "gpu_modulated_diffuse", params.width, params.height); !fits) {
    return std::unexpected(fits.error());
  }
  // The GPU work sits in a lambda so that a readback failure thrown anywhere inside it turns into
  // an error value for the caller.
  return convert_gpu_readback_panic("gpu_modulated_diffuse", [&]() -> std::expected<std::vector<uint8_t>, std::string> {
    const uint64_t size = count * 4;
    LayerBuffer input(make_gpu_buffer_with(ctx, pixels, kReadOnlyDataUsage, gpu_label("modulated_diffuse", "in")),
                      size);
    CommandEncoderHandle encoder = make_encoder(ctx, gpu_label("modulated_diffuse", "enc"));
    LayerBuffer out = record_modulated_diffuse_pass(**pipeline, ctx, encoder.get(), params, input, ladder);
    // WebGPU lets a MapRead buffer also be a copy target and nothing more, so the storage output
    // cannot be mapped and needs this second buffer.
    BufferHandle staging = make_gpu_buffer(ctx, size, wgpu::BufferUsage::MapRead | wgpu::BufferUsage::CopyDst,
                                           gpu_label("modulated_diffuse", "staging"));
    // Recorded after the pass in the same encoder, so the copy sees the finished frame. Its size
    // is a multiple of 4, as buffer copies require.
    wgpu::api().CommandEncoderCopyBufferToBuffer(encoder.get(), out.get(), 0, staging.get(), 0, size);
    // The submit must come before the readback, which would otherwise map a buffer that was never
    // filled.
    submit_encoder(ctx, std::move(encoder));
    auto read = read_back_gpu_buffer(ctx, staging.get(), size, kReadbackLabel);
    // The caller's fallback is the CPU march, which gives the dithered frame; answering the
    // source would pass an undithered frame off as the result.
    if (!read) log_gpu_readback_fallback(kReadbackLabel, read.error());
    return read;
  });
}

}  // namespace quorvane::gpu
