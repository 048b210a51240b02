// Parameters of the "resolution" effect: gives the frame a new size, a factor of the
// incoming frame ("percentage"), of the source image's own size ("original") or a fixed
// `width` x `height` ("fixed"; with `lockAspect`, absent reading as true, the height follows
// the width at the incoming aspect). With `fitToSize` the frame is resampled with `filter`;
// without it the frame is centred on the new canvas and the rest filled as `fillMode` and
// `fillColor` say. `aspectRatioPreset` and `aspectOrientation` are editor state; null or
// absent gives none.
//
// The reader stores every value as given: `width` and `height` are read leniently
// (rounded, clamped to 0..4294967295); limits and unknown texts are the renderer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ResolutionParameters {
  std::string mode = "percentage";
  float percentage = 1.0f;  // 1 = 100 %
  uint32_t width = 0;
  uint32_t height = 0;
  bool lockAspect = true;
  std::optional<std::string> aspectRatioPreset;
  std::optional<std::string> aspectOrientation;
  std::string filter = "lanczos3";
  bool fitToSize = true;
  std::string fillMode = "transparent";
  std::string fillColor = "#000000";
};

inline const auto& describe(qj::tag<ResolutionParameters>) {
  using R = ResolutionParameters;
  static const auto desc = qj::record<R>("ResolutionParameters")
                               .field("mode", &R::mode)
                               .field("percentage", &R::percentage)
                               .field("width", &R::width)
                               .with(qj::read_lenient_u32)
                               .field("height", &R::height)
                               .with(qj::read_lenient_u32)
                               .field("lockAspect", &R::lockAspect)
                               .field("aspectRatioPreset", &R::aspectRatioPreset)
                               .field("aspectOrientation", &R::aspectOrientation)
                               .field("filter", &R::filter)
                               .field("fitToSize", &R::fitToSize)
                               .field("fillMode", &R::fillMode)
                               .field("fillColor", &R::fillColor);
  return desc;
}

// For a value the caller keeps (dispatch, residency check) and one it hands over (the
// mask command's copy); same results.
std::expected<ResolutionParameters, std::string> parse_resolution_parameters(const qj::Value& v);
std::expected<ResolutionParameters, std::string> parse_resolution_parameters(qj::Value&& v);

// Key table ("mode" 0 ... "fillColor" 10), matched exactly; any other key gives
// resolution_parameters_no_field.
inline constexpr size_t resolution_parameters_no_field = 11;
size_t resolution_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
