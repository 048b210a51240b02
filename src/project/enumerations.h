// Small enumerations of the project records, written as their name strings and read from a
// name string or from an object whose single key is the name and whose value is null; never
// by index. An unknown name fails listing every name in the order below.
//
// The tempo mode, audio feature, drum hit source, motion direction and hit response are the
// layer stack's (renderer/stack/audio_bindings.h) and read the same way.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"
#include "renderer/stack/audio_bindings.h"

namespace quorvane::project {

namespace qj = quorvane::json;

// How the bytes of a medium or an audio input are found.
enum class MediaReferenceType : uint8_t { embedded, filepath, relative };
enum class PreviewMode : uint8_t { still, animation, realtime };
enum class PresetOverflow : uint8_t { clamp, wrap, mirror };
enum class AudioDriverMode : uint8_t { direct, motion };

using renderer::AudioFeature;
using renderer::DrumHitSource;
using renderer::MotionDirection;
using renderer::TempoMode;
using MotionHitResponse = renderer::HitResponse;

inline const auto& describe(qj::tag<MediaReferenceType>) {
  static const auto desc =
      qj::enumeration<MediaReferenceType>({"embedded", "filepath", "relative"});
  return desc;
}
inline const auto& describe(qj::tag<PreviewMode>) {
  static const auto desc = qj::enumeration<PreviewMode>({"still", "animation", "realtime"});
  return desc;
}
inline const auto& describe(qj::tag<PresetOverflow>) {
  static const auto desc = qj::enumeration<PresetOverflow>({"clamp", "wrap", "mirror"});
  return desc;
}
inline const auto& describe(qj::tag<AudioDriverMode>) {
  static const auto desc = qj::enumeration<AudioDriverMode>({"direct", "motion"});
  return desc;
}

// The name reader of every enumeration above, over a JSON value (borrowed or taken over).
template <class E>
requires std::is_enum_v<E> std::expected<E, std::string> read_name(const qj::Value& v) {
  return qj::from_value<E>(v);
}

// A reference type read straight from JSON text (errors carry the text position).
std::expected<MediaReferenceType, std::string> deserialize_media_reference_type(
    std::string_view text);
// Appends the quoted name.
void write_media_reference_type(MediaReferenceType type, std::string& out);
qj::Value media_reference_type_to_value(MediaReferenceType type);

}  // namespace quorvane::project
