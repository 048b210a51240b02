#include "gpu/pixel_sort/field_segments_gpu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "gpu/context/readback.h"
#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"

namespace quorvane::gpu {

using namespace wgpu;

namespace {

constexpr std::string_view kAnalyticWgsl =
#include "gpu/pixel_sort/field_segments.wgsl.inc"
    ;
constexpr std::string_view kImageWgsl =
#include "gpu/pixel_sort/field_segments_image.wgsl.inc"
    ;
constexpr std::string_view kCommonWgsl =
#include "gpu/pixel_sort/field_segments_common.wgsl.inc"
    ;
constexpr std::string_view kAnalytic = "pixel_sort_field_eval_segments";
constexpr std::string_view kImage = "pixel_sort_field_eval_segments_image";

using PipelineOutcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;

// Runs one segment program over a width × height frame: the parameter block, then the
// read-only inputs, then the records; reads the records back.
template <class Block>
std::expected<std::vector<PixelSegment>, std::string> run_segments(OnceCell<PipelineOutcome>& cell,
                                                                  std::string_view name, std::string_view wgsl,
                                                                  std::span<const BindingKind> kinds,
                                                                  const Block& params,
                                                                  std::initializer_list<std::span<const uint8_t>> inputs) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  PipelineOutcome pipeline = cell.get_or_build([&]() -> PipelineOutcome {
    const std::string source = std::string(kCommonWgsl) + "\n" + std::string(wgsl);
    auto built = build_pass_pipeline(**context, name, source, "main", kinds);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!pipeline) return std::unexpected(pipeline.error());
  const GpuContext& ctx = **context;
  const auto label = [&](std::string_view object) { return gpu_label(name, object); };
  const uint64_t n = uint64_t{params.width} * params.height;
  const uint64_t size = std::max<uint64_t>(80, 80 * n);
  std::vector<BufferHandle> held;
  held.push_back(make_uniform(ctx, params, label("params")));
  const char* input_names[] = {"input", "gradient"};
  size_t k = 0;
  for (std::span<const uint8_t> bytes : inputs) {
    held.push_back(make_gpu_buffer_with(ctx, bytes, kReadOnlyDataUsage, label(input_names[std::min<size_t>(k++, 1)])));
  }
  held.push_back(make_gpu_buffer(ctx, size, BufferUsage::Storage | BufferUsage::CopySrc, label("field")));
  std::vector<WGPUBuffer> raw;
  for (const BufferHandle& b : held) raw.push_back(b.get());
  BindGroupHandle bg = bind_buffers(ctx, (*pipeline)->layout.get(), label("bg"), raw);
  CommandEncoderHandle enc = make_encoder(ctx, label("enc"));
  const uint32_t gx = std::max<uint32_t>(1, (params.width + 15) / 16), gy = std::max<uint32_t>(1, (params.height + 15) / 16);
  record_compute_pass(enc.get(), label("pass"), (*pipeline)->pipeline.get(), bg.get(), gx, gy);
  BufferHandle staging = make_gpu_buffer(ctx, size, BufferUsage::MapRead | BufferUsage::CopyDst, label("staging"));
  api().CommandEncoderCopyBufferToBuffer(enc.get(), held.back().get(), 0, staging.get(), 0, size);
  submit_encoder(ctx, std::move(enc));
  auto bytes = read_back_gpu_buffer(ctx, staging.get(), size, std::string(name) + ".readback");
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<PixelSegment> out(n);
  std::memcpy(out.data(), bytes->data(), n * sizeof(PixelSegment));
  return out;
}

std::string length_mismatch(std::string_view operation, uint64_t expected, uint32_t w, uint32_t h, size_t got) {
  return fmt::format("{}: input length mismatch — expected {} bytes ({}x{} RGBA), got {}", operation, expected, w, h,
                     got);
}

}  // namespace

std::expected<std::vector<PixelSegment>, std::string> dispatch_analytical_field_segments(
    const FieldEvalParams& params, std::span<const uint8_t> pixels) {
  const uint64_t n = uint64_t{params.width} * params.height;
  if (n == 0) return std::vector<PixelSegment>{};
  if (pixels.size() != 4 * n) {
    return std::unexpected(
        length_mismatch("dispatch_analytical_field_segments", 4 * n, params.width, params.height, pixels.size()));
  }
  static OnceCell<PipelineOutcome> cell;
  static constexpr BindingKind kinds[] = {BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadWriteStorage};
  return run_segments(cell, kAnalytic, kAnalyticWgsl, kinds, params, {pixels});
}

std::expected<std::vector<PixelSegment>, std::string> dispatch_image_field_segments(
    const ImageFieldParams& params, std::span<const uint8_t> pixels, std::span<const float> gradients) {
  const uint64_t n = uint64_t{params.width} * params.height;
  if (n == 0) return std::vector<PixelSegment>{};
  if (pixels.size() != 4 * n) {
    return std::unexpected(
        length_mismatch("dispatch_image_derived_field_segments", 4 * n, params.width, params.height, pixels.size()));
  }
  if (gradients.size() != 2 * n) {
    return std::unexpected(fmt::format(
        "dispatch_image_derived_field_segments: gradient length mismatch — expected {} entries ({}x{}), got {}", n,
        params.width, params.height, gradients.size() / 2));
  }
  static OnceCell<PipelineOutcome> cell;
  static constexpr BindingKind kinds[] = {BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadStorage,
                                          BindingKind::ReadWriteStorage};
  const std::span<const uint8_t> grad_bytes(reinterpret_cast<const uint8_t*>(gradients.data()), gradients.size_bytes());
  return run_segments(cell, kImage, kImageWgsl, kinds, params, {pixels, grad_bytes});
}

}  // namespace quorvane::gpu
