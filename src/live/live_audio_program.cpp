/*
 * Reads live audio programs from JSON and checks them against a run's animation tracks. The two
 * `describe` functions give the record reader its field tables, which the parse functions use;
 * parsing settles shape and types only. `validate_native_live_audio_program` then goes through the
 * bindings in order and stops at the first failure. Its order matters: finiteness is checked
 * before ranges are compared, and the curve keyframe count is carried from one binding to the
 * next.
 */
#include "live/live_audio_program.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <unordered_set>
#include <variant>

namespace quorvane::live {

const qj::RecordDesc<NativeLiveAudioBinding>& describe(qj::tag<NativeLiveAudioBinding>) {
  using B = NativeLiveAudioBinding;
  // Built once, on the first call, and shared afterwards. A binding may also arrive as an array,
  // so the order of these calls must stay that of the struct's members, or elements would land in
  // the wrong ones.
  static const auto desc = qj::record<B>("NativeLiveAudioBinding")
                               .field("instanceId", &B::instanceId)
                               .required()
                               .field("trackId", &B::trackId)
                               .required()
                               .field("targetId", &B::targetId)
                               .required()
                               .field("parameterPath", &B::parameterPath)
                               .required()
                               .field("startTimeSeconds", &B::startTimeSeconds)
                               .required()
                               .field("endTimeSeconds", &B::endTimeSeconds)
                               .required()
                               .field("baselineValue", &B::baselineValue)
                               .required()
                               .field("range", &B::range)
                               .required()
                               .field("overflow", &B::overflow)
                               .required()
                               .field("source", &B::source)
                               .required()
                               .field("mode", &B::mode)
                               .required()
                               .field("amplitudePct", &B::amplitudePct)
                               .required()
                               .field("motion", &B::motion)
                               .required()
                               .field("linked", &B::linked)
                               .optional()
                               .deny_unknown_fields();
  return desc;
}

const qj::RecordDesc<NativeLiveAudioProgram>& describe(qj::tag<NativeLiveAudioProgram>) {
  static const auto desc = qj::record<NativeLiveAudioProgram>("NativeLiveAudioProgram")
                               .field("bindings", &NativeLiveAudioProgram::bindings)
                               .required()
                               .deny_unknown_fields();
  return desc;
}

std::expected<std::optional<NativeLiveAudioProgram>, std::string> parse_native_live_audio_program(
    const qj::Value& value) {
  // Null is caught before the record reader sees it, which keeps "no program" (an empty optional)
  // apart from a program whose binding list is empty.
  if (value.is_null()) return std::optional<NativeLiveAudioProgram>{};
  auto program = qj::from_value<NativeLiveAudioProgram>(value);
  if (!program) return std::unexpected(std::move(program.error()));
  return std::optional<NativeLiveAudioProgram>(std::move(*program));
}

std::expected<std::vector<NativeLiveAudioBinding>, std::string> parse_native_live_audio_bindings(
    const qj::Value& value) {
  // Limits are not applied here: a list of 600 well-formed bindings is read without error and
  // refused only by the validation.
  return qj::from_value<std::vector<NativeLiveAudioBinding>>(value);
}

namespace {

// True for a code point of a C0 or C1 control character or DEL.
bool is_control(uint32_t cp) {
  // The edges: 31 is a control character and 32 is not; 126 is not, 127 to 159 are, and 160 is
  // not.
  return cp < 32 || (cp >= 127 && cp <= 159);
}

// True when `text` is 1 to `max_bytes` bytes of well-formed UTF-8 without control characters.
// Malformed UTF-8 is no identity either: its characters cannot be told.
bool is_identity_text(std::string_view text, std::size_t max_bytes) {
  // The limit counts bytes, not characters, so a two-byte letter uses up two of them.
  if (text.empty() || text.size() > max_bytes) return false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    std::size_t extra = 0;
    if (lead < 0x80) {
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      cp = lead & 0x1Fu;
      extra = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      cp = lead & 0x0Fu;
      extra = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      cp = lead & 0x07u;
      extra = 3;
    } else {
      // Refuses stray continuation bytes (0x80 to 0xBF), the leads 0xC0 and 0xC1, which could only
      // begin overlong two-byte forms, and 0xF5 upwards. That is why the overlong test below needs
      // no case for `extra == 1`.
      return false;
    }
    // Checked before any continuation byte is read, so `text[i + k]` stays inside the text. `i` is
    // below the size here, so the subtraction cannot wrap.
    if (text.size() - i - 1 < extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0u) != 0x80u) return false;
      // Each continuation byte adds six bits. For E2 82 AC the lead gives 2, then 2 * 64 + 2 =
      // 130, then 130 * 64 + 44 = 8364, which is U+20AC.
      cp = (cp << 6) | (cont & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    // Tested on the decoded code point, because the C1 controls take two bytes: C2 85 decodes to
    // 133 and is refused, though neither byte is below 32.
    if (is_control(cp)) return false;
    i += extra + 1;
  }
  return true;
}

bool all_finite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

bool finite_when_present(std::initializer_list<const std::optional<double>*> values) {
  for (const auto* v : values) {
    // An absent value passes; only a value that is present must be finite.
    if (v->has_value() && !std::isfinite(**v)) return false;
  }
  return true;
}

bool within_beat_ratio(const std::optional<double>& v) {
  // Both ends are allowed. NaN fails the comparisons and is refused.
  return !v || (*v >= 1.0 && *v <= 16.0);
}

bool names_its_track(const NativeLiveAudioBinding& b,
                     std::span<const project::export_request::AnimationTrack> tracks) {
  // All three texts must match on the same track. A track with the right id but another effect or
  // path does not end the search.
  for (const auto& t : tracks) {
    if (t.id == b.trackId && t.effectId == b.targetId && t.parameterPath == b.parameterPath) {
      return true;
    }
  }
  return false;
}

bool has_valid_numbers(const NativeLiveAudioBinding& b) {
  const auto& env = b.source.envelope;
  const auto& m = b.motion;
  const auto& s = b.source;
  // The start and end comparison comes last, on numbers already known to be finite. A binding
  // whose start equals its end is accepted.
  return all_finite({b.startTimeSeconds, b.endTimeSeconds, b.baselineValue, b.amplitudePct,
                     env.attackSec, env.decaySec, env.gain, env.floor, m.baseRatePctPerSec,
                     m.audioRatePctPerSec, m.hitDeltaPct, m.hitAccelSec, m.hitDecelSec}) &&
         finite_when_present({&b.range.min, &b.range.max, &s.band, &s.bandLowHz, &s.bandHighHz,
                              &s.beatInterval, &s.beatSubdivision, &s.manualBpm,
                              &s.manualPhaseSecs}) &&
         b.startTimeSeconds >= 0.0 && b.startTimeSeconds <= b.endTimeSeconds;
}

bool has_valid_range_and_band(const NativeLiveAudioBinding& b) {
  // A range with one open end is not compared, and equal ends pass. A NaN bound would slip through
  // this comparison, so `has_valid_numbers` must have run first.
  if (b.range.min && b.range.max && *b.range.min > *b.range.max) return false;
  if (const auto& band = b.source.band) {
    // Band 3.0 passes; 2.5, -1 and 8 are refused.
    if (*band != std::floor(*band) || *band < 0.0 || *band > 7.0) return false;
  }
  return true;
}

bool is_valid_curve(const renderer::LinkedProgramCurve& curve) {
  // Starting from 0 and refusing only smaller times lets keyframes share a time: with a duration
  // of 2, the times 0, 1, 1, 2 pass and 0, 1, 0.5 fail. A curve without keyframes passes.
  double previous = 0.0;
  for (const auto& k : curve.keyframes) {
    // A duration that is no number is the budget's to refuse, not the keyframes'.
    if (!std::isfinite(k.time) || k.time < 0.0 || k.time > curve.durationSeconds ||
        k.time < previous || !std::isfinite(k.value)) {
      return false;
    }
    previous = k.time;
  }
  return true;
}

bool is_valid_duration(double seconds) {
  return std::isfinite(seconds) && seconds >= kMinNativeLiveAudioLinkedDurationSeconds;
}

// The linked program's checks; `keyframe_total` carries the curve keyframes of the whole
// program so far.
std::expected<void, std::string> check_linked(const renderer::LinkedBinding& linked,
                                              std::size_t& keyframe_total) {
  if (!std::isfinite(linked.timeWarpAmount)) {
    return std::unexpected(std::string(kNativeLiveAudioTimeWarpNotFinite));
  }
  const auto& program = linked.program.value;
  // Stays false unless one of the branches below accepts the program, so a kind that none of them
  // handles is refused.
  bool within_budget = false;
  if (const auto* curve = std::get_if<renderer::LinkedProgramCurve>(&program)) {
    keyframe_total += curve->keyframes.size();
    if (!is_valid_curve(*curve)) return std::unexpected(std::string(kNativeLiveAudioCurveInvalid));
    within_budget = is_valid_duration(curve->durationSeconds);
  } else if (const auto* drift = std::get_if<renderer::LinkedProgramDrift>(&program)) {
    within_budget = is_valid_duration(drift->durationSeconds) && std::isfinite(drift->delta);
  } else if (const auto* cycle = std::get_if<renderer::LinkedProgramCycle>(&program)) {
    within_budget = is_valid_duration(cycle->durationSeconds) && std::isfinite(cycle->delta);
  }
  // The total spans bindings: after a curve of 200000 keyframes, a second one of 62144 just fits,
  // and one more keyframe is refused.
  if (!within_budget || keyframe_total > kMaxNativeLiveAudioCurveKeyframes) {
    return std::unexpected(std::string(kNativeLiveAudioLinkedBudget));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> validate_native_live_audio_program(
    std::span<const NativeLiveAudioBinding> bindings,
    std::span<const project::export_request::AnimationTrack> tracks) {
  auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (bindings.size() > kMaxNativeLiveAudioBindings) return fail(kNativeLiveAudioTooManyBindings);
  // The views point into the bindings' own `instanceId` texts, so the bindings must not change
  // while this function runs.
  std::unordered_set<std::string_view> seen;
  seen.reserve(bindings.size());
  std::size_t keyframe_total = 0;
  for (const auto& b : bindings) {
    // The insert stands last in the chain, so only a binding whose four texts are all well formed
    // enters its id in the set.
    if (!is_identity_text(b.instanceId, kMaxNativeLiveAudioIdentityBytes) ||
        !is_identity_text(b.trackId, kMaxNativeLiveAudioIdentityBytes) ||
        !is_identity_text(b.targetId, kMaxNativeLiveAudioIdentityBytes) ||
        !is_identity_text(b.parameterPath, kMaxNativeLiveAudioParameterPathBytes) ||
        !seen.insert(b.instanceId).second) {
      return fail(kNativeLiveAudioIdentityInvalid);
    }
    if (!names_its_track(b, tracks)) return fail(kNativeLiveAudioTrackMismatch);
    if (!has_valid_numbers(b)) return fail(kNativeLiveAudioNumericInvalid);
    if (!has_valid_range_and_band(b)) return fail(kNativeLiveAudioRangeOrBandInvalid);
    if (!within_beat_ratio(b.source.beatInterval) || !within_beat_ratio(b.source.beatSubdivision)) {
      return fail(kNativeLiveAudioBeatRatioInvalid);
    }
    if (b.linked) {
      if (auto linked = check_linked(*b.linked, keyframe_total); !linked) return linked;
    }
  }
  return {};
}

}  // namespace quorvane::live
