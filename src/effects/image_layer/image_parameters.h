// Parameters of an image layer: a layer whose pixels come from an imported still image, a
// decoded video source or a live capture, placed on the canvas by a 2D transform. Read for
// the effect types "image", "ai_image" and "ai_video", and by the stack renderer (from its
// own copy of the parameters) to find the layers that draw video frames (`sourceKind`
// "video" with a `videoId`).
//
// Null against absent: the five optional texts and `trimOutFrame` take null as absent;
// every other field refuses null. The frame fields are read leniently (rounded, clamped);
// the asset size is a strict u32 (640.0 is a type error). A present `transform` must give
// all four of its members; only an absent one takes the default placement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "effects/transform/transform.h"
#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// Where an image layer's pixels come from: the still image `assetId`, the video source
// `videoId`, or the live capture `captureId`.
enum class ImageSourceKind : uint8_t { image, video, live };
// Whether a video follows the timeline (from `timelineStartSec`) or shows the fixed
// position `videoPositionSec`.
enum class VideoTimeMode : uint8_t { timeline, position };

struct ImageParameters {
  std::optional<std::string> assetId;
  std::optional<std::string> assetFilename;
  uint32_t assetWidth = 0;
  uint32_t assetHeight = 0;
  std::optional<std::string> assetMime;
  Transform transform;  // default: the layer where it is (centred, unturned, unscaled)
  bool lockAspect = false;
  ImageSourceKind sourceKind = ImageSourceKind::image;
  std::optional<std::string> videoId;
  std::optional<std::string> captureId;
  uint64_t trimInFrame = 0;
  std::optional<uint64_t> trimOutFrame;  // none: no end trim
  bool videoLoop = false;
  double timelineStartSec = 0.0;
  VideoTimeMode videoTimeMode = VideoTimeMode::timeline;
  double videoPositionSec = 0.0;
  double mediaFps = 0.0;
  uint64_t frameCount = 0;
  std::string videoPath;
  std::string videoFilename;
};

// A lenient optional frame number: null gives none; a number is rounded (halves away from
// zero) and clamped to 0..2^64-1; anything else fails with "expected numeric value or null".
std::expected<std::optional<uint64_t>, std::string> read_lenient_optional_number(
    const qj::Value& v);
std::expected<std::optional<uint64_t>, std::string> read_lenient_optional_number(qj::Value&& v);

inline const auto& describe(qj::tag<ImageSourceKind>) {
  static const auto desc = qj::enumeration<ImageSourceKind>({"image", "video", "live"});
  return desc;
}
inline const auto& describe(qj::tag<VideoTimeMode>) {
  static const auto desc = qj::enumeration<VideoTimeMode>({"timeline", "position"});
  return desc;
}

inline const auto& describe(qj::tag<ImageParameters>) {
  using R = ImageParameters;
  using LenientOptional = std::expected<std::optional<uint64_t>, std::string> (*)(const qj::Value&);
  static const auto desc = qj::record<R>("ImageParameters")
                               .field("assetId", &R::assetId)
                               .field("assetFilename", &R::assetFilename)
                               .field("assetWidth", &R::assetWidth)
                               .field("assetHeight", &R::assetHeight)
                               .field("assetMime", &R::assetMime)
                               .field("transform", &R::transform)
                               .field("lockAspect", &R::lockAspect)
                               .field("sourceKind", &R::sourceKind)
                               .field("videoId", &R::videoId)
                               .field("captureId", &R::captureId)
                               .field("trimInFrame", &R::trimInFrame)
                               .with(qj::read_lenient_int)
                               .field("trimOutFrame", &R::trimOutFrame)
                               .with(static_cast<LenientOptional>(read_lenient_optional_number))
                               .field("videoLoop", &R::videoLoop)
                               .field("timelineStartSec", &R::timelineStartSec)
                               .field("videoTimeMode", &R::videoTimeMode)
                               .field("videoPositionSec", &R::videoPositionSec)
                               .field("mediaFps", &R::mediaFps)
                               .field("frameCount", &R::frameCount)
                               .with(qj::read_lenient_int)
                               .field("videoPath", &R::videoPath)
                               .field("videoFilename", &R::videoFilename);
  return desc;
}

// The form that borrows the value (effect dispatch; texts are copied) and the one that
// consumes it (the stack renderer's paths; texts are moved).
std::expected<ImageParameters, std::string> parse_image_parameters(const qj::Value& v);
std::expected<ImageParameters, std::string> parse_image_parameters(qj::Value&& v);

std::expected<ImageSourceKind, std::string> parse_image_source_kind(const qj::Value& v);
std::expected<ImageSourceKind, std::string> parse_image_source_kind(qj::Value&& v);
std::expected<VideoTimeMode, std::string> parse_video_time_mode(const qj::Value& v);
std::expected<VideoTimeMode, std::string> parse_video_time_mode(qj::Value&& v);

// Key table: the field position (0 "assetId" .. 19 "videoFilename") a key names, matched
// exactly; none for any other key, whose member the reader skips.
inline constexpr size_t image_parameters_field_count = 20;
std::optional<size_t> image_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
