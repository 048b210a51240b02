// The native live audio program of a live run: the bindings that drive animated parameters
// of the layer stack from the live audio analysis while the run plays, as they arrive in the
// prepare request (`liveAudioProgram`) and as the run holds them, and the validation that
// prepare and the worker both run before a run may start.
//
// Reading is strict: a program is an object {"bindings": [...]} or a 1-element array, a
// binding an object with its 14 keys or a 14-element array in declaration order. Unknown keys
// are refused ("unknown field" with the expected keys), repeated keys fail with "duplicate
// field", every member but `linked` is required ("missing field"); numbers of any JSON kind
// are held as f64; texts are taken byte for byte. The sub-records (range, source with its
// envelope, motion options, linked binding) are the layer stack's audio binding parts and
// are read as strictly.
//
// Validation checks the limits and the numbers and that every binding names exactly one of
// the run's animation tracks; the first failure is answered and nothing is partly accepted.
// It does not evaluate anything.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "project/enumerations.h"
#include "project/export_request.h"
#include "renderer/stack/audio_bindings.h"

namespace quorvane::live {

namespace qj = quorvane::json;

struct NativeLiveAudioBinding {
  std::string instanceId;     // unique within the program
  std::string trackId;        // `id` of the run's animation track this binding drives
  std::string targetId;       // equal to that track's `effectId`
  std::string parameterPath;  // equal to that track's `parameterPath`
  double startTimeSeconds = 0;
  double endTimeSeconds = 0;
  double baselineValue = 0;
  renderer::ParamRange range;
  project::PresetOverflow overflow = project::PresetOverflow::clamp;
  renderer::AudioSource source;
  project::AudioDriverMode mode = project::AudioDriverMode::direct;
  double amplitudePct = 0;
  renderer::MotionOptions motion;
  std::optional<renderer::LinkedBinding> linked;  // takes precedence over `mode` when present
  bool operator==(const NativeLiveAudioBinding&) const = default;
};

struct NativeLiveAudioProgram {
  std::vector<NativeLiveAudioBinding> bindings;  // in evaluation order
  bool operator==(const NativeLiveAudioProgram&) const = default;
};

const qj::RecordDesc<NativeLiveAudioBinding>& describe(qj::tag<NativeLiveAudioBinding>);
const qj::RecordDesc<NativeLiveAudioProgram>& describe(qj::tag<NativeLiveAudioProgram>);

// Limits of a program.
inline constexpr std::size_t kMaxNativeLiveAudioBindings = 512;
inline constexpr std::size_t kMaxNativeLiveAudioIdentityBytes = 256;
inline constexpr std::size_t kMaxNativeLiveAudioParameterPathBytes = 512;
inline constexpr std::size_t kMaxNativeLiveAudioCurveKeyframes = 262144;
inline constexpr double kMinNativeLiveAudioLinkedDurationSeconds = 0.001;

// The validation failures, in the order they are checked.
inline constexpr std::string_view kNativeLiveAudioTooManyBindings =
    "Native Live audio program exceeds 512 bindings";
inline constexpr std::string_view kNativeLiveAudioIdentityInvalid =
    "Native Live audio binding identity is invalid or duplicate";
inline constexpr std::string_view kNativeLiveAudioTrackMismatch =
    "Native Live audio binding must name its exact prepared animation track";
inline constexpr std::string_view kNativeLiveAudioNumericInvalid =
    "Native Live audio binding contains invalid numeric control data";
inline constexpr std::string_view kNativeLiveAudioRangeOrBandInvalid =
    "Native Live audio range or band is invalid";
inline constexpr std::string_view kNativeLiveAudioBeatRatioInvalid =
    "Native Live audio beat ratio must be within 1 to 16";
inline constexpr std::string_view kNativeLiveAudioTimeWarpNotFinite =
    "Native Live audio time warp must be finite";
inline constexpr std::string_view kNativeLiveAudioCurveInvalid =
    "Native Live audio generated curve is invalid";
inline constexpr std::string_view kNativeLiveAudioLinkedBudget =
    "Native Live audio linked program exceeds its numeric or keyframe budget";

// Reads the value of the prepare request's `liveAudioProgram` member: null gives none (the
// run has no program); anything else must be a program record. Errors are the reader's texts.
std::expected<std::optional<NativeLiveAudioProgram>, std::string> parse_native_live_audio_program(
    const qj::Value& value);

// Reads a binding list: only an array, each element a binding record.
std::expected<std::vector<NativeLiveAudioBinding>, std::string> parse_native_live_audio_bindings(
    const qj::Value& value);

// Checks a program's bindings against the run's animation tracks, in this order, answering the
// first failure: at most 512 bindings; then per binding, in list order: the identity texts
// (1 to 256 bytes for `instanceId`, `trackId`, `targetId`, 1 to 512 for `parameterPath`, no
// code point below 32 or within 127 to 159, `instanceId` not seen before), the exact track (a
// track whose `id`, `effectId` and `parameterPath` equal the binding's `trackId`, `targetId`
// and `parameterPath` byte for byte), finite numbers with 0 <= start <= end, a range with
// min <= max and a band that is a whole number 0 to 7, beat interval and subdivision within
// 1 to 16, and the linked program (finite time warp; a curve's keyframes in time order within
// 0..duration with finite values; a duration of at least 0.001 s, a finite delta and at most
// 262144 curve keyframes over the whole program).
std::expected<void, std::string> validate_native_live_audio_program(
    std::span<const NativeLiveAudioBinding> bindings,
    std::span<const project::export_request::AnimationTrack> tracks);

}  // namespace quorvane::live
