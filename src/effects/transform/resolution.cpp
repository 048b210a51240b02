/*
 * Gives a frame its new pixel size, either by resampling it or by placing it on a canvas of
 * another size. The CPU arm parses the parameters and calls apply_resolution, which gets the size
 * from compute_resolution_target, tries the GPU resize where it applies and otherwise runs a CPU
 * kernel. The resident arm works on a buffer the GPU already holds and follows
 * resolve_resolution_target; a case it does not take comes back as not_resident, not as an error.
 * The CPU resamplers need non-zero source sides and a full pixel buffer, which apply_resolution
 * checks before calling them.
 */
#include "effects/transform/resolution.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/distortion/warp_resident.h"
#include "effects/runtime/geometry_kernels.h"
#include "effects/transform/resolution_target.h"
#include "gpu/resize/resize_pass.h"
#include "logging/log.h"
#include "pixel/blend.h"

namespace quorvane::effects {

namespace {

// -1 marks a character that is no hex digit; the caller must test for it before combining two
// digits into a byte.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One axis of a separable resampling: for each output sample its first tap and weights.
struct AxisWeights {
  // May be negative, or run past the last sample once the tap number is added; resize_triangle
  // clamps the sum when it reads.
  std::vector<int64_t> first;
  std::vector<std::vector<float>> weights;
};

// Maps each output centre back into the input and weights the samples around it by distance. For 4
// to 2 samples, scale and widen are 2 and output 0 has its centre at 0.5, so taps -2..3 get 0,
// 0.25, 0.75, 0.75, 0.25, 0. Divided by their sum of 2 they become 0, 0.125, 0.375, 0.375, 0.125,
// 0.
AxisWeights triangle_axis(uint32_t in, uint32_t out) {
  AxisWeights a;
  const double scale = static_cast<double>(in) / out;
  // When enlarging, scale falls below 1 but the filter keeps a support of 1, which gives plain
  // interpolation between two neighbours. When shrinking, it widens with the scale so that skipped
  // samples still contribute.
  const double widen = std::max(1.0, scale);
  const double support = widen;
  for (uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale - 0.5;
    const auto lo = static_cast<int64_t>(std::floor(centre - support));
    const auto hi = static_cast<int64_t>(std::ceil(centre + support));
    std::vector<float> w;
    double sum = 0;
    for (int64_t j = lo; j <= hi; ++j) {
      const double v = std::max(0.0, 1.0 - std::fabs((j - centre) / widen));
      w.push_back(static_cast<float>(v));
      sum += v;
    }
    // Weights must add up to 1, or a flat area would change its brightness. Taps beyond the border
    // are counted too, since they later read the repeated edge sample.
    for (float& v : w) v = sum > 0 ? static_cast<float>(v / sum) : 0.0f;
    a.first.push_back(lo);
    a.weights.push_back(std::move(w));
  }
  return a;
}

}  // namespace

std::array<uint8_t, 4> resolution_fill_color(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  // For blank text find_last_not_of returns npos, and adding 1 wraps it to 0. The result is an
  // empty view, which the length test below turns into opaque black.
  text = text.substr(0, text.find_last_not_of(blanks) + 1);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() != 6 && text.size() != 8) return {0, 0, 0, 255};
  // Alpha starts at 255 because six digits overwrite just the first three bytes.
  std::array<uint8_t, 4> c{0, 0, 0, 255};
  // The length is 6 or 8 here, so text[i + 1] exists. "#1A2b3C80" gives 26, 43, 60, 128. One bad
  // digit discards the whole colour, not just its byte.
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
    if (hi < 0 || lo < 0) return {0, 0, 0, 255};
    c[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return c;
}

std::vector<uint8_t> resize_triangle(std::span<const uint8_t> pixels, uint32_t width,
                                     uint32_t height, uint32_t new_width, uint32_t new_height) {
  // Both weight tables are built once and reused for all rows and columns. Source sides must not
  // be 0, because the clamps below use height - 1 and width - 1 in unsigned arithmetic.
  const AxisWeights ys = triangle_axis(height, new_height), xs = triangle_axis(width, new_width);
  // Vertical pass into floats, then horizontal.
  std::vector<float> mid(static_cast<size_t>(width) * new_height * 4);
  for (uint32_t oy = 0; oy < new_height; ++oy) {
    const auto& w = ys.weights[oy];
    for (size_t k = 0; k < w.size(); ++k) {
      // Taps outside the image read the nearest edge row, so borders do not fade to black.
      const int64_t sy = std::clamp<int64_t>(ys.first[oy] + static_cast<int64_t>(k), 0, height - 1);
      const uint8_t* row = &pixels[static_cast<size_t>(sy) * width * 4];
      float* dst = &mid[static_cast<size_t>(oy) * width * 4];
      // Accumulates over the taps, relying on `mid` being zero-filled by its constructor. Values
      // stay in float so that rounding happens once, after the horizontal pass.
      for (size_t i = 0; i < size_t{width} * 4; ++i) dst[i] += row[i] * w[k];
    }
  }
  std::vector<uint8_t> out(static_cast<size_t>(new_width) * new_height * 4);
  for (uint32_t oy = 0; oy < new_height; ++oy) {
    const float* row = &mid[static_cast<size_t>(oy) * width * 4];
    for (uint32_t ox = 0; ox < new_width; ++ox) {
      const auto& w = xs.weights[ox];
      float acc[4] = {0, 0, 0, 0};
      for (size_t k = 0; k < w.size(); ++k) {
        const int64_t sx = std::clamp<int64_t>(xs.first[ox] + static_cast<int64_t>(k), 0, width - 1);
        for (int c = 0; c < 4; ++c) acc[c] += row[sx * 4 + c] * w[k];
      }
      uint8_t* o = &out[(static_cast<size_t>(oy) * new_width + ox) * 4];
      // Rounds before the cast, which would otherwise truncate, and clamps so that a small float
      // excess above 255 cannot overflow the byte.
      for (int c = 0; c < 4; ++c) o[c] = static_cast<uint8_t>(std::clamp(std::round(acc[c]), 0.0f, 255.0f));
    }
  }
  return out;
}

std::vector<uint8_t> resize_nearest(std::span<const uint8_t> pixels, uint32_t width,
                                    uint32_t height, uint32_t new_width, uint32_t new_height) {
  std::vector<uint8_t> out(static_cast<size_t>(new_width) * new_height * 4);
  for (uint32_t oy = 0; oy < new_height; ++oy) {
    // Adding 0.5 samples at the pixel centre: from 5 rows to 2, the outputs read rows 1 (1.25) and
    // 3 (3.75). The minimum keeps a result rounded up to `height` inside the image.
    const auto sy = std::min<uint64_t>(
        static_cast<uint64_t>((oy + 0.5) * height / new_height), height - 1);
    for (uint32_t ox = 0; ox < new_width; ++ox) {
      const auto sx = std::min<uint64_t>(
          static_cast<uint64_t>((ox + 0.5) * width / new_width), width - 1);
      // Whole RGBA pixels are copied without blending, so no new colours arise. `sy` and `sx` are
      // 64-bit, which keeps the index from wrapping in 32 bits.
      std::copy_n(&pixels[(sy * width + sx) * 4], 4,
                  &out[(static_cast<size_t>(oy) * new_width + ox) * 4]);
    }
  }
  return out;
}

namespace {

// The resize program on the shared context: upload, one pass, readback; any error sends the
// caller to its CPU resampler.
std::expected<std::vector<uint8_t>, std::string> resize_on_gpu(std::span<const uint8_t> pixels,
                                                               uint32_t width, uint32_t height,
                                                               uint32_t new_width, uint32_t new_height,
                                                               gpu::ResizeMode mode) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::unexpected(context.error());
  auto pipeline = gpu::shared_resize_pipeline(mode);
  if (!pipeline) return std::unexpected(pipeline.error());
  // Input and output each need a buffer of their own, so both sizes must fit the binding limit.
  // The check comes before the upload, so an oversized frame costs no GPU work.
  for (auto [w, h] : {std::pair{width, height}, std::pair{new_width, new_height}}) {
    if (auto fits = gpu::check_frame_binding(**context, "resize", w, h); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
  }
  const gpu::LayerBuffer input = gpu::upload_layer_buffer(**context, pixels);
  gpu::CommandEncoderHandle encoder = gpu::make_encoder(**context, gpu::gpu_label("resize", "enc"));
  const gpu::LayerBuffer out = gpu::encode_resize_pass(**pipeline, **context, encoder.get(),
                                                       {width, height, new_width, new_height}, input);
  // The pass must be submitted before the read-back below, as encoding alone does not run it. The
  // encoder is moved away and cannot be used again.
  gpu::submit_encoder(**context, std::move(encoder));
  return gpu::read_back_layer_buffer(**context, out, out.size(), new_width, new_height);
}

}  // namespace

std::expected<ResolutionFrame, std::string> apply_resolution(std::span<const uint8_t> pixels,
                                                             uint32_t width, uint32_t height,
                                                             uint32_t source_width,
                                                             uint32_t source_height,
                                                             const ResolutionParameters& p,
                                                             float render_scale) {
  const auto [tw, th] =
      compute_resolution_target(width, height, source_width, source_height, p, render_scale);
  constexpr std::string_view kTarget = "quorvane::effects::resolution";
  // An unchanged size returns a copy at once, whatever the filter, fill or fitToSize says. The
  // length check below therefore applies to real size changes.
  if (tw == width && th == height) {
    QV_DEBUG(kTarget, "Resolution pass-through (target == input)", {"in_width", width}, {"in_height", height},
             {"mode", p.mode});
    return ResolutionFrame{std::vector<uint8_t>(pixels.begin(), pixels.end()), width, height};
  }
  QV_INFO(kTarget, "Resolution dim change", {"in_width", width}, {"in_height", height}, {"out_width", tw},
          {"out_height", th}, {"mode", p.mode}, {"percentage", p.percentage}, {"filter", p.filter},
          {"fit_to_size", p.fitToSize}, {"fill_mode", p.fillMode});
  // Widened to 64 bits before multiplying: 40000 x 40000 x 4 is 6.4 billion, which does not fit in
  // 32 bits.
  const uint64_t length = static_cast<uint64_t>(width) * height * 4;
  if (pixels.size() < length || width == 0 || height == 0) {
    return std::unexpected(std::string("Resolution: failed to read input image data"));
  }
  if (p.fitToSize) {
    const bool nearest = p.filter == "nearest";
    // The upsample program is used when neither side shrinks. A change such as 100x100 to 200x50
    // goes to resize_triangle, which widens its filter on the shrinking axis.
    const bool grows = (p.filter == "bilinear" || p.filter == "triangle") && tw >= width && th >= height;
    if (nearest || grows) {
      auto gpu_bytes = resize_on_gpu(pixels.first(length), width, height, tw, th,
                                     nearest ? gpu::ResizeMode::nearest : gpu::ResizeMode::upsample);
      // A GPU error is dropped on purpose of the fallback: control runs on to the CPU resampler
      // for the same filter, so the caller still gets a frame.
      if (gpu_bytes) return ResolutionFrame{std::move(*gpu_bytes), tw, th};
    }
    std::vector<uint8_t> out;
    if (p.filter == "nearest") {
      out = resize_nearest(pixels, width, height, tw, th);
    } else if (p.filter == "bilinear" || p.filter == "triangle") {
      out = resize_triangle(pixels, width, height, tw, th);
    } else {
      // Takes every filter name not matched above, so an unknown text is resampled like "lanczos3"
      // instead of failing.
      out = pixel::resize_lanczos3(pixels.first(length), width, height, tw, th);
    }
    return ResolutionFrame{std::move(out), tw, th};
  }
  runtime::ResampleValues v;
  v.canvas_width = tw;
  v.canvas_height = th;
  // Signed, because the canvas may be smaller than the frame: width 100 on a canvas of 60 gives
  // -20, which unsigned subtraction would wrap. Division truncates towards zero, so an odd
  // difference of 3 gives 1 and -1 gives 0.
  v.ox = (static_cast<int64_t>(std::max(tw, 1u)) - static_cast<int64_t>(std::max(width, 1u))) / 2;
  v.oy = (static_cast<int64_t>(std::max(th, 1u)) - static_cast<int64_t>(std::max(height, 1u))) / 2;
  v.fill = runtime::fill_mode_from_text(p.fillMode);
  v.fill_color = resolution_fill_color(p.fillColor);
  return ResolutionFrame{runtime::resample_kernel(pixels.first(length), width, height, v), tw, th};
}

std::expected<CpuArmResult, std::string> run_resolution_arm(const CpuArmCall& call) {
  auto params = parse_resolution_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::resolution, std::move(params.error())));
  }
  const DispatchRequest& r = call.request;
  // The canvas size serves as the source size that mode "original" scales. A zero side means it is
  // not set and falls back to the frame's own side, separately for width and height.
  const uint32_t sw = r.canvas_width ? r.canvas_width : r.width;
  const uint32_t sh = r.canvas_height ? r.canvas_height : r.height;
  auto out = apply_resolution(r.pixels, r.width, r.height, sw, sh, *params, r.render_scale);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(out->bytes), out->width, out->height}};
}

// The input size stands for the source size; the cases the resize program does not take
// (and mode "original") stay on the CPU path.
ResidentResult run_resolution_resident_arm(const ResidentArmCall& call) {
  auto params = parse_resolution_parameters(call.parameters);
  if (!params) {
    return std::unexpected(parameter_error(ParameterError::resolution, std::move(params.error())));
  }
  const uint32_t w = call.request.input.width, h = call.request.input.height;
  const ResidentFrame input{w, h, nullptr, call.input_buffer};
  const gpu::LayerBuffer* buffer = layer_buffer_of(input);
  if (buffer == nullptr || w == 0 || h == 0 || !call.gpu.context) return ResidentOutcome::not_resident();
  // Uses the same size rule as the CPU path, so both agree on the target for the cases taken here.
  const ResolutionTarget target = resolve_resolution_target(w, h, *params, call.request.render_scale);
  // Must come before the pipeline choice: identity also counts as resident, and would otherwise be
  // sent through a needless upsample pass.
  if (target.kind == ResolutionTargetKind::identity) return ResidentOutcome::unchanged(input);
  if (!target.resident()) return ResidentOutcome::not_resident();
  // Identity and not_resident have returned by now, which leaves nearest and bilinear for this
  // two-way choice.
  auto pipeline = gpu::shared_resize_pipeline(target.kind == ResolutionTargetKind::nearest
                                                  ? gpu::ResizeMode::nearest
                                                  : gpu::ResizeMode::upsample);
  // A missing pipeline declines the frame instead of failing the effect, so the CPU path can still
  // do the resize.
  if (!pipeline) return ResidentOutcome::not_resident();
  const gpu::ResizeParams block{w, h, target.width, target.height};
  // The lambda holds `pipeline`, `block` and `buffer` by reference, so it is valid only while this
  // function is running.
  return record_warp_resident(call, target.width, target.height, [&](auto encoder) {
    return gpu::encode_resize_pass(**pipeline, *call.gpu.context, encoder, block, *buffer);
  });
}

}  // namespace quorvane::effects
