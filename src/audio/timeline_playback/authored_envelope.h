#pragma once
// The envelope of an authored audio clip: which stretch of its source plays and how it
// fades in and out, all in seconds of the source; and the cache key of the rendered clip.
//
// JSON: an object with exactly the six keys below (also the two that may be null; any other
// key fails), or an array of the six values in the same order.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::audio::timeline_playback {

inline constexpr std::string_view kInvalidAuthoredEnvelope = "Invalid authored audio envelope";
inline constexpr double kMaxClipTimeSec = 43200.0;  // 12 hours
inline constexpr double kMaxFadeSec = 14400.0;      // 4 hours

struct AuthoredAudioEnvelope {
  double clipStartSec = 0.0;
  std::optional<double> clipEndSec;  // none: the end of the source
  double fadeStartSec = 0.0;
  std::optional<double> fadeEndSec;  // none: the earlier of the clip's and the source's end
  double fadeInSec = 0.0;
  double fadeOutSec = 0.0;
};

inline constexpr std::array<std::string_view, 6> kAuthoredEnvelopeKeys = {
    "clipStartSec", "clipEndSec", "fadeStartSec", "fadeEndSec", "fadeInSec", "fadeOutSec"};

// The member position of a key (0 to 5), or the reader's unknown-field error naming the six.
std::expected<std::size_t, std::string> authored_audio_clip_field_for_key(std::string_view key);

inline const auto& describe(json::tag<AuthoredAudioEnvelope>) {
  using E = AuthoredAudioEnvelope;
  static const auto desc = json::record<E>("AuthoredAudioEnvelope")
                               .field("clipStartSec", &E::clipStartSec).required()
                               .field("clipEndSec", &E::clipEndSec).required()
                               .field("fadeStartSec", &E::fadeStartSec).required()
                               .field("fadeEndSec", &E::fadeEndSec).required()
                               .field("fadeInSec", &E::fadeInSec).required()
                               .field("fadeOutSec", &E::fadeOutSec).required()
                               .deny_unknown_fields();
  return desc;
}

// "Invalid authored audio envelope" for a value out of its range or an inverted range.
std::expected<void, std::string> validate_authored_audio_envelope(const AuthoredAudioEnvelope& e);

// {"clipStartSec":0.0,"clipEndSec":null,...}: the six members in order, shortest numbers.
std::string authored_envelope_json(const AuthoredAudioEnvelope& e);

// "authored-" and the MD5 of "authored-envelope-v1|" + source key + "|" + the compact JSON,
// in 32 lower-case hexadecimal digits; the validation's error for an invalid envelope.
std::expected<std::string, std::string> authored_audio_key(const AuthoredAudioEnvelope& e,
                                                           std::string_view source_key);

}  // namespace quorvane::audio::timeline_playback
