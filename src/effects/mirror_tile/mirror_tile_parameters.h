// Parameters of the mirror tile kind of the distortion family (its umbrella key
// `effectType` is skipped): the image is reflected about a vertical axis ("horizontal"),
// a horizontal axis ("vertical") or both ("quad"); the axes lie at (0.5 + offset) of the
// width and height.
//
// Every key is optional; the mode text and the offsets are stored as given (the effect
// fails with "Unknown mirror mode: ..." for any other text). The reader takes the value
// over; a borrowing form gives the same.
#pragma once

#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct MirrorTileParameters {
  std::string mirrorMode = "horizontal";
  float offsetX = 0.0f;  // fraction of the width, from the centre
  float offsetY = 0.0f;  // fraction of the height, from the centre
};

inline const auto& describe(qj::tag<MirrorTileParameters>) {
  using R = MirrorTileParameters;
  static const auto desc = qj::record<R>("MirrorTileParameters")
                               .field("mirrorMode", &R::mirrorMode)
                               .field("offsetX", &R::offsetX)
                               .field("offsetY", &R::offsetY);
  return desc;
}

std::expected<MirrorTileParameters, std::string> parse_mirror_tile_parameters(qj::Value&& v);
std::expected<MirrorTileParameters, std::string> parse_mirror_tile_parameters(const qj::Value& v);

}  // namespace quorvane::effects
