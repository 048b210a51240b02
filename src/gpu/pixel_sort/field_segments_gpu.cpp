/*
 * Evaluates a pixel sort field on the GPU in two forms, swap partners left in a GPU buffer and
 * segment records read back to the CPU, and computes a Perlin field the same way. The group
 * builders join WGSL pieces into programs and register them under the keys below; the dispatch
 * functions look the pipelines up by those same keys. A dispatch checks its input, sizes the
 * output from width × height, binds the parameter block first and the output last, and submits one
 * compute pass. Failures come back as error text, except that a lost Perlin readback outside an
 * export becomes a constant field.
 */
#include "gpu/pixel_sort/field_segments_gpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "gpu/compositor/compositor.h"
#include "gpu/context/readback.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pixel_sort/pixel_sort_gpu.h"
#include "gpu/readback_guard.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

// Here and below, the included file supplies the initialiser itself, so the directive needs a line
// of its own and the semicolon follows on the next.
constexpr std::string_view kAnalyticWgsl =
#include "gpu/pixel_sort/field_segments.wgsl.inc"
    ;
constexpr std::string_view kImageWgsl =
#include "gpu/pixel_sort/field_segments_image.wgsl.inc"
    ;
constexpr std::string_view kCommonWgsl =
#include "gpu/pixel_sort/field_segments_common.wgsl.inc"
    ;
constexpr std::string_view kNoiseWgsl =
#include "gpu/pixel_sort/perlin_noise.wgsl.inc"
    ;
constexpr std::string_view kPerlinFieldWgsl =
#include "gpu/pixel_sort/perlin_field.wgsl.inc"
    ;
constexpr std::string_view kSegmentsEntryWgsl =
#include "gpu/pixel_sort/field_entry_segments.wgsl.inc"
    ;
constexpr std::string_view kPartnerEntryWgsl =
#include "gpu/pixel_sort/field_entry_partner.wgsl.inc"
    ;
// Each key ties a group builder to its dispatch function: the builder passes it to
// `build_pixel_sort_row` and the dispatch asks `registry_pass_pipeline` for it. It also prefixes
// the GPU labels and the buffer limit errors, so changing the text changes those too.
constexpr std::string_view kAnalytic = "pixel_sort_field_eval_segments";
constexpr std::string_view kImage = "pixel_sort_field_eval_segments_image";
constexpr std::string_view kAnalyticEval = "pixel_sort_field_eval";
constexpr std::string_view kImageEval = "pixel_sort_field_eval_image";
constexpr std::string_view kPerlinField = "perlin_field";

using PipelineOutcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;

// A buffer the device cannot bind would leave the pass unrun and its records zero: refused
// up front, so that the caller takes its CPU path.
std::expected<void, std::string> fits(const GpuContext& context, std::string_view name, uint64_t size) {
  // Both limits count, because the output is bound whole: a buffer may be small enough to create
  // and still too large to bind. At 80 bytes a pixel a 1920x1080 frame needs 165,888,000 bytes,
  // more than WebGPU's default binding limit of 134,217,728; at 16 bytes a pixel it needs only
  // 33,177,600.
  const WGPULimits limits = context.limits();
  if (size > limits.maxBufferSize || size > limits.maxStorageBufferBindingSize) {
    return std::unexpected(fmt::format("{}: buffer of {} bytes exceeds the GPU buffer limit", name, size));
  }
  return {};
}

// The text of a field program: the shared walk and the noise, the field of `body`, then
// the entry point `main` of `entry` (the segment records or the swap-partner field).
std::string field_program(std::string_view body, std::string_view entry) {
  // The newlines keep a line comment at the end of one piece from swallowing the start of the
  // next. All pieces share one WGSL module scope, so a name declared at the top level of one must
  // not be declared again in another.
  return std::string(kCommonWgsl) + "\n" + std::string(kNoiseWgsl) + "\n" + std::string(body) + "\n" +
         std::string(entry);
}

using K = BindingKind;
// These lists must keep the order in which `run_field_eval` and `run_segments` push their buffers:
// parameters, input pixels, gradients if present, output. `run_field_eval` also recognises the
// image variant by its list having four entries, so adding a binding to either list means
// revisiting that test.
constexpr K kAnalyticBindings[] = {K::Uniform, K::ReadStorage, K::ReadWriteStorage};
constexpr K kImageBindings[] = {K::Uniform, K::ReadStorage, K::ReadStorage, K::ReadWriteStorage};

// Records and submits one field evaluation entry over a width × height frame: the parameter
// block, the input frame, further read-only data, then the swap-partner field (16 bytes a
// pixel), which is answered without waiting for the GPU.
template <class Block>
std::expected<LayerBuffer, std::string> run_field_eval(std::string_view name, std::span<const BindingKind> kinds,
                                                       const Block& params, const LayerBuffer& input,
                                                       std::span<const uint8_t> extra) {
  // Context and pipeline are fetched before the size is looked at, so even an empty frame returns
  // an error when the device or the group is unavailable.
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  PipelineOutcome pipeline = registry_pass_pipeline(name);
  if (!pipeline) return std::unexpected(pipeline.error());
  const GpuContext& ctx = **context;
  const auto label = [&](std::string_view object) { return gpu_label(name, object); };
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and be taken for an empty
  // frame.
  const uint64_t n = uint64_t{params.width} * params.height;
  // The minimum of one 16-byte record keeps the buffer non-empty for an empty frame, since WebGPU
  // cannot bind a zero-sized range.
  const uint64_t size = std::max<uint64_t>(16, 16 * n);
  if (auto ok = fits(ctx, name, size); !ok) return std::unexpected(ok.error());
  // A larger input buffer is accepted, unlike in the segment functions, which want the exact
  // length. An empty frame needs no input at all.
  if (n != 0 && (!input || input.size() < 4 * n)) {
    return std::unexpected(fmt::format("{}: input buffer of {} bytes is smaller than the {}x{} frame", name,
                                       input.size(), params.width, params.height));
  }
  BufferHandle block = make_uniform(ctx, params, label("params"));
  BufferHandle more;
  // The layout of the image program has a gradient slot that must be filled even when the caller
  // has no gradients, so eight zero bytes, one zero float pair, stand in for them.
  if (kinds.size() == 4) {
    const uint8_t zeros[8] = {};
    more = make_gpu_buffer_with(ctx, extra.empty() ? std::span<const uint8_t>(zeros) : extra, kReadOnlyDataUsage,
                                label("gradient"));
  }
  BufferHandle field = make_gpu_buffer(ctx, size, BufferUsage::Storage | BufferUsage::CopySrc, label("field"));
  // Nothing is dispatched for an empty frame; the caller still gets a valid 16-byte buffer.
  if (n == 0) return LayerBuffer(std::move(field), size);
  std::vector<WGPUBuffer> raw{block.get(), input.get()};
  if (more) raw.push_back(more.get());
  raw.push_back(field.get());
  BindGroupHandle bg = bind_buffers(ctx, (*pipeline)->layout.get(), label("bg"), raw);
  CommandEncoderHandle enc = make_encoder(ctx, label("enc"));
  // One workgroup per started block of 16 pixels on each axis: 1920x1080 gives 120 x 68 groups,
  // the last row covering pixels beyond the frame's bottom edge.
  record_compute_pass(enc.get(), label("pass"), (*pipeline)->pipeline.get(), bg.get(),
                      std::max<uint32_t>(1, (params.width + 15) / 16), std::max<uint32_t>(1, (params.height + 15) / 16));
  submit_encoder(ctx, std::move(enc));
  // The field may not be computed yet at this point. Work submitted later to the same queue sees
  // it finished; a CPU reader has to go through a readback.
  return LayerBuffer(std::move(field), size);
}

// Runs one segment program over a width × height frame: the parameter block, then the
// read-only inputs, then the records; reads the records back.
template <class Block>
std::expected<std::vector<PixelSegment>, std::string> run_segments(std::string_view name, const Block& params,
                                                                  std::initializer_list<std::span<const uint8_t>> inputs) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  PipelineOutcome pipeline = registry_pass_pipeline(name);
  if (!pipeline) return std::unexpected(pipeline.error());
  const GpuContext& ctx = **context;
  const auto label = [&](std::string_view object) { return gpu_label(name, object); };
  const uint64_t n = uint64_t{params.width} * params.height;
  const uint64_t size = std::max<uint64_t>(80, 80 * n);
  // Checking the output alone is enough here: the callers pass inputs of 4 and 8 bytes a pixel,
  // always smaller than the 80 bytes a pixel of the records.
  if (auto ok = fits(ctx, name, size); !ok) return std::unexpected(ok.error());
  // `held` owns the buffers until the function returns, while `raw` only borrows their handles for
  // the bind group. Its order is the binding order.
  std::vector<BufferHandle> held;
  held.push_back(make_uniform(ctx, params, label("params")));
  const char* input_names[] = {"input", "gradient"};
  size_t k = 0;
  for (std::span<const uint8_t> bytes : inputs) {
    // The first input is labelled "input" and any later one "gradient"; the index is capped so
    // that a longer list cannot run past the two names.
    held.push_back(make_gpu_buffer_with(ctx, bytes, kReadOnlyDataUsage, label(input_names[std::min<size_t>(k++, 1)])));
  }
  // The records must be pushed last: the copy to the staging buffer takes `held.back()` as its
  // source.
  held.push_back(make_gpu_buffer(ctx, size, BufferUsage::Storage | BufferUsage::CopySrc, label("field")));
  std::vector<WGPUBuffer> raw;
  for (const BufferHandle& b : held) raw.push_back(b.get());
  BindGroupHandle bg = bind_buffers(ctx, (*pipeline)->layout.get(), label("bg"), raw);
  CommandEncoderHandle enc = make_encoder(ctx, label("enc"));
  const uint32_t gx = std::max<uint32_t>(1, (params.width + 15) / 16), gy = std::max<uint32_t>(1, (params.height + 15) / 16);
  record_compute_pass(enc.get(), label("pass"), (*pipeline)->pipeline.get(), bg.get(), gx, gy);
  BufferHandle staging = make_gpu_buffer(ctx, size, BufferUsage::MapRead | BufferUsage::CopyDst, label("staging"));
  // The copy follows the compute pass in the same encoder, so it reads the finished records. It
  // goes through a second buffer because WebGPU does not let a MapRead buffer be used as storage.
  api().CommandEncoderCopyBufferToBuffer(enc.get(), held.back().get(), 0, staging.get(), 0, size);
  submit_encoder(ctx, std::move(enc));
  auto bytes = read_back_gpu_buffer(ctx, staging.get(), size, std::string(name) + ".readback");
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<PixelSegment> out(n);
  // Relies on `PixelSegment` being 80 bytes with the same field layout as the shader's record. If
  // the struct changes, the 80 in the size above and the WGSL must change with it.
  std::memcpy(out.data(), bytes->data(), n * sizeof(PixelSegment));
  return out;
}

std::string length_mismatch(std::string_view operation, uint64_t expected, uint32_t w, uint32_t h, size_t got) {
  return fmt::format("{}: input length mismatch — expected {} bytes ({}x{} RGBA), got {}", operation, expected, w, h,
                     got);
}

}  // namespace

// This program takes no input buffer and leaves out the shared walk, so it is joined by hand
// instead of through `field_program`.
void build_perlin_field_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  constexpr K kBindings[] = {K::Uniform, K::ReadWriteStorage};
  build_pixel_sort_row(builder, registry, kPerlinField, std::string(kNoiseWgsl) + "\n" + std::string(kPerlinFieldWgsl),
                       "main", kBindings);
}

// Shares its field body and bindings with the analytic segments group and differs only in the
// entry piece, so an edit to the field text changes both results.
void build_pixel_sort_field_eval_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pixel_sort_row(builder, registry, kAnalyticEval, field_program(kAnalyticWgsl, kPartnerEntryWgsl), "main",
                       kAnalyticBindings);
}

void build_pixel_sort_field_eval_image_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pixel_sort_row(builder, registry, kImageEval, field_program(kImageWgsl, kPartnerEntryWgsl), "main",
                       kImageBindings);
}

void build_pixel_sort_field_eval_segments_group(PipelineGroupBuilder& builder, GpuPipelineRegistry& registry) {
  build_pixel_sort_row(builder, registry, kAnalytic, field_program(kAnalyticWgsl, kSegmentsEntryWgsl), "main",
                       kAnalyticBindings);
}

void build_pixel_sort_field_eval_segments_image_group(PipelineGroupBuilder& builder,
                                                      GpuPipelineRegistry& registry) {
  build_pixel_sort_row(builder, registry, kImage, field_program(kImageWgsl, kSegmentsEntryWgsl), "main",
                       kImageBindings);
}

std::expected<std::vector<PixelSegment>, std::string> dispatch_analytical_field_segments(
    const FieldEvalParams& params, std::span<const uint8_t> pixels) {
  const uint64_t n = uint64_t{params.width} * params.height;
  // An empty frame succeeds before the GPU is touched, so it works without a device, and
  // `run_segments` never sees a zero pixel count.
  if (n == 0) return std::vector<PixelSegment>{};
  if (pixels.size() != 4 * n) {
    return std::unexpected(
        length_mismatch("dispatch_analytical_field_segments", 4 * n, params.width, params.height, pixels.size()));
  }
  return run_segments(kAnalytic, params, {pixels});
}

std::expected<std::vector<PixelSegment>, std::string> dispatch_image_field_segments(
    const ImageFieldParams& params, std::span<const uint8_t> pixels, std::span<const float> gradients) {
  const uint64_t n = uint64_t{params.width} * params.height;
  if (n == 0) return std::vector<PixelSegment>{};
  if (pixels.size() != 4 * n) {
    return std::unexpected(
        length_mismatch("dispatch_image_derived_field_segments", 4 * n, params.width, params.height, pixels.size()));
  }
  // Two floats per pixel are required, and the message counts pairs: a 2x2 frame with 6 floats
  // reports 4 expected, 3 got.
  if (gradients.size() != 2 * n) {
    return std::unexpected(fmt::format(
        "dispatch_image_derived_field_segments: gradient length mismatch — expected {} entries ({}x{}), got {}", n,
        params.width, params.height, gradients.size() / 2));
  }
  // Views the floats as raw bytes without copying, so `gradients` must stay alive until the upload
  // inside the call is done.
  const std::span<const uint8_t> grad_bytes(reinterpret_cast<const uint8_t*>(gradients.data()), gradients.size_bytes());
  return run_segments(kImage, params, {pixels, grad_bytes});
}

std::expected<LayerBuffer, std::string> dispatch_analytical_field_eval(const FieldEvalParams& params,
                                                                       const LayerBuffer& input) {
  return run_field_eval(kAnalyticEval, kAnalyticBindings, params, input, {});
}

std::expected<LayerBuffer, std::string> dispatch_image_derived_field_eval(const ImageFieldParams& params,
                                                                          const LayerBuffer& input,
                                                                          std::span<const float> gradients) {
  const uint64_t n = uint64_t{params.width} * params.height;
  // Empty gradients are allowed here, unlike in the segments version, and lead to the zero pair in
  // `run_field_eval`. For an empty frame a non-empty span is still refused, as its length is not
  // 0.
  if (!gradients.empty() && gradients.size() != 2 * n) {
    return std::unexpected(fmt::format(
        "dispatch_image_derived_field_eval: gradient length mismatch — expected {} entries ({}x{}), got {}", n,
        params.width, params.height, gradients.size() / 2));
  }
  const std::span<const uint8_t> grad_bytes(reinterpret_cast<const uint8_t*>(gradients.data()), gradients.size_bytes());
  return run_field_eval(kImageEval, kImageBindings, params, input, grad_bytes);
}

std::expected<std::vector<std::array<float, 2>>, std::string> gpu_perlin_field(uint32_t width, uint32_t height,
                                                                             uint32_t octaves, uint32_t seed,
                                                                             float feature_size) {
  const uint64_t n = uint64_t{width} * height;
  if (n == 0) return std::vector<std::array<float, 2>>{};
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  PipelineOutcome pipeline = registry_pass_pipeline(kPerlinField);
  if (!pipeline) return std::unexpected(pipeline.error());
  // Eight 4-byte members make 32 bytes, with `pad` filling the second group of 16. The order must
  // match the uniform block declared in the WGSL.
  struct FieldParams {
    uint32_t width, height, octaves, seed;
    float feature_size, lacunarity, persistence, pad;
  };
  // Octaves are capped at 8, and a feature size of 1 or less, or NaN, becomes 1 because the
  // comparison is then false. A request for 12 octaves at size 0.5 therefore runs as 8 octaves at
  // size 1.
  const FieldParams params{width, height, std::min<uint32_t>(octaves, 8), seed,
                           feature_size > 1.0f ? feature_size : 1.0f, 2.0943951f, 0.5f, 0.0f};
  const GpuContext& ctx = **context;
  if (auto ok = fits(ctx, "perlin_field", 8 * n); !ok) return std::unexpected(ok.error());
  const auto label = [](std::string_view object) { return gpu_label("perlin_field", object); };
  BufferHandle out = make_gpu_buffer(ctx, 8 * n, BufferUsage::Storage | BufferUsage::CopySrc, label("out"));
  BufferHandle p = make_uniform(ctx, params, label("params"));
  BindGroupHandle bg = bind_buffers(ctx, (*pipeline)->layout.get(), label("bg"), {p.get(), out.get()});
  CommandEncoderHandle enc = make_encoder(ctx, label("enc"));
  // No minimum of one group is needed, since a zero width or height has already returned.
  record_compute_pass(enc.get(), label("pass"), (*pipeline)->pipeline.get(), bg.get(), (width + 15) / 16,
                      (height + 15) / 16);
  submit_encoder(ctx, std::move(enc));
  BufferHandle staging = make_gpu_buffer(ctx, 8 * n, BufferUsage::MapRead | BufferUsage::CopyDst, label("staging"));
  CommandEncoderHandle copy = make_encoder(ctx, label("readback.enc"));
  // The copy has its own encoder and must be submitted after the compute pass; queue order then
  // guarantees that it reads the finished noise.
  api().CommandEncoderCopyBufferToBuffer(copy.get(), out.get(), 0, staging.get(), 0, 8 * n);
  submit_encoder(ctx, std::move(copy));
  std::vector<std::array<float, 2>> field(n);
  auto bytes = convert_gpu_readback_panic(
      "gpu_perlin_field", [&] { return read_back_gpu_buffer(ctx, staging.get(), 8 * n, "perlin_field.readback"); });
  // Outside an export a failed readback still returns success, with every vector set to (1, 0), so
  // the caller cannot tell it from real noise by the result; only the log shows it.
  if (!bytes) {
    // An export must not trace a field that is not the noise: its caller traces the noise on
    // the CPU instead.
    if (thread_frame_use() == FrameUse::export_frame) return std::unexpected(bytes.error());
    // A uniform rightward field keeps the tracer going.
    log_gpu_readback_fallback("perlin_field.readback", bytes.error());
    std::fill(field.begin(), field.end(), std::array<float, 2>{1.0f, 0.0f});
    return field;
  }
  std::memcpy(field.data(), bytes->data(), 8 * n);
  return field;
}

}  // namespace quorvane::gpu
