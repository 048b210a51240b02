// Where a live frame sits on the authored timeline. A live run renders on its own cadence
// (the run's frame rate), while the animation is authored with its own duration, frame rate
// and frame step; the run loops over the timeline without end. These functions turn a base
// time plus a number of cadence steps into the looping timeline time, the authored frame
// shown there and the unwrapped time, snap a sample time to the authored frame grid, and list
// the authored frames that the temporal pre-roll renders before a run's first frame.
//
// Pure functions without state. Failures are the fixed texts below; the frame loop ends the
// run with them as render failures. Authored frame ordinals take an epsilon of 1e-9 before
// every floor, so that a time computed as k / frame rate whose product with the frame rate
// lands a rounding error below k still gives ordinal k.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "project/export_request.h"

namespace quorvane::live {

// The three members of a run's animation project that its timing reads.
struct LiveTimeline {
  double duration = 0;     // seconds; the run loops over it
  double frameRate = 0;    // authored frames per second (not the run's cadence rate)
  uint32_t frameStep = 1;  // each sampled frame is held this many frames; 0 counts as 1
};

LiveTimeline live_timeline_of(const project::export_request::AnimationProject& project);

struct LiveTimelinePosition {
  double timeline_time_seconds = 0;            // inside the loop, in [0, duration)
  double authored_time_seconds = 0;            // the held authored frame's time
  double unwrapped_timeline_time_seconds = 0;  // before wrapping; grows during a run
  uint64_t unwrapped_authored_ordinal = 0;     // authored frame of the unwrapped time
  uint32_t authored_ordinal = 0;               // authored frame inside the loop, not held
  uint32_t total_frame_count = 1;              // authored frames of the timeline, at least 1
  bool operator==(const LiveTimelinePosition&) const = default;
};

inline constexpr std::string_view kLiveTimelineOverflowed = "Live render pump timeline overflowed";
inline constexpr std::string_view kLiveAuthoredOrdinalOverflowed =
    "Live render pump authored ordinal overflowed";
inline constexpr std::string_view kLiveAuthoredOrdinalInvalid =
    "Live render pump authored ordinal is invalid";

// Other fixed texts of the frame loop's small units, with the stop reason each ends a run
// with: the temporal history generation past 2^64 - 1 (renderFailed), the native presenter no
// longer owned just before publication (presentFailed), the editor's shared-frame ring no
// longer bound to the run (presentFailed). The frame sequence's overflow text is the frame
// report's.
inline constexpr std::string_view kTemporalHistoryGenerationOverflowed =
    "Temporal history generation overflowed";
inline constexpr std::string_view kNativeOwnershipChanged =
    "native ownership changed before publication";
inline constexpr std::string_view kSharedBufferOwnershipLost =
    "Windows SharedBuffer ownership was lost during the Live run";

// The position of base_seconds + steps / rate (steps converted to f64 first):
// - the timeline time is that time's Euclidean remainder by the duration (negative times wrap
//   in from the end);
// - the frame count is ceil(duration x frameRate) (animation/frame_count.h), saturated to
//   u32, at least 1;
// - the authored ordinal is floor(frameRate x timeline time + 1e-9), at most the last frame;
//   the authored time is that ordinal held to the frame step, divided by frameRate;
// - the unwrapped ordinal is floor(time x frameRate + 1e-9), saturated to u64 (a negative
//   time gives 0).
// A time that is not finite (rate 0 with steps 0 too) fails with `kLiveTimelineOverflowed`,
// an unwrapped ordinal that is not finite or above 2^64 with `kLiveAuthoredOrdinalOverflowed`,
// a loop ordinal that is negative or not finite with `kLiveAuthoredOrdinalInvalid`.
std::expected<LiveTimelinePosition, std::string> resolve_live_timeline_position(
    const LiveTimeline& timeline, double base_seconds, double rate, uint64_t steps);

// The sample time of the authored frame that holds at `time_seconds`:
// (o - o mod frame step) / frameRate with o = floor(max(time, 0) x frameRate + 1e-9). Neither
// clamped to the frame count nor wrapped. Fails for a time that is not finite ("Invalid
// animation sample time: expected a finite timestamp, got {}"), a frame rate that is not
// finite and positive ("Invalid animation frame rate: expected a finite positive value, got
// {}") and an ordinal past 4294967295 ("Invalid animation sample time: frame ordinal is out of
// range for {} seconds"), the numbers in plain decimal form.
std::expected<double, std::string> quantize_authored_sample_time(const LiveTimeline& timeline,
                                                                 double time_seconds);

// The authored ordinals the temporal pre-roll renders, in order, for a run whose first frame
// is at `base_seconds` on the timeline: the up to 16 frames that end just before the first
// frame's ordinal o, wrapping around the loop; a timeline of at most 16 frames is listed whole,
// beginning at o. Fails as `resolve_live_timeline_position` does.
std::expected<std::vector<uint32_t>, std::string> live_preroll_ordinals(
    const LiveTimeline& timeline, double base_seconds);

// The most frames the temporal pre-roll renders.
inline constexpr uint32_t kMaxLivePrerollFrames = 16;

// The sample time of a pre-roll ordinal: (p - p mod frame step) / frameRate, quantised with
// `quantize_authored_sample_time`.
std::expected<double, std::string> live_preroll_sample_time(const LiveTimeline& timeline,
                                                            uint32_t ordinal);

// The next temporal history generation (previous + 1); past 2^64 - 1 fails with
// `kTemporalHistoryGenerationOverflowed`.
std::expected<uint64_t, std::string> next_temporal_history_generation(uint64_t previous);

}  // namespace quorvane::live
