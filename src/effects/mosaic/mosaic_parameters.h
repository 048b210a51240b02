// Parameters of the mosaic effect, the member "mosaic" of the "texture" umbrella (its
// `effectType` key is skipped): flat-coloured tiles of a lattice (`tilePattern`: "square",
// "brick", "hex", "diamond", "blocks"; anything else is the square grid), each shaded as a
// bevelled relief lit from one side, with colour fringes at the edges and a dark grout
// band between tiles.
//
// The reader stores every value as read. `blockSizeUnit` "%" or "percent" is percent of
// the shorter image side; any other text means pixels.
#pragma once

#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct MosaicParameters {
  float blockSize = 6.0f;
  std::string blockSizeUnit = qj::default_unit_percent();
  float depth = 0.6f;
  float bevel = 0.5f;
  float dispersion = 0.3f;
  float lightAngle = 135.0f;  // degrees
  float grout = 0.1f;
  std::string tilePattern = "square";
};

inline const auto& describe(qj::tag<MosaicParameters>) {
  using R = MosaicParameters;
  static const auto desc = qj::record<R>("MosaicParameters")
                               .field("blockSize", &R::blockSize)
                               .field("blockSizeUnit", &R::blockSizeUnit)
                               .field("depth", &R::depth)
                               .field("bevel", &R::bevel)
                               .field("dispersion", &R::dispersion)
                               .field("lightAngle", &R::lightAngle)
                               .field("grout", &R::grout)
                               .field("tilePattern", &R::tilePattern);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<MosaicParameters, std::string> parse_mosaic_parameters(const qj::Value& v);

}  // namespace quorvane::effects
