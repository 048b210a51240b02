/*
 * Takes a dither request from its parameter record to a finished frame, either on bytes in CPU
 * memory or on a buffer already held by the GPU. The CPU arm parses the record, rescales its pixel
 * lengths and calls the driver, which tries the GPU hooks first and otherwise builds one quantiser
 * and picks a kernel by method name. The resident arm parses and rescales in the same way, but
 * records its passes into a batch and answers "not resident" for frames it can't serve. In both
 * arms the rescaling must come before anything that reads the cell size. The hook pointer is the
 * one piece of mutable global state, and it is atomic.
 */
#include "effects/dither/dither.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/dither/dither_gpu.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "gpu/dither/cell_resize_pass.h"
#include "gpu/per_pixel/per_pixel_kernel.h"
#include "logging/log.h"

namespace quorvane::effects {

namespace {

constexpr std::string_view kDitherTarget = "quorvane::effects::dither";

// Null stands for the default hooks. The pointer doesn't own its target, so a replacement must
// stay alive for as long as a dither call may still use it.
std::atomic<const DitherGpuHooks*> g_hooks{nullptr};

// Groups the methods that judge each pixel by a threshold and pass no error on. "none" belongs
// here because it runs as a screen whose strength is 0. The hook path and the resident arm both
// route by this test.
bool is_screen_method(const std::string& m) {
  return m == "none" || m == "ordered" || m == "random" || m == "procedural";
}

std::string size_message(size_t len, uint32_t w, uint32_t h) {
  // The width is widened before multiplying: 40000x40000 RGBA needs 6,400,000,000 bytes, which
  // would wrap in 32 bits.
  const uint64_t want = static_cast<uint64_t>(w) * h * 4;
  return "Dither: input is " + std::to_string(len) + " bytes, expected " + std::to_string(want) + " for " +
         std::to_string(w) + "x" + std::to_string(h) + " RGBA";
}

// An empty result means either that the method or frame doesn't suit the GPU or that the attempt
// failed. The caller treats both alike and goes on to the CPU path.
std::optional<std::vector<uint8_t>> try_gpu(std::span<const uint8_t> px, uint32_t w, uint32_t h,
                                            const DitherParameters& p) {
  const DitherGpuHooks* hooks = dither_gpu_hooks();
  const bool screen = is_screen_method(p.method);
  // Written as a negated comparison so that a NaN bleed counts as no bleed, which matches the
  // configuration, where NaN is clamped to 0.
  const bool modulated = p.method == "modulated_diffuse" && !(p.bleed > 0.0f);
  if (!screen && !modulated) return std::nullopt;
  // The order matters: the hooks pointer and the function object are tested before the call, since
  // calling an empty std::function throws.
  if (w == 0 || h == 0 || hooks == nullptr || !hooks->available || !hooks->available()) return std::nullopt;
  const auto& run = screen ? hooks->screen : hooks->modulated;
  if (!run) return std::nullopt;
  // The size is checked before the hook runs, so a hook may rely on w * h * 4 bytes. A mismatch is
  // only logged here; the CPU path then repeats the check and returns the error the caller sees.
  std::expected<std::vector<uint8_t>, std::string> out =
      px.size() != static_cast<size_t>(w) * h * 4
          ? std::unexpected(std::string(screen ? "Dither GPU: input size mismatch"
                                               : "Modulated diffuse GPU: input size mismatch"))
          : run(px, w, h, p);
  if (out) {
    restore_alpha(*out, px);
    return std::move(*out);
  }
  QV_DEBUG(kDitherTarget,
           screen ? "GPU dither failed; falling back to CPU" : "GPU modulated diffuse failed; falling back to CPU",
           {"error", out.error()});
  return std::nullopt;
}

}  // namespace

const DitherGpuHooks* dither_gpu_hooks() {
  // Loaded once, so the pointer tested for null is the same one that is returned even if another
  // thread swaps the hooks in between.
  const DitherGpuHooks* h = g_hooks.load();
  return h != nullptr ? h : &default_dither_gpu_hooks();
}
void set_dither_gpu_hooks(const DitherGpuHooks* hooks) {
  g_hooks.store(hooks);
}

void restore_alpha(std::vector<uint8_t>& to, std::span<const uint8_t> from) {
  // Counts whole pixels of the shorter buffer, so unequal lengths can't lead to an access past
  // either end. Each index writes only its own alpha byte, which lets the ranges run in parallel
  // without locks.
  const size_t n = std::min(to.size(), from.size()) / 4;
  runtime::parallel_ranges(n, 65536, [&](size_t a, size_t b) {
    for (size_t i = a; i < b; ++i) to[i * 4 + 3] = from[i * 4 + 3];
  });
}

std::expected<std::vector<uint8_t>, std::string> apply_dither_cpu(std::span<const uint8_t> px, uint32_t w,
                                                                  uint32_t h, const DitherParameters& p) {
  if (px.size() != static_cast<size_t>(w) * h * 4) return std::unexpected(size_message(px.size(), w, h));
  // Empty frames leave here because later steps need at least one pixel: cell_expand, for one,
  // subtracts 1 from the number of cells.
  if (w == 0 || h == 0) return std::vector<uint8_t>(px.begin(), px.end());
  const std::string& method = p.method;
  // NaN needs its own test because std::clamp hands it back unchanged. For "none" the strength of
  // 0 makes every bias 0, so the screen becomes plain quantisation.
  const float strength = method == "none" ? 0.0f : (std::isnan(p.strength) ? 0.0f : std::clamp(p.strength, 0.0f, 1.0f));
  const float gamma = std::isnan(p.gamma) ? 1.0f : std::clamp(p.gamma, 0.05f, 5.0f);
  const Quantizer q = build_quantizer(p, gamma);
  std::vector<uint8_t> mono;
  // Only the levels mode honours "mono"; a palette is matched against the colour input.
  if (p.quantMode == "levels" && p.channels == "mono") mono = convert_to_mono(px);
  // An empty `mono` doubles as the flag for "not converted", which works because empty frames have
  // already returned. The span points into `mono`, so that vector must outlive the kernels.
  const std::span<const uint8_t> work = mono.empty() ? px : std::span<const uint8_t>(mono);
  const uint32_t cell = dither_cell_size(p, w, h);
  const bool coarsen = p.scaleMode == "coarsen";
  // Thresholds are centred on 0.5 and multiplied by this. With a step of 255 and strength 1, a
  // threshold of 0.75 shifts a channel by 63.75.
  const float amplitude = strength * q.step;
  // A placeholder error: every branch below either assigns a result or returns.
  std::expected<std::vector<uint8_t>, std::string> out = std::unexpected(std::string());
  // Gives larger dots in one of two ways. Coarsen keeps the full-size image and lets each cell
  // share one threshold; otherwise the image is averaged to one pixel per cell, screened at cell 1
  // and expanded, so a whole cell ends up in one colour.
  const auto screen_with = [&](const ThresholdSource& src) {
    if (coarsen) return std::expected<std::vector<uint8_t>, std::string>(screen_dither(work, w, h, q, src, cell, amplitude));
    return run_downsampled(work, w, h, cell, [&](std::span<const uint8_t> f, uint32_t fw, uint32_t fh) {
      return std::expected<std::vector<uint8_t>, std::string>(screen_dither(f, fw, fh, q, src, 1, amplitude));
    });
  };
  using Out = std::expected<std::vector<uint8_t>, std::string>;
  if (method == "none" || method == "ordered") {
    ThresholdSource src;
    src.matrix = ordered_dither_matrix(p.pattern);
    out = screen_with(src);
  } else if (method == "random") {
    ThresholdSource src;
    src.kind = ThresholdSource::Kind::random;
    src.seed = p.seed;
    out = screen_with(src);
  } else if (method == "procedural") {
    ThresholdSource src;
    src.kind = ThresholdSource::Kind::procedural;
    // The field is resolved against the full frame even when the kernel sees the small one. The
    // cell is then passed as the last argument, and 1 when the kernel runs at full size.
    src.field = resolve_procedural_field(p, w, h, coarsen ? 1.0f : static_cast<float>(cell));
    // Procedural thresholds are taken per pixel and ignore the cell, so coarsen comes down to a
    // full-size run here.
    out = run_downsampled(work, w, h, coarsen ? 1 : cell, [&](std::span<const uint8_t> f, uint32_t fw, uint32_t fh) {
      return Out(screen_dither(f, fw, fh, q, src, 1, amplitude));
    });
  } else if (method == "modulated_diffuse") {
    // This configuration brings its own tone curve, gate and ladder; the quantiser and the
    // strength resolved above play no part in this branch.
    const ModulatedDiffuseConfig c = resolve_modulated_diffuse_config(p, w, h);
    out = run_downsampled(work, w, h, cell, [&](std::span<const uint8_t> f, uint32_t fw, uint32_t fh) {
      return Out(modulated_diffuse_march(f, fw, fh, c));
    });
  } else if (method == "error_diffusion") {
    CellKernel kernel;
    if (p.kernel == "ostromukhov") {
      kernel = [&](std::span<const uint8_t> f, uint32_t fw, uint32_t fh) {
        return Out(ostromukhov_diffuse(f, fw, fh, q, p.serpentine, strength));
      };
    } else if (p.kernel == "hilbert") {
      kernel = [&](std::span<const uint8_t> f, uint32_t fw, uint32_t fh) {
        return Out(hilbert_diffuse(f, fw, fh, q, strength));
      };
    } else {
      const DiffusionKernel k = error_diffusion_kernel(p.kernel);
      // `k` is captured by value because it goes out of scope before run_downsampled calls the
      // kernel. The reference captures point at objects that live until the function returns.
      kernel = [&q, k, &p, strength](std::span<const uint8_t> f, uint32_t fw, uint32_t fh) {
        return Out(error_diffuse(f, fw, fh, q, k, strength, p.serpentine));
      };
    }
    out = run_downsampled(work, w, h, cell, kernel);
  } else {
    return std::unexpected("Unknown dither method: " + method);
  }
  if (!out) return out;
  // Below a cell of 2 every kernel already wrote the input's alpha; the block average
  // changes it.
  if (cell >= 2) restore_alpha(*out, px);
  return out;
}

std::expected<std::vector<uint8_t>, std::string> apply_dither(std::span<const uint8_t> px, uint32_t w, uint32_t h,
                                                              const DitherParameters& p) {
  // A GPU error doesn't reach the caller: the frame is simply done again on the CPU, and only that
  // path's errors are returned.
  if (auto gpu = try_gpu(px, w, h, p)) return std::move(*gpu);
  return apply_dither_cpu(px, w, h, p);
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h): the cell, the field scales and
// the cell of the "dpi" density (300 / dpi pixels, so the dots per inch grow as the render
// shrinks).
void dither_lengths_at_render_scale(DitherParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.dotSize, p.dotSizeUnit, render_scale);
  runtime::scale_pixel_length(p.fieldScale, p.fieldScaleUnit, render_scale);
  runtime::scale_pixel_length(p.fieldSecondaryScale, p.fieldSecondaryScaleUnit, render_scale);
  const float f = runtime::pixel_length_factor(render_scale);
  // The floor of 1 is the one dither_cell_size applies, so the division starts from the density
  // really in use. At 150 dpi the cell is 2 pixels; with a factor of 0.5 the density becomes 300
  // and the cell 1 pixel. A factor that isn't positive leaves the density alone.
  if (f > 0.0f) p.dpi = std::max(p.dpi, 1.0f) / f;
}

}  // namespace

std::expected<CpuArmResult, std::string> run_dither_arm(const CpuArmCall& call) {
  auto record = parse_dither_parameters(call.parameters);
  if (!record) return std::unexpected(parameter_error(ParameterError::dither, std::move(record.error())));
  dither_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = apply_dither(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// Both lookups come before the encoding, so a missing context or pipeline set returns its error
// with nothing recorded.
std::expected<gpu::LayerBuffer, std::string> grey_resident(gpu::ResidentBatch& batch, const gpu::LayerBuffer& input,
                                                           uint32_t width, uint32_t height) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto per_pixel = gpu::shared_per_pixel_pipelines();
  if (!per_pixel) return std::unexpected(per_pixel.error());
  return gpu::encode_per_pixel_resident(**per_pixel, **context, batch,
                                        gpu::per_pixel_params(gpu::KernelId::KERNEL_GREYSCALE, width, height), input);
}

std::expected<gpu::LayerBuffer, std::string> dither_plan_resident(gpu::ResidentBatch& batch, const DitherGpuPlan& plan,
                                                                  const gpu::LayerBuffer& input, uint32_t width,
                                                                  uint32_t height) {
  std::optional<gpu::LayerBuffer> grey;
  if (plan.mono) {
    auto made = grey_resident(batch, input, width, height);
    if (!made) return made;
    grey = std::move(*made);
  }
  // The cell is passed beside the block because the block holds 1 unless the plan coarsens. The
  // plan's own pixels aren't read here, so it may be built without them.
  return gpu::dither_pass_resident(batch, dither_params_block(plan, width, height), plan.cell, grey ? *grey : input,
                                   input, plan.matrix, plan.pal_adj, plan.pal_orig);
}

// Only a record that fails to parse is an error. Unsuited methods, missing buffers and failed GPU
// steps all come back as "not resident".
ResidentResult run_dither_resident_arm(const ResidentArmCall& call) {
  auto record = parse_dither_parameters(call.parameters);
  if (!record) return std::unexpected(parameter_error(ParameterError::dither, std::move(record.error())));
  dither_lengths_at_render_scale(*record, call.request.render_scale);
  const DitherParameters& p = *record;
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  if (buffer == nullptr || w == 0 || h == 0) return ResidentOutcome::not_resident();
  const bool screen = is_screen_method(p.method);
  // Must accept the same methods as try_gpu; in particular, bleed has no counterpart in the GPU
  // setup record.
  if (!screen && !(p.method == "modulated_diffuse" && !(p.bleed > 0.0f))) return ResidentOutcome::not_resident();
  ArmBatch arm_batch(call);
  std::expected<gpu::LayerBuffer, std::string> out = std::unexpected(std::string());
  if (screen) {
    // No pixels are given because the frame stays on the GPU. The plan then carries just the mono
    // flag, and the grey pass does the conversion.
    auto plan = build_dither_gpu(std::nullopt, w, h, p);
    if (!plan) return ResidentOutcome::not_resident();
    out = dither_plan_resident(arm_batch.batch(), *plan, *buffer, w, h);
  } else {
    // Mono levels march the grey frame, as the CPU path does.
    std::optional<gpu::LayerBuffer> grey;
    if (p.quantMode == "levels" && p.channels == "mono") {
      auto made = grey_resident(arm_batch.batch(), *buffer, w, h);
      if (!made) return ResidentOutcome::not_resident();
      grey = std::move(*made);
    }
    // Gets the full frame size together with a setup that includes the cell, so no averaging is
    // done on this side.
    out = gpu::modulated_diffuse_resident(arm_batch.batch(), w, h,
                                          modulated_diffuse_setup(resolve_modulated_diffuse_config(p, w, h)),
                                          grey ? *grey : *buffer);
  }
  if (!out) return ResidentOutcome::not_resident();
  return ResidentOutcome::new_frame(resident_frame_of(std::make_shared<const gpu::LayerBuffer>(std::move(*out)), w, h));
}

}  // namespace quorvane::effects
