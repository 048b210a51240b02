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

constexpr std::string_view kWgsl =
#include "gpu/pixel_sort/field_segments.wgsl.inc"
    ;
constexpr std::string_view kName = "pixel_sort_field_eval_segments";

using PipelineOutcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;

}  // namespace

std::expected<std::vector<PixelSegment>, std::string> dispatch_analytical_field_segments(
    const FieldEvalParams& params, std::span<const uint8_t> pixels) {
  const uint64_t n = uint64_t{params.width} * params.height;
  if (n == 0) return std::vector<PixelSegment>{};
  if (pixels.size() != 4 * n) {
    return std::unexpected(fmt::format(
        "dispatch_analytical_field_segments: input length mismatch — expected {} bytes ({}x{} RGBA), got {}", 4 * n,
        params.width, params.height, pixels.size()));
  }
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  static OnceCell<PipelineOutcome> cell;
  PipelineOutcome pipeline = cell.get_or_build([&]() -> PipelineOutcome {
    static constexpr BindingKind kinds[] = {BindingKind::Uniform, BindingKind::ReadStorage,
                                            BindingKind::ReadWriteStorage};
    auto built = build_pass_pipeline(**context, kName, kWgsl, "main", kinds);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
  if (!pipeline) return std::unexpected(pipeline.error());
  const GpuContext& ctx = **context;
  const auto label = [](std::string_view object) { return gpu_label(kName, object); };
  const uint64_t size = std::max<uint64_t>(80, 80 * n);
  BufferHandle p = make_uniform(ctx, params, label("params"));
  BufferHandle input = make_gpu_buffer_with(ctx, pixels, kReadOnlyDataUsage, label("input"));
  BufferHandle field = make_gpu_buffer(ctx, size, BufferUsage::Storage | BufferUsage::CopySrc, label("field"));
  BindGroupHandle bg = bind_buffers(ctx, (*pipeline)->layout.get(), label("bg"), {p.get(), input.get(), field.get()});
  CommandEncoderHandle enc = make_encoder(ctx, label("enc"));
  const uint32_t gx = std::max<uint32_t>(1, (params.width + 15) / 16), gy = std::max<uint32_t>(1, (params.height + 15) / 16);
  record_compute_pass(enc.get(), label("pass"), (*pipeline)->pipeline.get(), bg.get(), gx, gy);
  BufferHandle staging = make_gpu_buffer(ctx, size, BufferUsage::MapRead | BufferUsage::CopyDst, label("staging"));
  api().CommandEncoderCopyBufferToBuffer(enc.get(), field.get(), 0, staging.get(), 0, size);
  submit_encoder(ctx, std::move(enc));
  auto bytes = read_back_gpu_buffer(ctx, staging.get(), size, "pixel_sort_field_eval_segments.readback");
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<PixelSegment> out(n);
  std::memcpy(out.data(), bytes->data(), n * sizeof(PixelSegment));
  return out;
}

}  // namespace quorvane::gpu
