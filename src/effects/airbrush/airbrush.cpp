/*
 * Turns an RGBA frame into an airbrushed look, on the GPU when that works and otherwise with CPU
 * loops that mirror the same chain. Both routes take their numbers from resolve_airbrush_params
 * and airbrush_radius_px, so clamps and pixel lengths are settled in one place. On the CPU, one
 * luminance mask feeds both the edge mask and the glow field, and airbrush_kernel joins those with
 * the source and its softened copy. The two dispatch arms read the parameters, scale pixel lengths
 * to the render scale and then enter the chain, one with bytes and one with a buffer already on
 * the GPU.
 */
#include "effects/airbrush/airbrush.h"

#include <algorithm>
#include <cmath>

#include "base/hex_color.h"
#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/parameter_errors.h"
#include "effects/dispatch/resident_dispatch.h"
#include "effects/dispatch/one_pass_arms.h"
#include "effects/mask/mask_pipeline.h"
#include "effects/runtime/convolution.h"
#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "gpu/core_pipelines/core_pipelines.h"
#include "gpu/mask/mask_pipeline_pass.h"

namespace quorvane::effects {

namespace rt = runtime;

namespace {

// Limits the softening blur alone; the glow radius has its own, much wider bound in
// resolve_airbrush_params.
constexpr int32_t kMaxRadius = 64;

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Mixes position and seed with wrapping 32-bit arithmetic. The result depends on nothing else, so
// the grain is the same whichever task computes a row.
uint32_t h01_bits(uint32_t x, uint32_t y, uint32_t seed) {
  uint32_t h = x * 0x9E3779B9u;
  h ^= y * 0x85EBCA6Bu;
  h ^= seed * 0xC2B2AE35u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

float h01(uint32_t x, uint32_t y, uint32_t seed) {
  // Keeping the top 24 bits gives an integer a float holds exactly, so the largest result is
  // 16777215/16777216 and 1.0 is not reached.
  return static_cast<float>(h01_bits(x, y, seed) >> 8) / 16777216.0f;
}

// Value noise: hashes the four lattice corners around the point and blends them with smoothstep
// weights. Neighbouring cells share corners, so the field has no seams.
float cloud_noise(float px, float py, uint32_t seed) {
  const float fx = std::floor(px), fy = std::floor(py);
  const auto cx = static_cast<uint32_t>(static_cast<int64_t>(fx));
  const auto cy = static_cast<uint32_t>(static_cast<int64_t>(fy));
  const float tx = px - fx, ty = py - fy;
  const float bx = tx * tx * (3 - 2 * tx), by = ty * ty * (3 - 2 * ty);
  // The offset separates the cloud lattice from the spray grain, which calls the same hash with
  // the plain seed.
  const uint32_t s = seed + 911u;
  const float a = h01(cx, cy, s), b = h01(cx + 1, cy, s);
  const float c = h01(cx, cy + 1, s), d = h01(cx + 1, cy + 1, s);
  const float top = a + (b - a) * bx, bottom = c + (d - c) * bx;
  return top + (bottom - top) * by;
}

float step_edge(float lo, float hi, float x) {
  // Edges that coincide would divide by zero below, so they become a hard step at hi.
  if (std::abs(hi - lo) <= rt::kFloatEpsilon) return x >= hi ? 1.0f : 0.0f;
  const float t = clamp01((x - lo) / (hi - lo));
  return t * t * (3 - 2 * t);
}

uint8_t to_byte(float v) {
  return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

// Needs w and h of at least 1, because the clamps below use rw - 1 and rh - 1, and a field of w *
// h values. The callers return early on an empty frame.
std::vector<float> blur_scalar_field_lod(std::span<const float> field, uint32_t w, uint32_t h,
                                         float g, uint32_t f) {
  f = std::max(f, 1u);
  // Rounds up so leftover columns and rows get a cell: w = 10 with f = 4 gives 3 cells, the last
  // covering two columns.
  const uint32_t rw = (w + f - 1) / f, rh = (h + f - 1) / f;
  std::vector<float> grid(size_t{rw} * rh);
  if (f == 1) {
    grid.assign(field.begin(), field.end());
  } else {
    rt::parallel_rows(rw, rh, [&](size_t y0, size_t y1) {
      for (size_t cy = y0; cy < y1; ++cy) {
        for (uint32_t cx = 0; cx < rw; ++cx) {
          float sum = 0;
          uint32_t n = 0;
          for (size_t y = cy * f; y < std::min<size_t>(h, cy * f + f); ++y) {
            for (size_t x = size_t{cx} * f; x < std::min<size_t>(w, size_t{cx} * f + f); ++x) {
              sum += field[y * w + x];
              ++n;
            }
          }
          // Divides by the samples actually summed, so a partial cell at the right or bottom edge
          // is not darkened.
          grid[cy * rw + cx] = sum / float(n);
        }
      }
    });
  }
  // The radius g counts as three sigma and is converted to grid cells: g = 48 with f = 2 gives
  // sigma 8, r = 24 and 49 taps. The 0.02 floor keeps the exponent's divisor above zero; at that
  // floor the side weights underflow to 0 and the field passes through unchanged.
  const float sigma = std::max(g / (3.0f * float(f)), 0.02f);
  const int32_t r = std::clamp(static_cast<int32_t>(std::ceil(3.0f * sigma)), 1, 200);
  std::vector<float> k(size_t(2 * r + 1));
  float total = 0;
  for (int32_t i = -r; i <= r; ++i) {
    k[size_t(i + r)] = std::exp(-float(i * i) / (2.0f * sigma * sigma));
    total += k[size_t(i + r)];
  }
  // Weights that sum to 1 keep a flat field at its level despite the cut-off tails.
  if (total > 0) {
    for (float& v : k) v /= total;
  }
  // One 1-D pass with the border value repeated outwards. It writes to a fresh buffer, since rows
  // running in parallel still read their neighbours from `in`.
  const auto pass = [&](const std::vector<float>& in, bool along_x) {
    std::vector<float> out(in.size());
    rt::parallel_rows(rw, rh, [&](size_t y0, size_t y1) {
      for (size_t y = y0; y < y1; ++y) {
        for (uint32_t x = 0; x < rw; ++x) {
          float sum = 0;
          for (int32_t i = -r; i <= r; ++i) {
            const int64_t sx = along_x ? std::clamp<int64_t>(int64_t{x} + i, 0, rw - 1) : x;
            const int64_t sy = along_x ? int64_t(y) : std::clamp<int64_t>(int64_t(y) + i, 0, rh - 1);
            sum += k[size_t(i + r)] * in[size_t(sy) * rw + size_t(sx)];
          }
          out[y * rw + x] = sum;
        }
      }
    });
    return out;
  };
  // A Gaussian is separable, so a horizontal pass followed by a vertical one gives the 2-D blur
  // for 2 * (2r + 1) taps a cell instead of the square of that count.
  grid = pass(pass(grid, true), false);
  if (f == 1) return grid;
  std::vector<float> out(size_t{w} * h);
  rt::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      // Maps pixel centres to cell centres, hence the two halves. With h = 10 and rh = 3, row 0
      // lands at -0.35; both clamped rows are then 0, so the border repeats the first cell instead
      // of reading outside the grid.
      const float sy = (float(y) + 0.5f) * float(rh) / float(h) - 0.5f;
      const float fy = std::floor(sy), ty = sy - fy;
      const auto ya = size_t(std::clamp<int64_t>(int64_t(fy), 0, rh - 1));
      const auto yb = size_t(std::clamp<int64_t>(int64_t(fy) + 1, 0, rh - 1));
      for (uint32_t x = 0; x < w; ++x) {
        const float sx = (float(x) + 0.5f) * float(rw) / float(w) - 0.5f;
        const float fx = std::floor(sx), tx = sx - fx;
        const auto xa = size_t(std::clamp<int64_t>(int64_t(fx), 0, rw - 1));
        const auto xb = size_t(std::clamp<int64_t>(int64_t(fx) + 1, 0, rw - 1));
        const float top = grid[ya * rw + xa] + (grid[ya * rw + xb] - grid[ya * rw + xa]) * tx;
        const float bottom = grid[yb * rw + xa] + (grid[yb * rw + xb] - grid[yb * rw + xa]) * tx;
        out[y * w + x] = top + (bottom - top) * ty;
      }
    }
  });
  return out;
}

int32_t airbrush_radius_px(const AirbrushParameters& p, uint32_t width, uint32_t height) {
  const float r = rt::resolve_percent_length(p.airbrushRadius, p.airbrushRadiusUnit, width, height);
  // Written as a negated comparison so that NaN gives 0 as well as zero and negative lengths.
  if (!(r > 0.0f)) return 0;
  // The limit is applied while the value is still a float, so a huge length cannot overflow the
  // integer cast. A length of 0.4 rounds to 0, which means no softening radius.
  return static_cast<int32_t>(std::min(std::round(r), float(kMaxRadius)));
}

AirbrushParams resolve_airbrush_params(const AirbrushParameters& p, uint32_t width,
                                       uint32_t height) {
  AirbrushParams a;
  a.width = width;
  a.height = height;
  a.seed = p.airbrushSeed;
  a.smoothness = clamp01(p.airbrushSmoothness);
  a.detail = clamp01(p.airbrushDetail);
  a.detail_mask_fade = clamp01(p.airbrushDetailMaskFade);
  a.detail_fidelity = clamp01(p.airbrushDetailFidelity);
  a.clarity = std::clamp(p.airbrushClarity, -1.0f, 1.0f);
  a.edge_highlights = clamp01(p.airbrushEdgeHighlights);
  a.glow = clamp01(p.airbrushGlow);
  a.glow_threshold = clamp01(p.airbrushGlowThreshold);
  a.glow_soft_knee = std::clamp(p.airbrushGlowSoftKnee, 0.0f, 0.5f);
  const float glow_radius =
      rt::resolve_percent_length(p.airbrushGlowRadius, p.airbrushGlowRadiusUnit, width, height);
  // From 48 x the longer side on, the glow's reduction factors leave one cell over the
  // frame (a flat glow), as any wider radius does; held there, the factors stay integers.
  const float widest_glow = 48.0f * (static_cast<float>(std::max(width, height)) + 1.0f);
  // A radius of 0, also the result for NaN or a negative length, tells the CPU chain to leave the
  // glow field unblurred.
  a.glow_radius_px = glow_radius > 0.0f ? std::min(glow_radius, widest_glow) : 0.0f;
  a.glow_cloud_noise = clamp01(p.airbrushGlowCloudNoise);
  a.spray = clamp01(p.airbrushSpray);
  a.saturation = std::clamp(p.airbrushSaturation, 0.0f, 1.8f);
  // At 1 the last blend in airbrush_kernel yields the processed colour with nothing of the source
  // mixed back.
  a.mix_value = 1.0f;
  const auto tint = base::parse_hex_color_rgba(p.airbrushGlowTint);
  a.glow_tint[0] = tint[0];
  a.glow_tint[1] = tint[1];
  a.glow_tint[2] = tint[2];
  // The alpha parsed from the tint is dropped; strength comes from the glow amount.
  a.glow_tint[3] = 1.0f;
  return a;
}

// All spans are indexed by the same pixel number, so each must cover a.width * a.height pixels. A
// row writes its own output and reads no neighbours, which lets rows run in any order.
void airbrush_kernel(std::span<uint8_t> out, std::span<const uint8_t> source,
                     std::span<const uint8_t> softened, std::span<const uint8_t> edge,
                     std::span<const float> glow, const AirbrushParams& a) {
  const uint32_t w = a.width;
  // The minimum knee keeps lo below hi. Threshold 0.64 with knee 0.14 ramps from 0.50 to 0.78, and
  // a glow of 0.64 gets half strength.
  const float knee = std::max(a.glow_soft_knee, 0.0001f);
  const float lo = a.glow_threshold - knee, hi = a.glow_threshold + knee;
  rt::parallel_row_blocks(a.height, 1, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (uint32_t x = 0; x < w; ++x) {
        const size_t i = y * w + x;
        const uint8_t* s = &source[i * 4];
        const uint8_t* t = &softened[i * 4];
        const float e = edge[i] / 255.0f;
        // The fade lowers the exponent from 2.2 to 0.55, which widens the protected zone: an edge
        // value of 0.5 gives about 0.22 at fade 0 and 0.68 at fade 1, before detail and fidelity
        // scale it. The exponent stays positive, so e = 0 protects nothing.
        const float preserve = clamp01(std::pow(e, 2.2f - 1.65f * a.detail_mask_fade) * a.detail *
                                       (0.25f + 0.75f * a.detail_fidelity));
        // Full protection still leaves 14% of the smoothing: smoothness 0.68 falls to about 0.095.
        const float smooth_mix = clamp01(a.smoothness * (1 - 0.86f * preserve));
        const float highlight = step_edge(lo, hi, glow[i]) * a.glow;
        // Varies the glow around 1 over a 24-pixel lattice, between 0.5 and 1.5 times at full
        // cloud noise.
        const float cloud =
            1 + (cloud_noise(x / 24.0f, float(y) / 24.0f, a.seed) - 0.5f) * a.glow_cloud_noise;
        // The grain reaches about 17 levels either way at full spray on flat areas and 35% of that
        // on a full edge. One value serves all three channels, so it shifts brightness and not
        // hue.
        const float spray = (h01(x, uint32_t(y), a.seed) - 0.5f) * a.spray * 34.0f *
                            (0.35f + 0.65f * (1 - e));
        float c[3];
        for (int k = 0; k < 3; ++k) {
          const float S = s[k], T = t[k];
          // The last term is an unsharp mask, and negative clarity pulls towards the softened
          // copy. With S = 120, T = 100 and a mix of 0.5 the base is 110; clarity 1 adds 13 to
          // make 123.
          const float base = S + (T - S) * smooth_mix + (S - T) * a.clarity * 0.65f;
          // Edge light closes at most 18% of the distance to white, so it cannot overshoot by
          // itself, while the tinted glow is simply added.
          const float lit = base + (255 - base) * e * a.edge_highlights * 0.18f +
                            a.glow_tint[k] * 255 * highlight * cloud * 0.32f;
          c[k] = lit + spray;
        }
        // Channels may lie outside 0..255 here. Clamping waits for to_byte, so the saturation step
        // works on unclipped differences from grey.
        const float grey = 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2];
        uint8_t* o = &out[i * 4];
        for (int k = 0; k < 3; ++k) {
          const float saturated = grey + (c[k] - grey) * a.saturation;
          o[k] = to_byte(s[k] + (saturated - s[k]) * a.mix_value);
        }
        o[3] = s[3];
      }
    }
  });
}

// Shared by apply_airbrush and the resident arm, so both resolve the record alike. It returns a
// GPU buffer and does no read-back.
std::expected<gpu::LayerBuffer, std::string> encode_airbrush(const gpu::GpuContext& context,
                                                             const gpu::LayerBuffer& input,
                                                             uint32_t width, uint32_t height,
                                                             const AirbrushParameters& p) {
  const AirbrushParams a = resolve_airbrush_params(p, width, height);
  const int32_t r = airbrush_radius_px(p, width, height);
  const std::vector<float> weights = rt::gaussian_kernel_1d(r);
  return gpu::encode_airbrush(context, input, a, static_cast<uint32_t>(r), weights);
}

namespace {

// The GPU chain of apply_airbrush: the frame, or an empty error when the CPU should run
// instead (no context or programs, a frame beyond the device's binding, a failed
// readback), or the chain's own error.
std::expected<std::vector<uint8_t>, std::string> airbrush_on_gpu(std::span<const uint8_t> pixels,
                                                                 uint32_t width, uint32_t height,
                                                                 const AirbrushParameters& p) {
  const auto cpu = [] { return std::unexpected(std::string()); };
  if (!gpu::gpu_context_available()) return cpu();
  auto context = gpu::shared_gpu_context();
  // Programs are tested before encoding, so their absence leads to the CPU path instead of
  // surfacing as an error of the chain.
  if (!context || !gpu::shared_airbrush_pipelines() || !gpu::shared_mask_pipelines() ||
      !gpu::shared_core_pipelines()) {
    return cpu();
  }
  const gpu::GpuContext& ctx = **context;
  if (!gpu::check_frame_binding(ctx, "Airbrush", width, height)) return cpu();
  const gpu::LayerBuffer in = gpu::upload_layer_buffer(ctx, pixels);
  auto out = encode_airbrush(ctx, in, width, height, p);
  if (!out) return std::unexpected(std::move(out.error()));
  auto bytes = gpu::read_back_layer_buffer(ctx, *out, out->size(), width, height);
  if (!bytes) return cpu();
  return std::move(*bytes);
}

// The two size checks: "Airbrush: image dimensions overflow", "Airbrush: image size
// mismatch (...)".
std::expected<void, std::string> check_airbrush_frame(size_t length, uint32_t width,
                                                      uint32_t height) {
  // Below 2^62 pixels the four-bytes-a-pixel length still fits 64 bits, so the size check after it
  // compares true values.
  if (uint64_t{width} * height >= (uint64_t{1} << 62)) {
    return std::unexpected(std::string("Airbrush: image dimensions overflow"));
  }
  return rt::check_frame_size("Airbrush", length, width, height);
}

}  // namespace

std::expected<std::vector<uint8_t>, std::string> apply_airbrush(std::span<const uint8_t> pixels,
                                                                uint32_t width, uint32_t height,
                                                                const AirbrushParameters& p) {
  if (auto ok = check_airbrush_frame(pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  if (auto gpu_out = airbrush_on_gpu(pixels, width, height, p)) return std::move(*gpu_out);
  else if (!gpu_out.error().empty()) return std::unexpected(std::move(gpu_out.error()));
  return apply_airbrush_cpu(pixels, width, height, p);
}

std::expected<std::vector<uint8_t>, std::string> apply_airbrush_cpu(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const AirbrushParameters& p) {
  if (auto ok = check_airbrush_frame(pixels.size(), width, height); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (width == 0 || height == 0) return std::vector<uint8_t>(pixels.begin(), pixels.end());
  const AirbrushParams a = resolve_airbrush_params(p, width, height);
  const int32_t r = airbrush_radius_px(p, width, height);
  auto luminance = mask_from_luminance(pixels, width, height);
  if (!luminance) return std::unexpected(std::move(luminance.error()));
  // The edge blur grows with the softening radius: r below 6 gives 1, r = 9 gives 3, and r = 18 or
  // more stays at 6.
  const uint64_t box = r < 3 ? 1 : std::min<uint64_t>(uint64_t(r / 3), 6);
  // Order matters: the smoothstep cuts weak gradients and saturates strong ones before the box
  // blur feathers what remains.
  const MaskOp edge_ops[] = {MaskSobel{}, MaskSmoothstep{18, 150}, MaskBoxBlur{box, 1}};
  const MaskBuffer edge = run_mask_pipeline(*luminance, edge_ops);
  const rt::Bytes softened = rt::convolve_rgba(pixels, width, height, r);
  std::vector<float> glow(luminance->bytes.size());
  for (size_t i = 0; i < glow.size(); ++i) glow[i] = luminance->bytes[i] / 255.0f;
  // With glow strength 0 the highlight is multiplied by 0 in the kernel, so the costly blur is
  // skipped.
  const float g = a.glow > 0.0f ? a.glow_radius_px : 0.0f;
  if (g > 0.0f) {
    // Two neighbouring reduction factors are blurred and mixed by lod.blend. The second blur is
    // skipped where it could not change the result.
    const AirbrushGlowLod lod = airbrush_glow_lod(g);
    std::vector<float> first = blur_scalar_field_lod(glow, width, height, g, lod.factor);
    if (lod.next != lod.factor && lod.blend > 0.0f) {
      const std::vector<float> second = blur_scalar_field_lod(glow, width, height, g, lod.next);
      for (size_t i = 0; i < first.size(); ++i) {
        first[i] += (second[i] - first[i]) * lod.blend;
      }
    }
    glow = std::move(first);
  }
  std::vector<uint8_t> out(pixels.size(), 0);
  airbrush_kernel(out, pixels, softened, edge.bytes, glow, a);
  return out;
}

namespace {

// Pixel sizes follow the render scale (effects/runtime/units.h).
void airbrush_lengths_at_render_scale(AirbrushParameters& p, float render_scale) {
  runtime::scale_pixel_length(p.airbrushRadius, p.airbrushRadiusUnit, render_scale);
  runtime::scale_pixel_length(p.airbrushGlowRadius, p.airbrushGlowRadiusUnit, render_scale);
}

}  // namespace

std::expected<CpuArmResult, std::string> run_airbrush_arm(const CpuArmCall& call) {
  using Reader = std::expected<AirbrushParameters, std::string> (*)(const json::Value&);
  // The cast picks the overload that reads in place from the two parse functions, which a bare
  // name would leave ambiguous.
  auto record = read_effect_parameters(static_cast<Reader>(parse_airbrush_parameters),
                                       call.parameters, ParameterError::airbrush);
  if (!record) return std::unexpected(std::move(record.error()));
  // Must come before apply_airbrush, which turns the lengths into final pixel values.
  airbrush_lengths_at_render_scale(*record, call.request.render_scale);
  const DispatchRequest& r = call.request;
  auto out = apply_airbrush(r.pixels, r.width, r.height, *record);
  if (!out) return std::unexpected(std::move(out.error()));
  return CpuArmResult{CpuFrame{std::move(*out), r.width, r.height}};
}

// The resident arm: the chain on the resident input with encoders of its own (declining as
// one_pass_input says); an error of the chain ends the effect.
ResidentResult run_airbrush_resident_arm(const ResidentArmCall& call) {
  using Reader = std::expected<AirbrushParameters, std::string> (*)(const json::Value&);
  auto record = read_effect_parameters(static_cast<Reader>(parse_airbrush_parameters),
                                       call.parameters, ParameterError::airbrush);
  if (!record) return std::unexpected(std::move(record.error()));
  airbrush_lengths_at_render_scale(*record, call.request.render_scale);
  // Comes after the parameter read, so a bad record is reported as an error even when the input is
  // not resident.
  const auto in = one_pass_input(call);
  if (!in) return ResidentOutcome::not_resident();
  // Passes the walk recorded into its open batch (this frame among them) run first.
  if (call.request.batch != nullptr) gpu::submit_resident_batch(*in->context, *call.request.batch);
  auto done = encode_airbrush(*in->context, *in->buffer, in->width, in->height, *record);
  if (!done) return std::unexpected(std::move(done.error()));
  return one_pass_frame(std::move(*done), *in);
}

}  // namespace quorvane::effects
