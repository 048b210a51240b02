/*
 * Assembles shader text for the print passes and carries CPU pixels through one GPU pass and back.
 * The pass itself comes in as a callback, so the code around it is the same whichever pipeline
 * runs. Each fallible step before the readback returns its error at once, and the steps after it
 * do not run.
 */
#include "gpu/press/press_program.h"

#include <algorithm>

#include "gpu/layer/pass_support.h"
#include "gpu/shader_compose.h"

namespace quorvane::gpu {

namespace {
constexpr std::string_view kPackedRgba =
#include "gpu/layer/packed_rgba.wgsl.inc"
    ;
}  // namespace

std::expected<std::string, std::string> compose_press_program(std::string_view name,
                                                              std::string_view body) {
  return compose_program(name, body);
}

std::string compose_packed_program(std::string_view name, std::string_view body) {
  std::string text(kPackedRgba);
  // The line break keeps the last helper line apart from the first line of `body`, which a
  // trailing line comment would otherwise swallow.
  text += '\n';
  text += body;
  return compose_program(name, text);
}

}  // namespace quorvane::gpu

namespace quorvane::gpu {

std::expected<std::vector<uint8_t>, std::string> run_press_pass(std::string_view name,
                                                                std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                bool export_frame,
                                                                const PressEncode& encode) {
  auto context = shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  const GpuContext& ctx = **context;
  if (auto fits = check_frame_binding(ctx, name, width, height); !fits) {
    return std::unexpected(fits.error());
  }
  const LayerBuffer in = upload_layer_buffer(ctx, pixels);
  // The callback has to submit its own work before it returns, because nothing here submits
  // between it and the readback.
  auto out = encode(ctx, in);
  if (!out) return std::unexpected(out.error());
  return download_layer_buffer(ctx, *out, frame_buffer_size(width, height), width, height,
                               export_frame ? FrameUse::export_frame : FrameUse::preview);
}

}  // namespace quorvane::gpu
