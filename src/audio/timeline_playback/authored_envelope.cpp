/*
 * Checks the envelope of an authored clip and turns it into the name of its cached render.
 * `authored_audio_key` validates first, then hashes the source key together with the envelope's
 * JSON, so equal inputs give the same key. Nothing here keeps state or touches a file.
 */
#include "audio/timeline_playback/authored_envelope.h"


#include <cmath>

#include "audio/digest.h"
#include "json/errors.h"

namespace quorvane::audio::timeline_playback {

namespace {

bool within(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

}  // namespace

std::expected<std::size_t, std::string> authored_audio_clip_field_for_key(std::string_view key) {
  for (std::size_t i = 0; i < kAuthoredEnvelopeKeys.size(); ++i) {
    if (kAuthoredEnvelopeKeys[i] == key) return i;
  }
  return std::unexpected(json::unknown_field(key, kAuthoredEnvelopeKeys));
}

std::expected<void, std::string> validate_authored_audio_envelope(const AuthoredAudioEnvelope& e) {
  // Equal start and end pass, so an empty stretch is valid. Fade lengths are not compared with the
  // clip: a 10 s fade-in on a 2 s clip passes.
  const bool valid =
      within(e.clipStartSec, 0.0, kMaxClipTimeSec) &&
      (!e.clipEndSec || within(*e.clipEndSec, 0.0, kMaxClipTimeSec)) &&
      within(e.fadeInSec, 0.0, kMaxFadeSec) && within(e.fadeOutSec, 0.0, kMaxFadeSec) &&
      within(e.fadeStartSec, -kMaxClipTimeSec, kMaxClipTimeSec) &&
      (!e.fadeEndSec || within(*e.fadeEndSec, -kMaxClipTimeSec, kMaxClipTimeSec)) &&
      (!e.clipEndSec || e.clipStartSec <= *e.clipEndSec) &&
      (!e.fadeEndSec || e.fadeStartSec <= *e.fadeEndSec);
  if (!valid) return std::unexpected(std::string(kInvalidAuthoredEnvelope));
  return {};
}

std::string authored_envelope_json(const AuthoredAudioEnvelope& e) {
  return json::to_text(e);
}

std::expected<std::string, std::string> authored_audio_key(const AuthoredAudioEnvelope& e,
                                                           std::string_view source_key) {
  if (auto valid = validate_authored_audio_envelope(e); !valid) {
    return std::unexpected(std::move(valid.error()));
  }
  std::string text = "authored-envelope-v1|";
  text.append(source_key);
  text.push_back('|');
  text.append(authored_envelope_json(e));
  // The temporary-name check in authored_render.cpp expects this prefix and 32 lower-case
  // hexadecimal digits, so both must change together.
  return "authored-" + md5_lower_hex(text);
}

}  // namespace quorvane::audio::timeline_playback
