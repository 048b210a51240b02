/*
 * Turns a frame of bytes plus a parameter record into a glitched frame of the same width and
 * height, or an error string. A dispatch arm parses the request's parameters, applies the render
 * scale and calls one effect function, which checks the buffer size, resolves the parameters into
 * concrete values and tries the GPU. Many effects fall back to a CPU kernel fed from the same
 * parameters, while a few are GPU-only and report the failure. The iterated effects build one
 * displacement field, then run steps that swap two buffers. The functions share no mutable state
 * of their own here; cancellation is polled through the runtime.
 */
#include "effects/glitch/glitch_module.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "effects/dispatch/parameter_errors.h"
#include "effects/glitch/glitch_gpu.h"
#include "effects/glitch/glitch_kernels.h"
#include "effects/glitch/glitch_resolve.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/units.h"

namespace quorvane::effects {

namespace {

namespace g = glitch;
using runtime::Bytes;

// The frame of a per-pixel kind with a CPU kernel: size check, empty frame, the GPU pass,
// the CPU kernel when the GPU pass fails (its error dropped).
template <class Values, class Kernel>
GlitchResult gpu_first(std::string_view label, std::span<const uint8_t> pixels, uint32_t width,
                       uint32_t height, const Values& values, Kernel&& kernel) {
  // The size check comes before the zero-dimension exit, so a buffer it rejects is reported as an
  // error even when the width or height is 0.
  auto size = runtime::check_frame_size(label, pixels.size(), width, height);
  if (!size) return std::unexpected(std::move(size.error()));
  if (width == 0 || height == 0) return Bytes{};
  auto gpu = runtime::run_per_pixel_kernel(g::per_pixel_block(values, width, height), pixels);
  // A GPU result counts only when its byte count equals the input's. A result of another length is
  // discarded and the CPU kernel runs, just as after a failed pass.
  if (gpu && gpu->size() == pixels.size()) return std::move(*gpu);
  // The kernel gets the same resolved values that filled the GPU block, so both paths start from
  // one resolution and cannot differ through the parameters.
  return kernel(pixels, width, height, values);
}

}  // namespace

GlitchResult apply_bit_crush(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const BitCrushParameters& p) {
  return gpu_first("Bit crush", pixels, width, height, g::resolve_bit_crush(p),
                   g::bit_crush_kernel);
}

GlitchResult apply_bit_plane(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const BitPlaneParameters& p) {
  return gpu_first("Bit plane", pixels, width, height, g::resolve_bit_plane(p),
                   g::bit_plane_kernel);
}

GlitchResult run_posterize_glitch(std::span<const uint8_t> pixels, uint32_t width,
                                  uint32_t height, const PosterizeGlitchParameters& p) {
  return gpu_first("Posterize glitch", pixels, width, height, g::resolve_posterize_glitch(p),
                   g::posterize_glitch_kernel);
}

GlitchResult run_hsv_desync(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            const HsvDesyncParameters& p) {
  // The resolver runs while the arguments are being evaluated, before gpu_first has checked
  // anything. It can therefore be handed a width of 0 and must cope with it. The same holds for
  // the width and height given to the resolvers in the gpu_first calls below.
  return gpu_first("HSV desync", pixels, width, height, g::resolve_hsv_desync(p, width),
                   g::hsv_desync_kernel);
}

GlitchResult apply_byte_stride(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                               const ByteStrideParameters& p) {
  return gpu_first("Byte stride", pixels, width, height, g::resolve_byte_stride(p, width, height),
                   g::byte_stride_kernel);
}

GlitchResult apply_chroma_crush(std::span<const uint8_t> pixels, uint32_t width,
                                uint32_t height, const ChromaCrushParameters& p) {
  return gpu_first("Chroma crush", pixels, width, height,
                   g::resolve_chroma_crush(p, width, height), g::chroma_crush_kernel);
}

GlitchResult apply_channel_swap(std::span<const uint8_t> pixels, uint32_t width,
                                uint32_t height, const ChannelSwapParameters& p) {
  return gpu_first("Channel swap", pixels, width, height,
                   g::resolve_channel_swap(p, width, height), g::channel_swap_kernel);
}

GlitchResult apply_glitch_blocks(std::span<const uint8_t> pixels, uint32_t width,
                                 uint32_t height, const GlitchBlocksParameters& p) {
  return gpu_first("Glitch blocks", pixels, width, height,
                   g::resolve_glitch_blocks(p, width, height), g::glitch_blocks_kernel);
}

GlitchResult run_broken_scan(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const BrokenScanParameters& p) {
  return gpu_first("Broken scan", pixels, width, height, g::resolve_broken_scan(p, width, height),
                   g::broken_scan_kernel);
}

GlitchResult run_rgb_shift(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                           const RgbShiftParameters& p) {
  return gpu_first("RGB shift", pixels, width, height, g::resolve_rgb_shift(p, width, height),
                   g::rgb_shift_kernel);
}

GlitchResult run_spectral_barcode(std::span<const uint8_t> pixels, uint32_t width,
                                  uint32_t height, const SpectralBarcodeParameters& p) {
  return gpu_first("Spectral barcode", pixels, width, height,
                   g::resolve_spectral_barcode(p, width, height), g::spectral_barcode_kernel);
}

GlitchResult apply_data_mask(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const DataMaskParameters& p) {
  // The product is formed in 64 bits, where two 32-bit factors cannot overflow. The limit keeps
  // four times the pixel count within 64 bits: 4 * (2^62 - 1) is 2^64 - 4. A frame of 2^31 by 2^31
  // has 2^62 pixels and is refused. This test runs before the resolver and the size check, so its
  // message wins over a size mismatch.
  if (static_cast<uint64_t>(width) * height > (uint64_t{1} << 62) - 1) {
    return std::unexpected(std::string("Data Mask: image dimensions overflow"));
  }
  return gpu_first("Data Mask", pixels, width, height, g::resolve_data_mask(p, width, height),
                   g::data_mask_kernel);
}

GlitchResult apply_teletext(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            const TeletextParameters& p) {
  return gpu_first("Teletext", pixels, width, height, g::resolve_teletext(p, width, height),
                   g::teletext_kernel);
}

GlitchResult apply_block_sort(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                              const BlockSortParameters& p) {
  // Compares the length directly instead of using check_frame_size, because this effect reports a
  // mismatch in the long message form.
  if (pixels.size() != runtime::frame_length(width, height)) {
    return std::unexpected(runtime::size_mismatch_long("Block Sort", pixels.size(), width, height));
  }
  if (width == 0 || height == 0) return Bytes{};
  // Resolved after the zero-dimension exit, so unlike the gpu_first effects this resolver sees
  // only non-zero sizes.
  const g::BlockSortValues v = g::resolve_block_sort(p, width, height);
  // The GPU pass first; the CPU kernel gives the same bytes. Only the CPU path asks about
  // cancellation, once, before its kernels start.
  if (auto gpu = g::block_sort_on_gpu(pixels, width, height, v)) return std::move(*gpu);
  if (runtime::is_render_cancelled()) {
    return std::unexpected(runtime::render_cancelled_error("block_sort cancelled"));
  }
  return g::block_sort_kernel(pixels, width, height, v);
}

GlitchResult run_sixteen_bit_grid(std::span<const uint8_t> pixels, uint32_t width,
                                  uint32_t height, const SixteenBitGridParameters& p) {
  static constexpr std::string_view kLabel = "16-bit Grid";
  auto size = runtime::check_frame_size(kLabel, pixels.size(), width, height);
  if (!size) return std::unexpected(std::move(size.error()));
  if (width == 0 || height == 0) return Bytes(pixels.begin(), pixels.end());
  auto gpu = runtime::run_per_pixel_kernel(g::sixteen_bit_grid_block(p, width, height), pixels);
  // With no CPU kernel to fall back on, the GPU error is passed on inside the message instead of
  // being dropped.
  if (!gpu) return std::unexpected(runtime::requires_gpu_message(kLabel, gpu.error()));
  return std::move(*gpu);
}

GlitchResult apply_dc_block_shift(std::span<const uint8_t> pixels, uint32_t width,
                                  uint32_t height, const DcBlockShiftParameters& p) {
  auto size = runtime::check_frame_size("DC block shift", pixels.size(), width, height);
  if (!size) return std::unexpected(std::move(size.error()));
  if (width == 0 || height == 0) return Bytes{};
  // One resolved record serves both paths. The GPU pass takes it as it is, while the per-block
  // offsets for the CPU kernel are built from it only after the GPU pass has yielded nothing.
  const g::DcBlockShiftResolved r = g::resolve_dc_block_shift(p, width, height);
  if (auto gpu = g::dc_block_shift_on_gpu(pixels, width, height, r)) return std::move(*gpu);
  return g::dc_block_shift_kernel(pixels, width, height, g::dc_block_offsets(r));
}

GlitchResult apply_sample_hold(std::span<const uint8_t> pixels, uint32_t width,
                               uint32_t height, const SampleHoldParameters& p) {
  auto size = runtime::check_frame_size("Sample & hold", pixels.size(), width, height);
  if (!size) return std::unexpected(std::move(size.error()));
  if (width == 0 || height == 0) return Bytes(pixels.begin(), pixels.end());
  const g::SampleHoldValues v = g::resolve_sample_hold(p, width, height);
  // The GPU pass first; the CPU line walk gives the same bytes.
  if (auto gpu = g::sample_hold_on_gpu(pixels, width, height, v)) return std::move(*gpu);
  return g::sample_hold_kernel(pixels, width, height, v);
}

GlitchResult apply_data_mosh(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                             const DataMoshParameters& p) {
  if (pixels.size() != runtime::frame_length(width, height)) {
    return std::unexpected(runtime::size_mismatch_long("Data Mosh", pixels.size(), width, height));
  }
  if (width == 0 || height == 0) return Bytes{};
  // Asked before resolution and before the GPU attempt, so a render that is already cancelled
  // starts neither path.
  if (runtime::is_render_cancelled()) {
    return std::unexpected(runtime::render_cancelled_error("data_mosh cancelled before field build"));
  }
  const g::DataMoshResolved r = g::resolve_data_mosh(p, width, height);
  // The frame is returned unchanged when there are no steps, or when the amount is practically
  // zero and the I-frame rate is exactly zero. Both halves of the second test are needed: an
  // amount of 0 with a rate of 0.1 and 3 steps still goes through the passes. The trail value
  // plays no part in this decision.
  if (r.steps == 0 || (std::abs(r.amount) < 1e-6f && r.iframe_rate == 0.0f)) {
    return Bytes(pixels.begin(), pixels.end());
  }
  // The GPU passes first (their noise field differs from the CPU kernel's); the CPU kernels
  // when the device cannot be used.
  if (auto gpu = g::data_mosh_on_gpu(pixels, width, height, r)) return std::move(*gpu);
  // The field is built once from the source frame and reused by each step; only the image being
  // warped changes from step to step.
  const g::DataMoshField field = g::data_mosh_kernel_a(pixels, width, height, r.field);
  // Two buffers take turns: a step reads previous and writes next. Starting previous as a copy of
  // the source makes step 0 work on the untouched image, while pixels itself stays available to
  // later steps.
  Bytes previous(pixels.begin(), pixels.end());
  Bytes next(pixels.size(), 0);
  for (uint32_t i = 0; i < r.steps; ++i) {
    // Polled before each step, so a cancel takes effect after at most one more step. The index in
    // the message is zero-based and equals the number of finished steps: "at step 2" means steps 0
    // and 1 were completed.
    if (runtime::is_render_cancelled()) {
      return std::unexpected(
          runtime::render_cancelled_error("data_mosh cancelled at step " + std::to_string(i)));
    }
    // Amount, trail and I-frame rate are constant over the run; only the seed changes, derived
    // from the step index and the resolved seed.
    const g::DataMoshStepValues step{r.amount, r.trail, r.iframe_rate,
                                     g::data_mosh_step_seed(i, r.seed)};
    // The kernel receives the original pixels as well as the previous step's result, so the source
    // must stay unmodified for the whole loop.
    g::data_mosh_kernel_b(pixels, previous, next, field, width, height, step);
    // Exchanges the buffers without copying bytes. After the swap the newest image is in previous,
    // and next holds the older one, ready to be overwritten. With 2 steps, step 0 writes the first
    // buffer pair's next, step 1 reads that image as previous, and the final swap puts step 1's
    // output back in previous, which is why previous is what gets returned.
    previous.swap(next);
  }
  return previous;
}

namespace {

// The frame of a GPU-only per-pixel kind: size check, empty frame, no-op copy, the GPU pass;
// its failure is "<label>: GPU dispatch failed (<error>)".
GlitchResult gpu_only(std::string_view label, std::span<const uint8_t> pixels, uint32_t width,
                      uint32_t height, const std::optional<runtime::PerPixelParams>& block) {
  auto size = runtime::check_frame_size(label, pixels.size(), width, height);
  if (!size) return std::unexpected(std::move(size.error()));
  // An empty optional is the block builder's way of saying that the effect would change nothing.
  // It has to be tested before the dereference below, and it yields a copy without touching the
  // GPU.
  if (width == 0 || height == 0 || !block) return Bytes(pixels.begin(), pixels.end());
  auto gpu = runtime::run_per_pixel_kernel(*block, pixels);
  if (!gpu) return std::unexpected(runtime::gpu_dispatch_failed_message(label, gpu.error()));
  return std::move(*gpu);
}

}  // namespace

GlitchResult run_slit_scan(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                           const SlitScanParameters& p) {
  // The block is built before gpu_only checks the frame, so the builder also sees zero or
  // mismatched sizes.
  return gpu_only("Slit-scan", pixels, width, height, g::slit_scan_block(p, width, height));
}

GlitchResult run_flow_field(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            const DatamoshParameters& p, bool flow_field) {
  // The flag reaches only the block builder. Both variants share the label, so their size and GPU
  // errors read the same.
  return gpu_only("Datamosh", pixels, width, height,
                  g::datamosh_block(p, flow_field, width, height));
}

GlitchResult apply_wavelet_smear(std::span<const uint8_t> pixels, uint32_t width,
                                 uint32_t height, const WaveletSmearParameters& p) {
  if (pixels.size() != runtime::frame_length(width, height)) {
    return std::unexpected(
        runtime::size_mismatch_long("Wavelet Smear", pixels.size(), width, height));
  }
  if (width == 0 || height == 0) return Bytes{};
  const g::WaveletSmearValues v = g::resolve_wavelet_smear(p, width, height);
  // This poll stands ahead of the GPU pass, so it covers both paths; block sort, by contrast,
  // polls only once its GPU pass has given no result.
  if (runtime::is_render_cancelled()) {
    return std::unexpected(runtime::render_cancelled_error("wavelet_smear cancelled"));
  }
  if (auto gpu = g::wavelet_smear_on_gpu(pixels, width, height, v)) return std::move(*gpu);
  return g::wavelet_smear_frame(pixels, width, height, v);
}

GlitchResult apply_bloom_mosh(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                              const BloomMoshParameters& p) {
  if (pixels.size() != runtime::frame_length(width, height)) {
    return std::unexpected(runtime::size_mismatch_long("Bloom Mosh", pixels.size(), width, height));
  }
  if (width == 0 || height == 0) return Bytes{};
  if (runtime::is_render_cancelled()) {
    return std::unexpected(runtime::render_cancelled_error("bloom_mosh cancelled before field build"));
  }
  // Caps the work a request can ask for: 500 iterations become 200. The capped count is used by
  // the GPU passes and the CPU loop alike, so the two paths run the same number of steps.
  const uint32_t steps = std::min(p.iterations, 200u);
  // Held to kFarLength as on the GPU: past every edge, and finite where the field is 0.
  const float amount =
      std::clamp(runtime::resolve_px_or_percent_length(p.amount, p.amountUnit, width, height),
                 -g::kFarLength, g::kFarLength);
  // The test uses the resolved length, not the raw parameter, so the unit and the frame size are
  // already accounted for. It comes before the GPU attempt, and a no-op therefore costs one copy.
  if (steps == 0 || std::abs(amount) < 1e-6f) return Bytes(pixels.begin(), pixels.end());
  // The shared warp passes on the device first; the CPU kernels when it cannot run them.
  {
    // The GPU parameters are derived separately from the record, so a change to how the values
    // below are resolved has to be matched in bloom_mosh_gpu_params to keep the two paths alike.
    auto gpu = g::mosh_warp_on_gpu("bloom_mosh", pixels, g::bloom_mosh_gpu_params(p, width, height),
                                   steps);
    // Success and cancellation both end here. Without the prefix test a cancelled GPU run would
    // look like a device failure and fall through to the CPU path. Other errors are dropped and
    // the CPU kernels take over.
    if (gpu || gpu.error().starts_with(runtime::kRenderCancelledPrefix)) return gpu;
  }
  g::FlowField field;
  // Only the exact string "perlin" selects the noise field; any other mode, including an unknown
  // one, derives the field from the image.
  if (p.mode == "perlin") {
    // Ties the noise to the longer side, so the pattern keeps its proportions at other
    // resolutions. A scale of 2 on a 1920 by 1080 frame gives 1 / 2 / 19.2, about 0.026 per pixel,
    // or a period of 38.4 pixels, which is 2 percent of 1920. The floor of 0.5 keeps a zero or
    // negative scale from dividing by zero or flipping the sign.
    const float frequency = 1.0f / std::max(p.noiseScale, 0.5f) /
                            (static_cast<float>(std::max(width, height)) / 100.0f);
    // The flow direction is given in turns and converted to radians: 0.25 becomes about 1.571, so
    // the cosine part of the drift is near 0 and the sine part carries it all. Wrapping first
    // keeps the angle small, where float trigonometry is more precise.
    const float a = runtime::wrap_turns(p.flow) * 6.2831855f;
    // The flag switches the drift on only when the depth differs from zero by more than 1e-6; the
    // two drift components are the direction scaled by the held depth.
    field = g::bloom_mosh_kernel_a(
        width, height, frequency, p.noiseSeed, std::abs(p.flowDepth) > 1e-6f,
        std::cos(a) * g::held_drift(p.flowDepth), std::sin(a) * g::held_drift(p.flowDepth));
  } else {
    field = g::bloom_mosh_kernel_b(pixels, width, height);
  }
  // The mean luma starts at 0 and is filled in below only when there is decay. Decay is limited to
  // 0 through 0.05 per step.
  g::BloomMoshStepValues step{amount, runtime::clamp01(p.trailStrength),
                              runtime::clamp_range(p.bloomDecay, 0.0f, 0.05f), 0.0f};
  // Scanning the whole frame is skipped when decay is zero. The mean is taken from the source
  // frame once and stays fixed over the steps; it does not follow the evolving image.
  if (step.decay > 0.0f) {
    // Dividing by the pixel count here means the helper is treated as returning a total. The count
    // is multiplied in 64 bits because a 65536 by 65536 frame would wrap to 0 in 32 bits and cause
    // a division by zero.
    step.mean_luma = static_cast<float>(g::bloom_mosh_mean_luma(pixels) /
                                        static_cast<double>(uint64_t{width} * height));
  }
  // Same two-buffer scheme as in apply_data_mosh. At least one step is certain at this point,
  // since a count of zero has already returned.
  Bytes previous(pixels.begin(), pixels.end());
  Bytes next(pixels.size(), 0);
  for (uint32_t i = 0; i < steps; ++i) {
    if (runtime::is_render_cancelled()) {
      return std::unexpected(
          runtime::render_cancelled_error("bloom_mosh cancelled at step " + std::to_string(i)));
    }
    // Unlike the data mosh step, this kernel is not given the source frame; what remains of it is
    // carried only through previous.
    g::bloom_mosh_kernel_c(previous, next, field, width, height, step);
    previous.swap(next);
  }
  return previous;
}

GlitchResult run_block_mosh(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                            const BlockMoshParameters& p) {
  static constexpr std::string_view kLabel = "Block Mosh";
  auto size = runtime::check_frame_size(kLabel, pixels.size(), width, height);
  if (!size) return std::unexpected(std::move(size.error()));
  if (width == 0 || height == 0) return Bytes(pixels.begin(), pixels.end());
  const uint32_t steps = std::min(p.iterations, 200u);
  const g::BloomMoshGpuBlocks blocks = g::block_mosh_gpu_params(p, width, height);
  // The no-op test reads the amount from the finished GPU block, so it judges the very value the
  // passes would use.
  if (steps == 0 || std::abs(blocks.step.amount) < 1e-6f) return Bytes(pixels.begin(), pixels.end());
  auto gpu = g::mosh_warp_on_gpu("block_mosh", pixels, blocks, steps);
  // Only real GPU failures are wrapped with the label. A cancellation goes back untouched so that
  // its prefix stays at the start of the string, where starts_with checks such as this one look
  // for it.
  if (!gpu && !gpu.error().starts_with(runtime::kRenderCancelledPrefix)) {
    return std::unexpected(std::string(kLabel) + ": GPU dispatch failed (" + gpu.error() + ")");
  }
  return gpu;
}

// ---------------------------------------------------------------------------------------

namespace {

// The common body of the arms: parse, scale, apply, wrap. The first failing stage ends the call
// with its own error string. The apply callable must take the pixels, width, height and record, in
// that order.
template <class Reader, class Apply>
std::expected<CpuArmResult, std::string> glitch_arm(const CpuArmCall& call, Reader&& reader,
                                                    ParameterError line, Apply&& apply) {
  auto record = read_effect_parameters(reader, call.parameters, line);
  if (!record) return std::unexpected(std::move(record.error()));
  const DispatchRequest& r = call.request;
  // Adjusts the parsed record in place, and must come before apply, because the effect resolves
  // its lengths from this record against the frame it is given.
  g::follow_render_scale(*record, r.render_scale);
  auto out = apply(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  // The result frame is labelled with the request's dimensions, so an effect function must return
  // exactly as many bytes as that size calls for; nothing here checks it. The bytes are moved, not
  // copied.
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// Pointer to a parser that takes a parsed value and returns one record type. Casting a parser name
// to this type picks a single overload by its signature, which template deduction could not do
// from an overloaded name alone.
template <class Record>
using Reader = std::expected<Record, std::string> (*)(const qj::Value&);

}  // namespace

// Defines one arm function with the signature declared in the header. The line argument is a bare
// enumerator name, which the macro qualifies with ParameterError, so it must match an enumerator
// exactly. Adding an effect also needs a declaration in the header.
#define QV_GLITCH_ARM(arm, Record, parser, line, apply)                                \
  std::expected<CpuArmResult, std::string> arm(const CpuArmCall& call) {               \
    return glitch_arm(call, static_cast<Reader<Record>>(parser), ParameterError::line, \
                      apply);                                                          \
  }

// As an example, this first use defines run_bit_crush_arm: it reads a BitCrushParameters record,
// reports a bad one under ParameterError::bit_crush, and hands the frame to apply_bit_crush.
QV_GLITCH_ARM(run_bit_crush_arm, BitCrushParameters, parse_bit_crush_parameters, bit_crush,
              apply_bit_crush)
QV_GLITCH_ARM(run_bit_plane_arm, BitPlaneParameters, parse_bit_plane_parameters, bit_plane,
              apply_bit_plane)
QV_GLITCH_ARM(run_posterize_glitch_arm, PosterizeGlitchParameters,
              parse_posterize_glitch_parameters, posterize_glitch, run_posterize_glitch)
QV_GLITCH_ARM(run_hsv_desync_arm, HsvDesyncParameters, parse_hsv_desync_parameters, hsv_desync,
              run_hsv_desync)
QV_GLITCH_ARM(run_byte_stride_arm, ByteStrideParameters, parse_byte_stride_parameters,
              byte_stride, apply_byte_stride)
QV_GLITCH_ARM(run_chroma_crush_arm, ChromaCrushParameters, parse_chroma_crush_parameters,
              chroma_crush, apply_chroma_crush)
QV_GLITCH_ARM(run_channel_swap_arm, ChannelSwapParameters, parse_channel_swap_parameters,
              channel_swap, apply_channel_swap)
QV_GLITCH_ARM(run_glitch_blocks_arm, GlitchBlocksParameters, parse_glitch_blocks_parameters,
              glitch_blocks, apply_glitch_blocks)
QV_GLITCH_ARM(run_broken_scan_arm, BrokenScanParameters, parse_broken_scan_parameters,
              broken_scan, run_broken_scan)
QV_GLITCH_ARM(run_rgb_shift_arm, RgbShiftParameters, parse_rgb_shift_parameters, rgb_shift,
              run_rgb_shift)
QV_GLITCH_ARM(run_dc_block_shift_arm, DcBlockShiftParameters, parse_dc_block_shift_parameters,
              dc_block_shift, apply_dc_block_shift)
QV_GLITCH_ARM(run_spectral_barcode_arm, SpectralBarcodeParameters,
              parse_spectral_barcode_parameters, spectral_barcode, run_spectral_barcode)
QV_GLITCH_ARM(run_data_mask_arm, DataMaskParameters, parse_data_mask_parameters, data_mask,
              apply_data_mask)
QV_GLITCH_ARM(run_sixteen_bit_grid_arm, SixteenBitGridParameters,
              parse_sixteen_bit_grid_parameters, sixteen_bit_grid, run_sixteen_bit_grid)
QV_GLITCH_ARM(run_data_mosh_arm, DataMoshParameters, parse_data_mosh_parameters, data_mosh,
              apply_data_mosh)
QV_GLITCH_ARM(run_sample_hold_arm, SampleHoldParameters, parse_sample_hold_parameters,
              sample_hold, apply_sample_hold)
QV_GLITCH_ARM(run_teletext_arm, TeletextParameters, parse_teletext_parameters, teletext,
              apply_teletext)
QV_GLITCH_ARM(run_block_sort_arm, BlockSortParameters, parse_block_sort_parameters,
              block_sort, apply_block_sort)

QV_GLITCH_ARM(run_bloom_mosh_arm, BloomMoshParameters, parse_bloom_mosh_parameters, bloom_mosh,
              apply_bloom_mosh)
QV_GLITCH_ARM(run_block_mosh_arm, BlockMoshParameters, parse_block_mosh_parameters, block_mosh,
              run_block_mosh)

QV_GLITCH_ARM(run_wavelet_smear_arm, WaveletSmearParameters, parse_wavelet_smear_parameters,
              wavelet_smear, apply_wavelet_smear)
QV_GLITCH_ARM(run_slit_scan_arm, SlitScanParameters, parse_slit_scan_parameters, slit_scan,
              run_slit_scan)

#undef QV_GLITCH_ARM

std::expected<CpuArmResult, std::string> run_flow_field_arm(const CpuArmCall& call) {
  // Written out by hand because run_flow_field takes a fifth argument that the macro cannot
  // supply; the lambda captures the flag and restores the four-argument shape glitch_arm expects.
  // Any kind other than "flow_field" gives false.
  const bool flow_field = call.kind == "flow_field";
  return glitch_arm(call, static_cast<Reader<DatamoshParameters>>(parse_datamosh_parameters),
                    ParameterError::datamosh,
                    [flow_field](std::span<const uint8_t> px, uint32_t w, uint32_t h,
                                 const DatamoshParameters& p) {
                      return run_flow_field(px, w, h, p, flow_field);
                    });
}

}  // namespace quorvane::effects
