/*
 * Converts seconds to authored frame numbers and back: multiply by the frame rate, floor, hold to
 * the frame step, divide. Doubles are range-checked or saturated before they become integers,
 * because an out-of-range conversion is undefined in C++. The pre-roll list starts from the
 * position calculation and wraps by the same frame count, so its ordinals stay inside the loop.
 */
#include "live/live_frame_timing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "animation/frame_count.h"

namespace quorvane::live {

namespace {

// At 100 frames per second frame 29 sits at 0.29 s, but 0.29 x 100 gives 28.999999999999996 in
// doubles; without the epsilon the floor would answer 28.
constexpr double kOrdinalEpsilon = 1e-9;
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kMaxU32 = 4294967295.0;

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// NaN and negative values give 0, values above the type's largest give the largest, others
// are truncated toward zero.
uint32_t to_u32_saturating(double x) {
  // The negated comparison also catches NaN, which would otherwise reach the cast.
  if (!(x > 0.0)) return 0;
  if (x > kMaxU32) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(x);
}
uint64_t to_u64_saturating(double x) {
  if (!(x > 0.0)) return 0;
  // The largest uint64_t has no exact double, so the bound is 2^64 itself and equality already
  // saturates.
  if (x >= kTwoTo64) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

uint32_t frame_step(const LiveTimeline& timeline) {
  // A step of 0 would make held_ordinal divide by zero.
  return std::max(timeline.frameStep, 1u);
}

uint32_t held_ordinal(const LiveTimeline& timeline, uint32_t ordinal) {
  return ordinal - ordinal % frame_step(timeline);
}

// ceil(duration x frameRate) (animation/frame_count.h) saturated to u32, at least 1.
uint32_t loop_frame_count(const LiveTimeline& timeline) {
  const uint32_t count =
      to_u32_saturating(animation::ceil_frame_count(timeline.duration * timeline.frameRate));
  // At least 1, because callers take remainders by this count and subtract 1 from it.
  return count >= 2 ? count : 1;
}

// Shortest text that reads back to the same value, without exponent; "NaN", "inf", "-inf".
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[800];  // the smallest subnormal takes 327 characters in fixed form
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

LiveTimeline live_timeline_of(const project::export_request::AnimationProject& project) {
  return {project.duration, project.frameRate, project.frameStep};
}

std::expected<LiveTimelinePosition, std::string> resolve_live_timeline_position(
    const LiveTimeline& timeline, double base_seconds, double rate, uint64_t steps) {
  // With duration 2, frame rate 10, frame step 3, base 1.5, rate 4 and 5 steps: the time is 2.75,
  // the unwrapped ordinal 27, the loop time 0.75, the authored ordinal 7 and the authored time 6 /
  // 10 = 0.6.
  const double t = base_seconds + static_cast<double>(steps) / rate;
  if (!std::isfinite(t)) return fail(kLiveTimelineOverflowed);
  const double r = std::fmod(t, timeline.duration);
  LiveTimelinePosition p;
  p.total_frame_count = loop_frame_count(timeline);
  const double u = std::floor(t * timeline.frameRate + kOrdinalEpsilon);
  if (!std::isfinite(u) || u > kTwoTo64) return fail(kLiveAuthoredOrdinalOverflowed);
  p.unwrapped_authored_ordinal = to_u64_saturating(u);
  // fmod keeps the sign of the time: -0.5 in a loop of 2 seconds stays -0.5 and is moved to 1.5.
  p.timeline_time_seconds = r < 0.0 ? r + std::fabs(timeline.duration) : r;
  const double m = std::floor(timeline.frameRate * p.timeline_time_seconds + kOrdinalEpsilon);
  if (!std::isfinite(m) || m < 0.0) return fail(kLiveAuthoredOrdinalInvalid);
  // Just before the loop's end the epsilon can lift the ordinal to the frame count: 19.9999999999
  // floors to 20 in a 20-frame loop and is clamped to 19.
  p.authored_ordinal = std::min(to_u32_saturating(m), p.total_frame_count - 1);
  p.authored_time_seconds = held_ordinal(timeline, p.authored_ordinal) / timeline.frameRate;
  p.unwrapped_timeline_time_seconds = t;
  return p;
}

std::expected<double, std::string> quantize_authored_sample_time(const LiveTimeline& timeline,
                                                                 double time_seconds) {
  if (!std::isfinite(time_seconds)) {
    return fail("Invalid animation sample time: expected a finite timestamp, got " +
                plain_decimal(time_seconds));
  }
  if (!std::isfinite(timeline.frameRate) || !(timeline.frameRate > 0.0)) {
    return fail("Invalid animation frame rate: expected a finite positive value, got " +
                plain_decimal(timeline.frameRate));
  }
  const double o = std::floor(std::max(time_seconds, 0.0) * timeline.frameRate + kOrdinalEpsilon);
  // This test must come before the cast below, which is only defined for values that fit in 32
  // bits.
  if (!std::isfinite(o) || o > kMaxU32) {
    return fail("Invalid animation sample time: frame ordinal is out of range for " +
                plain_decimal(time_seconds) + " seconds");
  }
  return held_ordinal(timeline, static_cast<uint32_t>(o)) / timeline.frameRate;
}

std::expected<std::vector<uint32_t>, std::string> live_preroll_ordinals(
    const LiveTimeline& timeline, double base_seconds) {
  auto first = resolve_live_timeline_position(timeline, base_seconds, 1.0, 0);
  if (!first) return std::unexpected(std::move(first.error()));
  const uint64_t frames = loop_frame_count(timeline);
  const uint64_t n = std::min<uint64_t>(frames, kMaxLivePrerollFrames);
  const uint64_t o = first->authored_ordinal;
  // Adding the frame count before subtracting keeps the unsigned value from going below zero. With
  // 20 frames and o = 5 the start is (5 + 20 - 16) mod 20 = 9, listing 9 to 19, then 0 to 4. With
  // 4 frames and o = 2 the list is 2, 3, 0, 1.
  const uint64_t start = frames > kMaxLivePrerollFrames ? (o + frames - n) % frames : o;
  std::vector<uint32_t> ordinals;
  ordinals.reserve(n);
  for (uint64_t i = 0; i < n; ++i) ordinals.push_back(static_cast<uint32_t>((start + i) % frames));
  return ordinals;
}

std::expected<double, std::string> live_preroll_sample_time(const LiveTimeline& timeline,
                                                            uint32_t ordinal) {
  return quantize_authored_sample_time(timeline,
                                       held_ordinal(timeline, ordinal) / timeline.frameRate);
}

std::expected<uint64_t, std::string> next_temporal_history_generation(uint64_t previous) {
  if (previous == std::numeric_limits<uint64_t>::max()) {
    return fail(kTemporalHistoryGenerationOverflowed);
  }
  return previous + 1;
}

}  // namespace quorvane::live
