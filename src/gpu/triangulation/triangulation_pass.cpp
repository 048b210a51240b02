/*
 * Draws a list of triangle records over a frame in one standalone compute pass. A call takes the
 * shared context, fetches the pipeline from a function-local cell, uploads the records to a
 * read-only buffer and passes block, input and records to run_standalone_pass.
 */
#include "gpu/triangulation/triangulation_pass.h"

#include <cstring>
#include <memory>

#include "gpu/layer/pass_support.h"
#include "gpu/once_cell.h"

namespace quorvane::gpu {

namespace {

constexpr std::string_view kWgsl =
#include "gpu/triangulation/triangulation.wgsl.inc"
    ;

using PipelineOutcome = std::expected<std::shared_ptr<const PassPipeline>, std::string>;

PipelineOutcome pipeline(const GpuContext& context) {
  // One cell serves all calls, and `context` is used only inside the builder, so the pipeline
  // belongs to the context of the call that built it.
  static OnceCell<PipelineOutcome> cell;
  return cell.get_or_build([&]() -> PipelineOutcome {
    // Bindings go block, frame, triangle records, output; the buffer list in encode_triangulation
    // relies on the frame coming before the records.
    static constexpr BindingKind kinds[] = {BindingKind::Uniform, BindingKind::ReadStorage, BindingKind::ReadStorage,
                                            BindingKind::ReadWriteStorage};
    auto built = build_pass_pipeline(context, "triangulation", kWgsl, "main", kinds);
    if (!built) return std::unexpected(built.error());
    return std::make_shared<const PassPipeline>(std::move(*built));
  });
}

}  // namespace

std::expected<LayerBuffer, std::string> encode_triangulation(std::span<const uint8_t, 80> params,
                                                             std::span<const std::array<float, 8>> triangles,
                                                             const LayerBuffer& input) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto record = pipeline(**context);
  if (!record) return std::unexpected(record.error());
  uint32_t width, height;
  // The block opens with width and height as native-endian 32-bit integers. They set the output
  // and dispatch size here, and memcpy reads them without requiring the bytes to be aligned.
  std::memcpy(&width, params.data(), 4);
  std::memcpy(&height, params.data() + 4, 4);
  const std::span<const uint8_t> tri_bytes(reinterpret_cast<const uint8_t*>(triangles.data()), triangles.size_bytes());
  BufferHandle tris = make_gpu_buffer_with(**context, tri_bytes, kReadOnlyDataUsage,
                                           gpu_label("triangulation", "triangles"));
  return run_standalone_pass(**context, **record, "triangulation", std::span<const uint8_t>(params),
                             {input.get(), tris.get()}, width, height);
}

}  // namespace quorvane::gpu
