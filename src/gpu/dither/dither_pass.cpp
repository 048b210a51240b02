/*
 * Runs the screen dither as one compute pass and offers it at three depths. The innermost function
 * uploads the tables and parameters, binds them in the program's slot order and records into an
 * encoder it is given. The middle one supplies an encoder and submits it. The outermost starts
 * from CPU bytes: it validates the size, fetches the shared context and pipeline, uploads, runs
 * the middle one and reads the result back.
 */
#include "gpu/dither/dither_pass.h"

#include <memory>

#include "gpu/compositor/compositor.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/dither/dither.wgsl.inc"
    ;

// The position in this array is the binding number, so it must keep the order in which
// `record_dither_pass` lists its buffers: block, input, matrix, adjusted palette, original
// palette, output.
constexpr BindingKind kDitherBindings[] = {BindingKind::Uniform,     BindingKind::ReadStorage,
                                           BindingKind::ReadStorage, BindingKind::ReadStorage,
                                           BindingKind::ReadStorage, BindingKind::ReadWriteStorage};

// WebGPU refuses a zero-sized buffer binding, so an empty table becomes a single zero entry. The
// result may point at `zero`, which therefore has to outlive the span; the caller passes static
// constants.
template <class T>
std::span<const T> at_least_one(std::span<const T> values, const T& zero) {
  return values.empty() ? std::span<const T>(&zero, 1) : values;
}

}  // namespace

LayerBuffer record_dither_pass(const PassPipeline& record, const GpuContext& context,
                               wgpu::WGPUCommandEncoder encoder, const DitherParams& params,
                               const LayerBuffer& input, std::span<const float> matrix,
                               std::span<const Vec4f> pal_adj, std::span<const Vec4f> pal_orig) {
  static constexpr float kZero = 0.0f;
  static constexpr Vec4f kZero4{0, 0, 0, 0};
  BufferHandle m = make_storage_with(context, at_least_one(matrix, kZero), gpu_label("dither", "matrix"));
  BufferHandle adj = make_storage_with(context, at_least_one(pal_adj, kZero4), gpu_label("dither", "pal_adj"));
  BufferHandle orig =
      make_storage_with(context, at_least_one(pal_orig, kZero4), gpu_label("dither", "pal_orig"));
  BufferHandle block = make_uniform(context, params, gpu_label("dither", "params"));
  // The output takes its size from `params`, as does the dispatch below, so `input` must hold a
  // frame of that same size.
  LayerBuffer out = create_layer_scratch_buffer(context, params.width, params.height, gpu_label("dither", "out"));
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label("dither", "bg"),
                                    {block.get(), input.get(), m.get(), adj.get(), orig.get(), out.get()});
  record_compute_pass(encoder, gpu_label("dither", "pass"), record.pipeline.get(), bg.get(),
                      workgroups_16(params.width), workgroups_16(params.height));
  // Nothing has run yet: `out` receives its pixels once the caller submits `encoder`.
  return out;
}

LayerBuffer encode_dither_pass(const PassPipeline& record, const GpuContext& context,
                               const DitherParams& params, const LayerBuffer& input,
                               std::span<const float> matrix, std::span<const Vec4f> pal_adj,
                               std::span<const Vec4f> pal_orig) {
  CommandEncoderHandle encoder = make_encoder(context, gpu_label("dither", "enc"));
  LayerBuffer out = record_dither_pass(record, context, encoder.get(), params, input, matrix, pal_adj, pal_orig);
  // The submit consumes the encoder. Later submissions on the same queue see the finished output,
  // so no wait is needed here.
  submit_encoder(context, std::move(encoder));
  return out;
}

// The group name must stay equal to the one `shared_dither_pipeline` looks up.
void build_dither_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pass_group(builder, registry, "dither", kWgsl, kDitherBindings);
}

std::expected<std::shared_ptr<const PassPipeline>, std::string> shared_dither_pipeline() {
  return registry_pass_pipeline("dither");
}

std::expected<std::vector<uint8_t>, std::string> gpu_dither(const DitherParams& params,
                                                            std::span<const uint8_t> pixels,
                                                            std::span<const float> matrix,
                                                            std::span<const Vec4f> pal_adj,
                                                            std::span<const Vec4f> pal_orig) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and accept an empty
  // input.
  const uint64_t pixels_count = static_cast<uint64_t>(params.width) * params.height;
  if (pixels.size() != pixels_count * 4) {
    return std::unexpected("gpu_dither: input " + std::to_string(pixels.size()) +
                           " != " + std::to_string(pixels_count) + "*4");
  }
  // Tested after the length check, so an empty frame succeeds without a GPU only if `pixels` is
  // empty too.
  if (params.width == 0 || params.height == 0) return std::vector<uint8_t>();
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = shared_dither_pipeline();
  if (!pipeline) return std::unexpected(pipeline.error());
  // Checked before the upload, so a frame too large to bind comes back as an error rather than a
  // refused bind group.
  if (auto fits = check_frame_binding(**context, "gpu_dither", params.width, params.height); !fits) {
    return std::unexpected(fits.error());
  }
  LayerBuffer input = upload_layer_buffer(**context, pixels);
  LayerBuffer out = encode_dither_pass(**pipeline, **context, params, input, matrix, pal_adj, pal_orig);
  // A failed readback is the caller's error, so the effect takes its CPU path.
  return read_back_layer_buffer(**context, out, out.size(), params.width, params.height);
}

}  // namespace quorvane::gpu
