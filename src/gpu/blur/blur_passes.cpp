/*
 * Convolves scalar fields and packed RGBA8 frames along one axis or an angle, on the GPU or in
 * plain CPU loops. Every GPU blur goes through record_blur, which records a single pass and does
 * not submit it; the separable forms feed the horizontal output into the vertical pass. Radius and
 * weights travel as separate arguments, so whoever changes one has to change the other. The weight
 * builders at the end of the file return vectors whose length fixes the matching radius.
 */
#include "gpu/blur/blur_passes.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "gpu/context/readback.h"
#include "gpu/gpu_log.h"
#include "gpu/layer/pass_support.h"
#include "gpu/pipeline_registry.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kScalarWgsl =
#include "gpu/blur/scalar_blur.wgsl.inc"
    ;
constexpr std::string_view kRgbaWgsl =
#include "gpu/blur/rgba_blur.wgsl.inc"
    ;

constexpr std::string_view kScalarReadback = "scalar_blur.pass.download";

// Both shaders share this layout, and record_blur lists its buffers in the same order; a change to
// one needs the other.
constexpr BindingKind kFourBindings[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                         BindingKind::ReadStorage, BindingKind::ReadWriteStorage};

// One blur pass of the four-binding shape (block, input, weights, output) recorded into
// `encoder`; every object is labelled under `stem`.
template <class Block>
LayerBuffer record_blur(const PassPipeline& record, const GpuContext& context,
                        WGPUCommandEncoder encoder, std::string_view stem, const Block& block,
                        WGPUBuffer input, std::span<const float> weights, WGPUFlags out_usage) {
  // Block can be any uniform struct with `width` and `height`, which size both the output and the
  // dispatch. The weights and params handles are released when this function returns, before the
  // caller submits; that works because the bind group and the encoder that recorded it hold their
  // own references.
  const uint64_t size = frame_buffer_size(block.width, block.height);
  LayerBuffer out(make_gpu_buffer(context, size, out_usage, gpu_label(stem, "out")), size);
  BufferHandle w = make_storage_with(context, weights, gpu_label(stem, "weights"));
  BufferHandle params = make_uniform(context, block, gpu_label(stem, "params"));
  BindGroupHandle bg = bind_buffers(context, record.layout.get(), gpu_label(stem, "bg"),
                                    {params.get(), input, w.get(), out.get()});
  record_compute_pass(encoder, gpu_label(stem, "pass"), record.pipeline.get(), bg.get(),
                      workgroups_16(block.width), workgroups_16(block.height));
  return out;
}

// Only reports the failure, once to the log and once to the diagnostics. Whether the unblurred
// field or an error goes back is decided in run_scalar_blur.
void log_scalar_fallback(const GpuContext& context, uint64_t values, std::string_view error) {
  gpu_log(GpuLogLevel::Error, "quorvane::gpu", "GPU scalar readback fallback used",
          {{"operation", std::string(kScalarReadback), true},
           {"values", std::to_string(values)},
           {"adapter", context.adapter_info.name, true},
           {"backend", std::string(gpu_backend_name(context.adapter_info.backend))},
           {"device_type", std::string(gpu_device_type_name(context.adapter_info.device_type))},
           {"error", std::string(error), true}});
  forward_gpu_diagnostic("quorvane::gpu::readback",
                         fmt::format("GPU readback failed in {} for {} scalar values: {}",
                                     kScalarReadback, values, error));
}

// Takes a signed position because x + k goes below zero near the left or top edge. With size 8, -3
// becomes 0 and 9 becomes 7. A size of 0 would leave the clamp without a valid range; the CPU
// loops never get here with one, as their bodies do not run then.
uint32_t clamp_tap(int64_t v, uint32_t size) {
  return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, int64_t{size} - 1));
}

// 2r + 1 weights exp(-k^2 / ((2 sigma) sigma)), r = ceil(3 sigma) clamped to 1..max_radius,
// divided by their sum when it exceeds `floor`, else by `floor` (a floor of 0: left as they
// are).
std::vector<float> gaussian_taps(float sigma, float max_radius, float floor) {
  // Sigma has to be positive, since the centre term divides by its square. Sigma 2 gives r = 6 and
  // 13 weights; sigma 0.1 is raised to r = 1, which keeps three taps.
  const int32_t r = static_cast<int32_t>(std::clamp(std::ceil(3.0f * sigma), 1.0f, max_radius));
  const float two_sigma_sq = (sigma * 2.0f) * sigma;
  std::vector<float> w(static_cast<size_t>(2 * r + 1));
  float sum = 0.0f;
  for (int32_t k = -r; k <= r; ++k) {
    w[static_cast<size_t>(k + r)] = std::exp(-static_cast<float>(k * k) / two_sigma_sq);
    sum += w[static_cast<size_t>(k + r)];
  }
  // The centre tap contributes exp(0) = 1, so for an ordinary positive sigma the sum is above both
  // floors used in this file and the weights end up adding to 1. For sigma 1 the seven taps sum to
  // about 2.506, which makes the centre weight about 0.399.
  const float divisor = sum > floor ? sum : floor;
  if (divisor > 0.0f) {
    for (float& v : w) v /= divisor;
  }
  return w;
}

}  // namespace

std::expected<PassPipeline, std::string> build_scalar_blur_pipelines(const GpuContext& context,
                                                                     std::string_view stem,
                                                                     std::string_view entry) {
  return build_pass_pipeline(context, stem, kScalarWgsl, entry, kFourBindings);
}

std::expected<PassPipeline, std::string> build_rgba_blur_pipelines(const GpuContext& context) {
  return build_pass_pipeline(context, "rgba_blur", kRgbaWgsl, "main", kFourBindings);
}

LayerBuffer upload_scalar_field(const GpuContext& context, std::span<const float> field) {
  // WebGPU does not accept an empty storage binding, so an empty field still gets one 4-byte
  // element that a pass can bind.
  if (field.empty()) {
    return LayerBuffer(
        make_gpu_buffer(context, 4, kLayerUsage, "quorvane.gpu.scalar_blur.field.empty"), 4);
  }
  return LayerBuffer(make_gpu_buffer_with(context,
                                          std::span(reinterpret_cast<const uint8_t*>(field.data()),
                                                    field.size_bytes()),
                                          kLayerUsage, "quorvane.gpu.scalar_blur.field"),
                     field.size_bytes());
}

std::expected<std::vector<float>, std::string> run_scalar_blur(
    const GpuContext& context, const PassPipeline& record, uint32_t width, uint32_t height,
    uint32_t radius, uint32_t axis, std::span<const float> field, std::span<const float> weights) {
  // The field has to hold width * height values and the weights 2 * radius + 1; neither length is
  // checked here. The product is widened to 64 bits before multiplying.
  const uint64_t values = uint64_t{width} * height;
  BufferHandle in = make_gpu_buffer_with(
      context, std::span(reinterpret_cast<const uint8_t*>(field.data()), field.size_bytes()),
      kReadOnlyDataUsage, "quorvane.gpu.scalar_blur.in");
  CommandEncoderHandle encoder = make_encoder(context, "quorvane.gpu.scalar_blur.enc");
  // The output needs CopySrc because it is copied to the staging buffer below.
  LayerBuffer out = record_blur(record, context, encoder.get(), "scalar_blur",
                                ScalarBlurParams{width, height, radius, axis}, in.get(), weights,
                                BufferUsage::Storage | BufferUsage::CopySrc);
  BufferHandle staging = take_readback_staging(context, out.size());
  // Recorded after the blur in the same encoder, so the copy sees the finished output and one
  // submission covers both.
  api().CommandEncoderCopyBufferToBuffer(encoder.get(), out.get(), 0, staging.get(), 0,
                                         out.size());
  submit_encoder(context, std::move(encoder));
  auto read = read_back_gpu_buffer(context, staging.get(), out.size(), kScalarReadback);
  // A short read is turned into an error so that it takes the same path as a failed one. A 4 x 2
  // field needs 32 bytes; 28 would count as a failure.
  if (read && read->size() < values * 4) {
    read = std::unexpected(fmt::format("readback returned {} bytes, {} required", read->size(),
                                       values * 4));
  }
  if (!read) {
    log_scalar_fallback(context, values, read.error());
    // A preview goes on with the unblurred field; an export must not write it.
    if (thread_frame_use() == FrameUse::export_frame) return std::unexpected(read.error());
    return std::vector<float>(field.begin(), field.end());
  }
  // The staging buffer goes back to the pool only after a good read, under the size it was taken
  // with. On the failure paths above the handle is simply dropped.
  return_readback_staging(out.size(), std::move(staging));
  // Sized from the value count rather than from the buffer, which is at least 4 bytes long even
  // when there are no values.
  std::vector<float> result(static_cast<size_t>(values));
  std::memcpy(result.data(), read->data(), result.size() * 4);
  return result;
}

// The output holds no result until the caller submits `encoder`. It carries the layer usage, so a
// later pass in the same encoder can bind it as input, as encode_scalar_blur_separable does.
LayerBuffer encode_scalar_blur_resident_pass(const PassPipeline& record, const GpuContext& context,
                                             WGPUCommandEncoder encoder,
                                             const ScalarBlurParams& params,
                                             const LayerBuffer& input,
                                             std::span<const float> weights) {
  return record_blur(record, context, encoder, "scalar_blur.resident", params, input.get(),
                     weights, kLayerUsage);
}

LayerBuffer encode_scalar_blur_separable(const GpuContext& context, const PassPipeline& record,
                                         uint32_t width, uint32_t height, const LayerBuffer& input,
                                         uint32_t radius_x, std::span<const float> weights_x,
                                         uint32_t radius_y, std::span<const float> weights_y) {
  CommandEncoderHandle encoder =
      make_encoder(context, "quorvane.gpu.scalar_blur.resident.separable.enc");
  LayerBuffer across = encode_scalar_blur_resident_pass(
      record, context, encoder.get(), {width, height, radius_x, 0}, input, weights_x);
  // Reads `across`, which the pass before it writes. WebGPU keeps passes of one encoder in order,
  // so no submission is needed between them, and each axis may have its own radius and weights.
  LayerBuffer down = encode_scalar_blur_resident_pass(
      record, context, encoder.get(), {width, height, radius_y, 1}, across, weights_y);
  submit_encoder(context, std::move(encoder));
  return down;
}

std::vector<float> directional_gaussian_weights(float sigma) {
  return gaussian_taps(sigma, 300.0f, 0.000001f);
}

LayerBuffer encode_scalar_dir_resident_pass(const GpuContext& context, const PassPipeline& record,
                                            const LayerBuffer& input, uint32_t width,
                                            uint32_t height, float angle, float sigma) {
  const uint64_t size = std::max<uint64_t>(uint64_t{width} * height, 1) * 4;
  // Written as a negation so that a NaN sigma also takes the copy path instead of reaching the
  // weight builder.
  if (!(sigma > 0.5f)) {
    // The skip still makes a new buffer, so the result is separate from the input whatever sigma
    // is. encode_rgba_blur_separable differs here: with radius 0 it hands back its input.
    LayerBuffer out(make_gpu_buffer(context, size, kLayerUsage, "quorvane.gpu.scalar_dir.skip.out"),
                    size);
    CommandEncoderHandle encoder = make_encoder(context, "quorvane.gpu.scalar_dir.skip.enc");
    api().CommandEncoderCopyBufferToBuffer(encoder.get(), input.get(), 0, out.get(), 0,
                                           frame_buffer_size(width, height));
    submit_encoder(context, std::move(encoder));
    return out;
  }
  const std::vector<float> weights = directional_gaussian_weights(sigma);
  ScalarDirParams block;
  block.width = width;
  block.height = height;
  // Recovers r from the 2r + 1 weights by integer division: 13 weights give 6. This keeps the
  // block in step with any clamping done by the weight builder.
  block.radius = static_cast<uint32_t>(weights.size() / 2);
  // The step per tap is a unit vector, so sigma stays in pixels at every angle: angle 0 gives (1,
  // 0), a quarter turn about (0, 1).
  block.dx = std::cos(angle);
  block.dy = std::sin(angle);
  CommandEncoderHandle encoder = make_encoder(context, "quorvane.gpu.scalar_dir.resident.enc");
  LayerBuffer out = record_blur(record, context, encoder.get(), "scalar_dir.resident", block,
                                input.get(), weights, kLayerUsage);
  submit_encoder(context, std::move(encoder));
  return out;
}

LayerBuffer encode_rgba_blur_pass(const PassPipeline& record, const GpuContext& context,
                                  const RgbaBlurParams& params, const LayerBuffer& input,
                                  std::span<const float> weights) {
  CommandEncoderHandle encoder = make_encoder(context, "quorvane.gpu.rgba_blur.enc");
  LayerBuffer out = record_blur(record, context, encoder.get(), "rgba_blur", params, input.get(),
                                weights, kLayerUsage);
  submit_encoder(context, std::move(encoder));
  return out;
}

// Writes to a separate vector, because later pixels still need the unblurred neighbours. For a row
// 3, 6, 9 and a box of radius 1, the first pixel reads 3, 3, 6 and gives 4; the last reads 6, 9, 9
// and gives 8.
std::vector<float> scalar_blur_cpu(std::span<const float> field, uint32_t width, uint32_t height,
                                   uint32_t radius, uint32_t axis, std::span<const float> weights) {
  std::vector<float> out(field.size());
  const int64_t r = radius;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      float acc = 0.0f;
      for (int64_t k = -r; k <= r; ++k) {
        const uint32_t tx = axis == 0 ? clamp_tap(int64_t{x} + k, width) : x;
        const uint32_t ty = axis == 0 ? y : clamp_tap(int64_t{y} + k, height);
        acc += weights[static_cast<size_t>(k + r)] * field[size_t{ty} * width + tx];
      }
      out[size_t{y} * width + x] = acc;
    }
  }
  return out;
}

Bytes rgba_blur_cpu(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                    uint32_t radius, uint32_t axis, std::span<const float> weights) {
  Bytes out(pixels.size());
  const int64_t r = radius;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      float acc[3] = {0.0f, 0.0f, 0.0f};
      for (int64_t k = -r; k <= r; ++k) {
        const uint32_t tx = axis == 0 ? clamp_tap(int64_t{x} + k, width) : x;
        const uint32_t ty = axis == 0 ? y : clamp_tap(int64_t{y} + k, height);
        const uint8_t* tap = &pixels[(size_t{ty} * width + tx) * 4];
        const float w = weights[static_cast<size_t>(k + r)];
        // Colour is summed without regard to alpha, so transparent pixels contribute their RGB at
        // full weight.
        for (int c = 0; c < 3; ++c) acc[c] += w * static_cast<float>(tap[c]);
      }
      uint8_t* o = &out[(size_t{y} * width + x) * 4];
      for (int c = 0; c < 3; ++c) {
        // Adding 0.5 before the truncating cast rounds to nearest: 127.6 becomes 128. The clamp
        // has to come before the cast, since converting an out-of-range float to an integer is
        // undefined.
        o[c] = static_cast<uint8_t>(std::clamp(acc[c] + 0.5f, 0.0f, 255.0f));
      }
      o[3] = pixels[(size_t{y} * width + x) * 4 + 3];
    }
  }
  return out;
}

LayerBuffer encode_rgba_blur_separable(const PassPipeline& record, const GpuContext& context,
                                       uint32_t width, uint32_t height, const LayerBuffer& input,
                                       uint32_t radius, std::span<const float> weights) {
  // The result then refers to the caller's own buffer, so writing to it would change the input.
  if (radius == 0) return input;
  RgbaBlurParams blur{width, height, radius, 0};
  // The intermediate is itself a packed RGBA8 frame, so values are rounded to 8 bits between the
  // axes as well as at the end.
  const LayerBuffer across = encode_rgba_blur_pass(record, context, blur, input, weights);
  blur.axis = 1;
  return encode_rgba_blur_pass(record, context, blur, across, weights);
}

// From a sigma just above 66.7 the radius stays at 200 and the tails are cut: sigma 100 reaches
// only two sigma, though the weights are still divided by their sum.
std::vector<float> gaussian_blur_weights(float sigma) {
  return gaussian_taps(sigma, 200.0f, 0.0f);
}

// Radius 2 gives five weights of 0.2; radius 0 gives a single weight of 1, which leaves the line
// unchanged.
std::vector<float> box_blur_weights(uint32_t n) {
  return std::vector<float>(size_t{2} * n + 1, 1.0f / static_cast<float>(2 * n + 1));
}

// The radius to pass along with the result is half the returned length, not n. With n = 10 and
// extent 4 there are 9 weights, so the radius is 4.
std::vector<float> box_blur_weights_within(uint32_t n, uint32_t extent) {
  const uint64_t reach = std::max<uint32_t>(extent, 1);
  if (n <= reach) return box_blur_weights(n);
  // Every tap at reach or beyond reads the clamped edge pixel at every position of a line of
  // at most `extent` pixels, so the taps from reach to n on each side are summed into the
  // tap at reach.
  const double taps = 2.0 * static_cast<double>(n) + 1.0;
  std::vector<float> w(static_cast<size_t>(2 * reach + 1), static_cast<float>(1.0 / taps));
  // Counts the taps from reach to n inclusive. With n = 10 and reach 4 that is 7 of 21, or 1/3 at
  // each end; the seven inner weights of 1/21 supply the remaining 1/3. Doubles keep the counts
  // exact for every 32-bit n.
  const auto edge = static_cast<float>((static_cast<double>(n - reach) + 1.0) / taps);
  w.front() = edge;
  w.back() = edge;
  return w;
}

}  // namespace quorvane::gpu
