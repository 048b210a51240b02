// Parameters of the toon effect ("toon", or the "filter" umbrella): colours reduced to
// `toonLevels` levels with detected edges drawn over them.
//
// Every key is optional; values are stored as given. `toonLevels` is read leniently
// (rounded, clamped to 0..4294967295).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ToonParameters {
  uint32_t toonLevels = 5;
  float toonEdgeThreshold = 0.18f;
  float toonEdgeStrength = 0.75f;
};

inline const auto& describe(qj::tag<ToonParameters>) {
  using R = ToonParameters;
  static const auto desc = qj::record<R>("ToonParameters")
                               .field("toonLevels", &R::toonLevels)
                               .with(qj::read_lenient_u32)
                               .field("toonEdgeThreshold", &R::toonEdgeThreshold)
                               .field("toonEdgeStrength", &R::toonEdgeStrength);
  return desc;
}

std::expected<ToonParameters, std::string> parse_toon_parameters(const qj::Value& v);

}  // namespace quorvane::effects
