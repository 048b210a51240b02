/*
 * Turns the parameter records of the temporal effects into flat blocks of floats and renders a
 * block against either one previous frame or a list of history frames. An apply function checks
 * the input size, returns a copy when no usable earlier frame exists, packs the block, tries the
 * GPU pass and runs the CPU kernel when that pass gives nothing. Both paths read the same block,
 * so a slot's meaning and range must agree between the packer, the kernel and the GPU program. The
 * kernels lean on the packers for bounded values, such as a zoom that is never zero. Earlier
 * frames come from the caller and are not kept between calls.
 */
#include "effects/temporal/temporal_effects.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "effects/runtime/module_frame.h"
#include "effects/runtime/parallel.h"
#include "effects/runtime/units.h"
#include "effects/temporal/temporal_history.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"

namespace quorvane::effects {

namespace {

// Radians per degree: 90 becomes about 1.5708.
constexpr float kDegrees = 0.017453292f;
using Rgb = std::array<float, 3>;

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// The ceiling above 1 lets an earlier frame come back brighter than it was: at 1.25 a channel of
// 160 returns as 200.
float clamp_decay(float v) { return std::clamp(v, 0.0f, 1.25f); }
float at_least0(float v) { return std::max(v, 0.0f); }
// The blocks carry booleans as floats, and the kernels read them back by comparing with 0.5.
float flag(bool v) { return v ? 1.0f : 0.0f; }
// An angle in degrees as radians; one that is not finite (1e39 in a project reads as an
// infinity) turns nothing, as 0, instead of sending every sample to the frame's corner.
float temporal_radians(float degrees) {
  return std::isfinite(degrees) ? degrees * kDegrees : 0.0f;
}
// A position or phase in turns; one that is not finite has no fraction and counts as 0,
// instead of making every sample NaN (a slit scan then drew the whole frame black).
float finite_turns(float v) {
  return std::isfinite(v) ? v : 0.0f;
}
// A long exposure's weight for the history. Past about 1e10 the picture no longer changes
// (the history outweighs the current frame, or every sum saturates); far larger ones
// (1e37 and up, 1e39 in a project reads as an infinity) overflowed the weighted sums into
// NaN and drew the frame black, so the weight is held to 1e20, which cannot overflow them.
constexpr float kLongExposureMax = 1e20f;
// A difference's gain or a time shear's amount, held to 1e20. Every gain past it already
// saturates each changed pixel, and every amount past it already puts each line but the first
// on a whole number of turns; an infinity (1e39 in a project) instead made still pixels
// 0 x infinity, NaN, and drew them black, and the largest amounts plus a large phase
// overflowed into the same.
constexpr float kGainMax = 1e20f;

// Percent lengths refer to the shorter side, so a value gives the same length on both axes: 10
// percent of 1920x1080 is 108 px. Each side counts as at least 1, which keeps the base above zero.
float percent_base(uint32_t w, uint32_t h) {
  return static_cast<float>(std::min(std::max(w, 1u), std::max(h, 1u)));
}
// |v| resolved by the unit, the sign put back.
float signed_length(float v, std::string_view unit, uint32_t w, uint32_t h) {
  // On a 1920x1080 frame -10 percent gives -108 px, while a value in another unit passes through
  // as it is.
  float m = std::fabs(v);
  if (runtime::is_percent_unit(unit)) m = m * percent_base(w, h) / 100.0f;
  return v < 0.0f ? -m : m;
}
// max(v, 0) resolved by the unit.
float length_px(float v, std::string_view unit, uint32_t w, uint32_t h) {
  // Unlike `signed_length`, a negative value becomes 0 here and does not reverse the direction.
  v = at_least0(v);
  if (runtime::is_percent_unit(unit)) v = v * percent_base(w, h) / 100.0f;
  return v;
}

// `fmod` keeps the sign of its input, so a negative remainder is moved up by one turn: 1.25 gives
// 0.25 and -0.25 gives 0.75. A tiny negative remainder plus 1 can round to exactly 1, so callers
// that turn the result into an index must allow for 1.
float wrap01(float v) {
  float p = std::fmod(v, 1.0f);
  return p < 0.0f ? p + 1.0f : p;
}

float smoothstep(float e0, float e1, float v) {
  // Edges that meet become a hard step, which avoids dividing by zero. This happens at a threshold
  // of 1, where the callers cap the upper edge at 1 as well.
  if (e0 >= e1) return v >= e1 ? 1.0f : 0.0f;
  const float t = std::clamp((v - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

// `i` counts pixels, not bytes, and the channels stay on the 0..255 scale; only `motion` and the
// luma of the phosphor mode divide by 255.
Rgb rgb_at(std::span<const uint8_t> frame, size_t i) {
  return {static_cast<float>(frame[i * 4]), static_cast<float>(frame[i * 4 + 1]),
          static_cast<float>(frame[i * 4 + 2])};
}

// The change between two colours from 0 to 1, weighted like Rec. 709 luma. The weights add up to
// 1, so black to white gives 1, while a change of 51 in green alone gives 0.2 * 0.7152, about
// 0.143.
float motion(const Rgb& a, const Rgb& b) {
  return (std::fabs(a[0] - b[0]) / 255.0f) * 0.2126f + (std::fabs(a[1] - b[1]) / 255.0f) * 0.7152f +
         (std::fabs(a[2] - b[2]) / 255.0f) * 0.0722f;
}

// Adding 0.5 makes the truncating cast round to nearest: 99.6 becomes 100.1 and is stored as 100.
// The clamp has to precede the cast, because converting a float outside the range of the integer
// type is undefined.
uint8_t store(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// `k` is not limited here; the callers keep it within 0..1, where 0 leaves the current colour and
// 1 gives the target.
Rgb mix_to(const Rgb& cur, const Rgb& target, float k) {
  return {cur[0] + (target[0] - cur[0]) * k, cur[1] + (target[1] - cur[1]) * k,
          cur[2] + (target[2] - cur[2]) * k};
}
Rgb scale(const Rgb& c, float k) { return {c[0] * k, c[1] * k, c[2] * k}; }
// Applied before the final mix, not after, because it changes the result: mixing 100 halfway to a
// sum of 510 gives 177.5 with the sum held to 255, but 305 without.
Rgb clamp255(const Rgb& c) {
  return {std::clamp(c[0], 0.0f, 255.0f), std::clamp(c[1], 0.0f, 255.0f),
          std::clamp(c[2], 0.0f, 255.0f)};
}

// Positions outside the frame land on the nearest edge: with `n` = 100, -3.2 gives 0 and 250 gives
// 99. `n` must be at least 1, since `n - 1` would wrap around for 0.
uint32_t nearest_index(float v, uint32_t n) {
  const float r = std::round(v);  // halves away from zero
  return static_cast<uint32_t>(std::clamp(r, 0.0f, static_cast<float>(n - 1)));
}

Rgb bilinear_rgb(std::span<const uint8_t> frame, uint32_t w, uint32_t h, float x, float y) {
  const auto s = temporal_sample_bilinear(frame, w, h, x, y);
  return {s[0], s[1], s[2]};
}

// Runs `pixel(index, x, y) -> Rgb` over the frame; the alpha is the current one.
template <class Pixel>
std::vector<uint8_t> per_pixel(std::span<const uint8_t> current, uint32_t w, uint32_t h,
                               Pixel&& pixel) {
  // The bands of rows write separate parts of `out`, so no lock is needed as long as `pixel` only
  // reads what it shares with the other bands.
  std::vector<uint8_t> out(current.size());
  runtime::parallel_rows(w, h, [&](size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      for (size_t x = 0; x < w; ++x) {
        const size_t i = y * w + x;
        const Rgb v = pixel(i, static_cast<float>(x), static_cast<float>(y));
        for (int c = 0; c < 3; ++c) out[i * 4 + c] = store(v[c]);
        out[i * 4 + 3] = current[i * 4 + 3];
      }
    }
  });
  return out;
}

// A request for 0 frames counts as 1, and larger ones stop at the most frames a history pass
// takes.
uint32_t requested_count(uint32_t v) { return v == 0 ? 1 : std::min(v, gpu::kMaxHistoryFrames); }

// The packers fill only the slots their mode reads; the others keep the defaults of
// `TemporalParams`.
TemporalParams previous_block(uint32_t mode, uint32_t w, uint32_t h) {
  TemporalParams b;
  b.mode = mode;
  b.width = w;
  b.height = h;
  return b;
}

// The count is the smaller of what is there and what is wanted: 3 usable frames for a request of 8
// give 3, and 10 usable frames give 8.
TemporalHistoryParams history_block(uint32_t mode, uint32_t w, uint32_t h, uint32_t available,
                                    uint32_t requested) {
  TemporalHistoryParams b;
  b.mode = mode;
  b.width = w;
  b.height = h;
  b.history_count = std::min(available, requested);
  return b;
}

std::string size_message(std::string_view label, uint32_t w, uint32_t h, size_t got) {
  return runtime::size_mismatch_long(label, got, w, h, true);
}

std::vector<uint8_t> copy_of(std::span<const uint8_t> pixels) {
  return std::vector<uint8_t>(pixels.begin(), pixels.end());
}

// The frame of a previous-frame effect: checks, the block, GPU first, the CPU kernel.
template <class Record, class Pack>
TemporalResult run_previous_frame(std::string_view label, std::span<const uint8_t> pixels,
                                  uint32_t w, uint32_t h, const Record& record,
                                  const CpuFrame* previous, Pack&& pack) {
  // The width is widened first so that the product is computed in 64 bits; in 32 bits a
  // 65536x65536 frame would wrap to a size of 0.
  if (pixels.size() != uint64_t{w} * h * 4) return std::unexpected(size_message(label, w, h, pixels.size()));
  // The kernels read both frames with the same pixel index, so a previous frame of another size
  // cannot be used. The effect then leaves the picture as it is, as it does on a first frame
  // without a predecessor.
  if (w == 0 || h == 0 || previous == nullptr || previous->pixels.size() != pixels.size() ||
      previous->width != w || previous->height != h) {
    return copy_of(pixels);
  }
  const TemporalParams block = pack(record, w, h);
  // An empty result covers every way the pass can decline, such as no device, a frame too large to
  // bind or a failed readback, and the kernel then draws from the same block.
  if (auto gpu = encode_temporal_effects_pass(block, pixels, previous->pixels)) return std::move(*gpu);
  return temporal_effects_cpu(block, pixels, previous->pixels);
}

template <class Record, class Pack>
TemporalResult run_history(std::string_view label, std::span<const uint8_t> pixels, uint32_t w,
                           uint32_t h, const Record& record, std::span<const CpuFrame> history,
                           Pack&& pack) {
  const uint64_t expected = uint64_t{w} * h * 4;
  if (pixels.size() != expected) return std::unexpected(size_message(label, w, h, pixels.size()));
  if (w == 0 || h == 0) return copy_of(pixels);
  // The spans in `kept` point into `history`, whose frames must stay unchanged until the render
  // below is done.
  const auto kept = select_history_frames(history, w, h, expected);
  if (kept.empty()) return copy_of(pixels);
  // The packer receives the number of frames that passed the size check, not the length of
  // `history`, so skipped frames are never counted as available.
  const TemporalHistoryParams block = pack(record, w, h, static_cast<uint32_t>(kept.size()));
  if (auto gpu = encode_temporal_history_effects_pass(block, pixels, kept)) return std::move(*gpu);
  return temporal_history_effects_cpu(block, pixels, kept);
}

}  // namespace

// The threshold has the 0..1 scale of `motion`. At 1 no change exceeds it and the mask stays 0, or
// 1 when inverted.
TemporalParams temporal_difference_params(const TemporalDifferenceParameters& p, uint32_t w,
                                          uint32_t h) {
  TemporalParams b = previous_block(kTemporalDifferenceMode, w, h);
  b.params_a[0] = clamp01(p.threshold);
  b.params_a[1] = std::min(at_least0(p.gain), kGainMax);
  b.params_a[2] = clamp01(p.blend);
  b.params_a[3] = flag(p.invert);
  b.params_b[0] = flag(p.colorize);
  return b;
}

TemporalParams temporal_feedback_warp_params(const TemporalFeedbackWarpParameters& p, uint32_t w,
                                             uint32_t h) {
  TemporalParams b = previous_block(kTemporalFeedbackWarpMode, w, h);
  b.params_a[0] = clamp01(p.feedback);
  // The kernel divides by the zoom, so the lower bound keeps the divisor away from zero: at 0.05 a
  // pixel 10 px from the centre reads 200 px away from it.
  b.params_a[1] = std::clamp(p.zoom, 0.05f, 4.0f);
  b.params_a[2] = temporal_radians(p.rotation);
  b.params_a[3] = clamp_decay(p.decay);
  b.params_b[0] = signed_length(p.offsetX, p.offsetXUnit, w, h);
  b.params_b[1] = signed_length(p.offsetY, p.offsetYUnit, w, h);
  // This slot multiplies the feedback in the kernel; at 1 the feedback alone sets the mix.
  b.params_b[2] = 1.0f;
  // Only the exact text "linear" selects the straight shift; any other text takes the zoom and
  // rotation path.
  b.params_c[0] = flag(p.warpMode == "linear");
  b.params_c[1] = length_px(p.linearDistance, p.linearDistanceUnit, w, h);
  b.params_c[2] = temporal_radians(p.angle);
  return b;
}

TemporalParams temporal_rgb_delay_params(const TemporalRgbDelayParameters& p, uint32_t w,
                                         uint32_t h) {
  TemporalParams b = previous_block(kTemporalRgbDelayMode, w, h);
  b.params_a[0] = clamp01(p.redLag);
  b.params_a[1] = clamp01(p.greenLag);
  b.params_a[2] = clamp01(p.blueLag);
  // The shift keeps its sign, and the kernel subtracts it from the position it reads, so a
  // positive value moves the delayed channels right and down.
  b.params_b[0] = signed_length(p.shiftX, p.shiftXUnit, w, h);
  b.params_b[1] = signed_length(p.shiftY, p.shiftYUnit, w, h);
  return b;
}

// The distance is the length reached at full motion; the kernel shortens it for pixels that
// changed less.
TemporalParams temporal_pixel_smear_params(const TemporalPixelSmearParameters& p, uint32_t w,
                                           uint32_t h) {
  TemporalParams b = previous_block(kTemporalPixelSmearMode, w, h);
  b.params_a[0] = clamp01(p.threshold);
  b.params_a[1] = at_least0(length_px(p.distance, p.distanceUnit, w, h));
  b.params_a[2] = temporal_radians(p.angle);
  b.params_a[3] = clamp01(p.strength);
  b.params_b[0] = clamp_decay(p.decay);
  return b;
}

TemporalParams temporal_freeze_holdout_params(const TemporalFreezeHoldoutParameters& p, uint32_t w,
                                              uint32_t h) {
  TemporalParams b = previous_block(kTemporalFreezeHoldoutMode, w, h);
  b.params_a[0] = clamp01(p.threshold);
  // Hold and refresh work against each other: the kernel multiplies hold by one minus refresh, so
  // 0.8 with a refresh of 0.25 holds at 0.6.
  b.params_a[1] = clamp01(p.hold);
  b.params_a[2] = clamp01(p.refresh);
  b.params_a[3] = clamp_decay(p.decay);
  b.params_b[0] = flag(p.invert);
  return b;
}

TemporalParams temporal_slit_scan_params(const TemporalSlitScanParameters& p, uint32_t w,
                                         uint32_t h) {
  TemporalParams b = previous_block(kTemporalSlitScanMode, w, h);
  b.params_a[0] = flag(p.orientation == "vertical");
  b.params_a[1] = wrap01(finite_turns(p.position));
  // The width counts from the centre of the slit to each side, on an axis that closes into a ring
  // of length 1. No two points on it are more than 0.5 apart, so 0.5 already covers the whole
  // frame.
  b.params_a[2] = std::clamp(p.width, 0.0001f, 0.5f);
  b.params_a[3] = clamp01(p.blend);
  // The softness stays above zero so that the two edges of the slit's falloff never meet.
  b.params_b[0] = std::clamp(p.softness, 0.0001f, 0.5f);
  // The phase is left unwrapped, as the kernel adds it to the position and wraps the sum.
  b.params_b[1] = finite_turns(p.phase);
  return b;
}

TemporalHistoryParams temporal_long_exposure_params(const TemporalLongExposureParameters& p,
                                                    uint32_t w, uint32_t h, uint32_t available) {
  const uint32_t n = requested_count(p.frames);
  TemporalHistoryParams b = history_block(kLongExposureMode, w, h, available, n);
  // The requested count travels beside `history_count`; the kernel limits it to the frames it has,
  // so a short history is simply used in full.
  b.params_a[0] = static_cast<float>(n);
  b.params_a[1] = clamp_decay(p.decay);
  b.params_a[2] = clamp01(p.blend);
  b.params_a[3] = std::min(at_least0(p.exposure), kLongExposureMax);
  // Any text other than "lighten" or "additive" selects the weighted average.
  b.params_b[0] = p.mode == "lighten" ? 1.0f : p.mode == "additive" ? 2.0f : 0.0f;
  return b;
}

TemporalHistoryParams temporal_frame_echo_params(const TemporalFrameEchoParameters& p, uint32_t w,
                                                 uint32_t h, uint32_t available) {
  TemporalHistoryParams b =
      history_block(kFrameEchoMode, w, h, available, requested_count(p.delay));
  // The delay is stored without the cap used for `history_count`; the kernel's `count` brings a
  // delay beyond the kept frames back to the last of them. A delay of 0 counts as 1.
  b.params_a[0] = static_cast<float>(std::max(p.delay, 1u));
  b.params_a[1] = clamp01(p.blend);
  b.params_a[2] = clamp_decay(p.decay);
  b.params_a[3] = p.mode == "lighten" ? 1.0f : p.mode == "difference" ? 2.0f : 0.0f;
  return b;
}

TemporalHistoryParams temporal_time_shear_params(const TemporalTimeShearParameters& p, uint32_t w,
                                                 uint32_t h, uint32_t available) {
  const uint32_t n = requested_count(p.depth);
  TemporalHistoryParams b = history_block(kTimeShearMode, w, h, available, n);
  b.params_a[0] = flag(p.orientation == "vertical");
  b.params_a[1] = static_cast<float>(n);
  // An amount of 0 is let through here, and the kernel raises it to its own small minimum.
  b.params_a[2] = std::min(at_least0(p.amount), kGainMax);
  b.params_a[3] = clamp01(p.blend);
  b.params_b[0] = finite_turns(p.phase);
  return b;
}

TemporalHistoryParams temporal_phosphor_persistence_params(
    const TemporalPhosphorPersistenceParameters& p, uint32_t w, uint32_t h, uint32_t available) {
  const uint32_t n = requested_count(p.frames);
  TemporalHistoryParams b = history_block(kPhosphorPersistenceMode, w, h, available, n);
  b.params_a[0] = static_cast<float>(n);
  b.params_a[1] = clamp01(p.threshold);
  b.params_a[2] = clamp_decay(p.decay);
  // The intensity has no upper bound, because the kernel holds the light it gathers to 255 before
  // mixing.
  b.params_a[3] = at_least0(p.intensity);
  b.params_b[0] = clamp01(p.blend);
  return b;
}

// Both frames must hold width * height * 4 bytes, as pixels are read without a bounds check;
// `run_previous_frame` checks this before calling. A mode without a case returns the current
// frame.
std::vector<uint8_t> temporal_effects_cpu(const TemporalParams& block,
                                          std::span<const uint8_t> current,
                                          std::span<const uint8_t> previous) {
  const uint32_t w = block.width;
  const uint32_t h = block.height;
  const float* a = block.params_a;
  const float* b = block.params_b;
  const float* c = block.params_c;
  auto cur_prev = [&](size_t i) { return std::pair{rgb_at(current, i), rgb_at(previous, i)}; };
  switch (block.mode) {
    case kTemporalDifferenceMode:
      return per_pixel(current, w, h, [&](size_t i, float, float) {
        auto [cur, prev] = cur_prev(i);
        // Motion up to the threshold gives 0, and the rest is multiplied by the gain: a motion of
        // 0.3 with threshold 0.1 and gain 4 gives 0.8.
        float m = std::clamp((motion(cur, prev) - a[0]) * a[1], 0.0f, 1.0f);
        if (a[3] > 0.5f) m = 1.0f - m;
        Rgb target{m * 255.0f, m * 255.0f, m * 255.0f};
        // The colour form replaces the grey mask with each channel's own difference times the
        // gain, so the threshold and the inversion do not affect it.
        if (b[0] > 0.5f) {
          for (int k = 0; k < 3; ++k) target[k] = std::clamp(std::fabs(cur[k] - prev[k]) * a[1], 0.0f, 255.0f);
        }
        return mix_to(cur, target, a[2]);
      });
    case kTemporalFeedbackWarpMode:
      return per_pixel(current, w, h, [&](size_t i, float x, float y) {
        const Rgb cur = rgb_at(current, i);
        float sx, sy;
        if (c[0] > 0.5f) {
          // The sample is taken against the angle, which moves the previous picture along it. As y
          // grows downwards, 90 degrees moves it down.
          sx = x - std::cos(c[2]) * c[1];
          sy = y - std::sin(c[2]) * c[1];
        } else {
          // Works backwards from the output pixel to its source: remove the centre and the offset,
          // divide by the zoom, rotate by the negated angle and add the centre again. With a width
          // of 101, a zoom of 2 and no offset or rotation, x = 70 lies 20 from the centre at 50
          // and reads x = 60.
          const float cx = static_cast<float>(w - 1) * 0.5f;
          const float cy = static_cast<float>(h - 1) * 0.5f;
          const float qx = (x - cx - b[0]) / a[1];
          const float qy = (y - cy - b[1]) / a[1];
          const float s = std::sin(-a[2]);
          const float k = std::cos(-a[2]);
          sx = cx + (qx * k - qy * s);
          sy = cy + (qx * s + qy * k);
        }
        return mix_to(cur, scale(bilinear_rgb(previous, w, h, sx, sy), a[3]), a[0] * b[2]);
      });
    case kTemporalRgbDelayMode:
      return per_pixel(current, w, h, [&](size_t i, float x, float y) {
        const Rgb cur = rgb_at(current, i);
        // The three channels share one shifted source pixel and differ only in their lag: with a
        // shift of 3, x = 10 reads x = 7. The row is widened to `size_t` before the multiplication
        // so that the index is not computed in 32 bits.
        const size_t j = size_t{nearest_index(y - b[1], h)} * w + nearest_index(x - b[0], w);
        const Rgb p = rgb_at(previous, j);
        return Rgb{cur[0] + (p[0] - cur[0]) * a[0], cur[1] + (p[1] - cur[1]) * a[1],
                   cur[2] + (p[2] - cur[2]) * a[2]};
      });
    case kTemporalPixelSmearMode:
      return per_pixel(current, w, h, [&](size_t i, float x, float y) {
        auto [cur, prev] = cur_prev(i);
        // The effect fades in over the 0.25 above the threshold: with a threshold of 0.2, a motion
        // of 0.325 is halfway and gives 0.5.
        const float m = smoothstep(a[0], std::min(1.0f, a[0] + 0.25f), motion(cur, prev));
        // The same factor drives the length here and the mix below, so a pixel without motion
        // above the threshold keeps its current colour.
        const float d = a[1] * m;
        const Rgb s = bilinear_rgb(previous, w, h, x - std::cos(a[2]) * d, y - std::sin(a[2]) * d);
        return mix_to(cur, scale(s, b[0]), clamp01(a[3] * m));
      });
    case kTemporalFreezeHoldoutMode:
      return per_pixel(current, w, h, [&](size_t i, float, float) {
        auto [cur, prev] = cur_prev(i);
        const float moving = smoothstep(a[0], std::min(1.0f, a[0] + 0.2f), motion(cur, prev));
        // By default the still pixels are held and the moving ones show the current frame;
        // inverting swaps the two.
        const float held = b[0] > 0.5f ? moving : 1.0f - moving;
        return mix_to(cur, scale(prev, a[3]), clamp01(held * a[1] * (1.0f - a[2])));
      });
    case kTemporalSlitScanMode: {
      const bool vertical = a[0] > 0.5f;
      // Counting the axis as at least 2 pixels keeps the divisor at 1 or more on a frame that is
      // one pixel wide or high.
      const float denom = static_cast<float>(std::max(vertical ? w : h, 2u) - 1);
      const float centre = wrap01(a[1] + b[1]);
      return per_pixel(current, w, h, [&](size_t i, float x, float y) {
        auto [cur, prev] = cur_prev(i);
        // The last line has position 1, which wraps to 0, so it gets the same band as the first
        // line.
        const float t = wrap01((vertical ? x : y) / denom);
        float d = std::fabs(t - centre);
        // Takes the shorter way around the ring: for a position of 0.95 and a centre of 0.05 the
        // difference of 0.9 becomes 0.1, so a slit at one edge continues at the opposite one.
        d = std::min(d, 1.0f - d);
        const float band = 1.0f - smoothstep(a[2], a[2] + b[0], d);
        return mix_to(cur, prev, clamp01(band * a[3]));
      });
    }
    default:
      return copy_of(current);
  }
}

// Each history span must hold as many bytes as the current frame. Index 0 is the frame that decay
// weakens least, so the order in which the caller passes the frames matters.
std::vector<uint8_t> temporal_history_effects_cpu(const TemporalHistoryParams& block,
                                                  std::span<const uint8_t> current,
                                                  std::span<const std::span<const uint8_t>> history) {
  const uint32_t w = block.width;
  const uint32_t h = block.height;
  const float* a = block.params_a;
  const float* b = block.params_b;
  // Taking the smallest of the three counts keeps every index below within `history`, even when
  // the block claims more frames than were passed.
  const uint32_t kept = std::min<uint32_t>(
      {block.history_count, static_cast<uint32_t>(history.size()), gpu::kMaxHistoryFrames});
  if (kept == 0) return copy_of(current);
  // A count slot at or beyond the kept frames (a frame echo's delay may be any u32, whose
  // float is no longer a u32) reads as the kept frames.
  auto count = [&](float v) {
    // Compared as floats before the cast, because converting a float too large for the integer
    // type is undefined. With 5 kept frames, 0 gives 1, 3 gives 3 and 4e9 gives 5.
    const float c = std::max(v, 1.0f);
    return c < static_cast<float>(kept) ? static_cast<uint32_t>(c) : kept;
  };
  auto hist = [&](uint32_t k, size_t i) { return rgb_at(history[k], i); };
  switch (block.mode) {
    case kLongExposureMode: {
      const uint32_t n = count(a[0]);
      const float decay = a[1];
      const float exposure = a[3];
      const int blend_mode = static_cast<int>(std::max(b[0], 0.0f));
      return per_pixel(current, w, h, [&](size_t i, float, float) {
        const Rgb cur = rgb_at(current, i);
        Rgb acc = cur;
        if (blend_mode == 1 || blend_mode == 2) {
          // The weight falls by one more factor of decay per frame: at a decay of 0.5 and an
          // exposure of 1 the frames count 0.5, 0.25, 0.125 and so on. Lighten keeps the brightest
          // value per channel, while additive sums them.
          float wt = decay;
          for (uint32_t k = 0; k < n; ++k) {
            const Rgb hk = scale(scale(hist(k, i), wt), exposure);
            for (int ch = 0; ch < 3; ++ch) {
              acc[ch] = blend_mode == 1 ? std::max(acc[ch], hk[ch]) : acc[ch] + hk[ch];
            }
            wt *= decay;
          }
        } else {
          Rgb sum = cur;
          float total = 1.0f;
          // The exposure enters once, in the first weight, and carries on through the decay. With
          // decay 0.5, exposure 1 and two frames the weights are 1, 0.5 and 0.25, and the sum is
          // divided by 1.75, so a still picture keeps its brightness.
          float wt = decay * exposure;
          for (uint32_t k = 0; k < n; ++k) {
            const Rgb hk = hist(k, i);
            for (int ch = 0; ch < 3; ++ch) sum[ch] += hk[ch] * wt;
            total += wt;
            wt *= decay;
          }
          const float t = std::max(total, 0.0001f);
          acc = {sum[0] / t, sum[1] / t, sum[2] / t};
        }
        return mix_to(cur, clamp255(acc), a[2]);
      });
    }
    case kFrameEchoMode: {
      // A delay of 1 is index 0. A delay longer than the history reads the last kept frame: 5 with
      // 3 kept frames gives index 2.
      const uint32_t k = count(a[0]) - 1;
      const int echo_mode = static_cast<int>(std::max(a[3], 0.0f));
      return per_pixel(current, w, h, [&](size_t i, float, float) {
        const Rgb cur = rgb_at(current, i);
        const Rgb hk = hist(k, i);
        Rgb e = scale(hk, a[2]);
        for (int ch = 0; ch < 3; ++ch) {
          if (echo_mode == 1) e[ch] = std::max(cur[ch], e[ch]);
          // The difference is taken from the undecayed history frame and then scaled, so a still
          // pixel gives 0 at any decay; using the decayed `e` would leave a remainder.
          if (echo_mode == 2) e[ch] = std::fabs(cur[ch] - hk[ch]) * a[2];
        }
        return mix_to(cur, clamp255(e), a[1]);
      });
    }
    case kTimeShearMode: {
      const uint32_t n = count(a[1]);
      const bool vertical = a[0] > 0.5f;
      const float denom = static_cast<float>(std::max(vertical ? w : h, 2u) - 1);
      const float amount = std::max(a[2], 0.0001f);
      return per_pixel(current, w, h, [&](size_t i, float x, float y) {
        const float u = (vertical ? x : y) / denom;
        const float s = wrap01(u * amount + b[0]);
        // Cuts the turn into `n` equal slots: with 4 frames, 0.6 gives 2.4 and so slot 2. The
        // limit is needed because `wrap01` can round up to exactly 1, which would select slot `n`,
        // past the last frame.
        const uint32_t slot =
            std::min(static_cast<uint32_t>(std::floor(s * static_cast<float>(n))), n - 1);
        return mix_to(rgb_at(current, i), hist(slot, i), a[3]);
      });
    }
    case kPhosphorPersistenceMode: {
      const uint32_t n = count(a[0]);
      const float threshold = a[1];
      return per_pixel(current, w, h, [&](size_t i, float, float) {
        const Rgb cur = rgb_at(current, i);
        Rgb retained{0.0f, 0.0f, 0.0f};
        float wt = a[3];
        for (uint32_t k = 0; k < n; ++k) {
          // Decay applies before the first use, so even the frame at index 0 is weakened: an
          // intensity of 1 and a decay of 0.5 give 0.5, then 0.25.
          wt *= a[2];
          const Rgb hk = hist(k, i);
          const float luma = (0.2126f * hk[0] + 0.7152f * hk[1] + 0.0722f * hk[2]) / 255.0f;
          // The history pixel's own brightness decides whether it glows, fading in over the 0.25
          // above the threshold; the current pixel plays no part.
          const float glow = smoothstep(threshold, std::min(1.0f, threshold + 0.25f), luma);
          // The frames combine by maximum and not by sum, so a bright spot that stays in place
          // does not build up with the number of frames.
          for (int ch = 0; ch < 3; ++ch) retained[ch] = std::max(retained[ch], hk[ch] * wt * glow);
        }
        const Rgb r = clamp255(retained);
        // The target is never darker than the current pixel, so the blend can only add light.
        return mix_to(cur, Rgb{std::max(cur[0], r[0]), std::max(cur[1], r[1]), std::max(cur[2], r[2])},
                      b[0]);
      });
    }
    default:
      return copy_of(current);
  }
}

std::vector<std::span<const uint8_t>> select_history_frames(std::span<const CpuFrame> history,
                                                            uint32_t width, uint32_t height,
                                                            uint64_t expected) {
  std::vector<std::span<const uint8_t>> kept;
  // The list is cut to the maximum before the sizes are checked, so a frame of another size uses
  // up a place and is not replaced by a later one. The order of the remaining frames is kept.
  for (const CpuFrame& f : history.first(std::min<size_t>(history.size(), gpu::kMaxHistoryFrames))) {
    if (f.width == width && f.height == height && f.pixels.size() == expected) kept.emplace_back(f.pixels);
  }
  return kept;
}

// Returns nothing, with no error text, whenever the GPU cannot deliver the frame, which tells the
// caller to use the CPU kernel.
std::optional<std::vector<uint8_t>> encode_temporal_effects_pass(const TemporalParams& block,
                                                                 std::span<const uint8_t> current,
                                                                 std::span<const uint8_t> previous) {
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  auto pipelines = gpu::shared_temporal_pipelines();
  if (!pipelines) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  if (!gpu::check_frame_binding(ctx, "Temporal effects", block.width, block.height)) return std::nullopt;
  const gpu::LayerBuffer cur = gpu::upload_layer_buffer(ctx, current);
  const gpu::LayerBuffer prev = gpu::upload_layer_buffer(ctx, previous);
  gpu::CommandEncoderHandle encoder = gpu::make_encoder(ctx, gpu::gpu_label("temporal_effects", "enc"));
  const gpu::LayerBuffer out =
      gpu::encode_temporal_effects(*pipelines->effects, ctx, encoder.get(), block, cur, prev);
  // The commands must be submitted before the readback, which would otherwise not see the pass's
  // output.
  gpu::submit_encoder(ctx, std::move(encoder));
  auto bytes = gpu::read_back_layer_buffer(ctx, out, gpu::frame_buffer_size(block.width, block.height),
                                          block.width, block.height);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::optional<std::vector<uint8_t>> encode_temporal_history_effects_pass(
    const TemporalHistoryParams& block, std::span<const uint8_t> current,
    std::span<const std::span<const uint8_t>> history) {
  if (block.history_count == 0) return std::nullopt;
  // The count is limited to the spans that were really passed, since it sets both the size of the
  // packed buffer and the number the program reads.
  const uint32_t count = std::min<uint32_t>(
      {block.history_count, static_cast<uint32_t>(history.size()), gpu::kMaxHistoryFrames});
  if (count == 0) return std::nullopt;
  auto context = gpu::shared_gpu_context();
  if (!context) return std::nullopt;
  auto pipelines = gpu::shared_temporal_pipelines();
  if (!pipelines) return std::nullopt;
  const gpu::GpuContext& ctx = **context;
  // Computed in 64 bits so that the comparison with the binding limit stays right for large
  // frames: ten frames of 1920x1080 take 82,944,000 bytes.
  const uint64_t frame_length = uint64_t{block.width} * block.height * 4;
  // The packed history is one binding: beyond the device's limit the CPU kernel runs.
  if (frame_length * count > ctx.limits().maxStorageBufferBindingSize) return std::nullopt;
  const PackedHistory packed = pack_temporal_history(frame_length, history.first(count));
  // The copy of the block carries the limited count, so the GPU program is told of exactly the
  // frames that were packed.
  TemporalHistoryParams b = block;
  b.history_count = count;
  const gpu::LayerBuffer cur = gpu::upload_layer_buffer(ctx, current);
  const gpu::LayerBuffer frames = gpu::upload_layer_buffer(ctx, *packed);
  gpu::CommandEncoderHandle encoder =
      gpu::make_encoder(ctx, gpu::gpu_label("temporal_history_effects", "enc"));
  const gpu::LayerBuffer out = gpu::encode_temporal_history_effects(
      *pipelines->history, ctx, encoder.get(), b, cur, frames.get());
  gpu::submit_encoder(ctx, std::move(encoder));
  auto bytes = gpu::read_back_layer_buffer(ctx, out, gpu::frame_buffer_size(b.width, b.height),
                                          b.width, b.height);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Generates the public entry points, which differ only in record, label and packer. The label
// names the effect in the size error, and the packer must be the one whose mode and slots belong
// to that record.
#define QV_PREVIOUS_FRAME_EFFECT(name, Record, label, packer)                                  \
  TemporalResult name(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, const Record& p, \
                      const CpuFrame* previous) {                                               \
    return run_previous_frame(label, pixels, w, h, p, previous, packer);                       \
  }
QV_PREVIOUS_FRAME_EFFECT(apply_temporal_difference, TemporalDifferenceParameters,
                         "Temporal Difference", temporal_difference_params)
QV_PREVIOUS_FRAME_EFFECT(apply_temporal_feedback_warp, TemporalFeedbackWarpParameters,
                         "Temporal Feedback Warp", temporal_feedback_warp_params)
QV_PREVIOUS_FRAME_EFFECT(apply_temporal_rgb_delay, TemporalRgbDelayParameters,
                         "Temporal RGB Delay", temporal_rgb_delay_params)
QV_PREVIOUS_FRAME_EFFECT(apply_temporal_pixel_smear, TemporalPixelSmearParameters,
                         "Temporal Pixel Smear", temporal_pixel_smear_params)
QV_PREVIOUS_FRAME_EFFECT(apply_temporal_freeze_holdout, TemporalFreezeHoldoutParameters,
                         "Temporal Freeze/Holdout", temporal_freeze_holdout_params)
QV_PREVIOUS_FRAME_EFFECT(apply_temporal_slit_scan, TemporalSlitScanParameters,
                         "Temporal Slit Scan", temporal_slit_scan_params)
#undef QV_PREVIOUS_FRAME_EFFECT

#define QV_HISTORY_EFFECT(name, Record, label, packer)                                         \
  TemporalResult name(std::span<const uint8_t> pixels, uint32_t w, uint32_t h, const Record& p, \
                      std::span<const CpuFrame> history) {                                      \
    return run_history(label, pixels, w, h, p, history, packer);                               \
  }
QV_HISTORY_EFFECT(apply_temporal_long_exposure, TemporalLongExposureParameters,
                  "Temporal Long Exposure", temporal_long_exposure_params)
QV_HISTORY_EFFECT(apply_temporal_frame_echo, TemporalFrameEchoParameters, "Temporal Frame Echo",
                  temporal_frame_echo_params)
QV_HISTORY_EFFECT(apply_temporal_time_shear, TemporalTimeShearParameters, "Temporal Time Shear",
                  temporal_time_shear_params)
QV_HISTORY_EFFECT(apply_temporal_phosphor_persistence, TemporalPhosphorPersistenceParameters,
                  "Temporal Phosphor Persistence", temporal_phosphor_persistence_params)
#undef QV_HISTORY_EFFECT

}  // namespace quorvane::effects
