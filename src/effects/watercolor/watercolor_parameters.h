// Parameters of the watercolour filter, chosen through the "filter" umbrella (its
// `effectType` key is skipped like any key that names no member): the image becomes washes
// of pigment on paper, with bleed, darkened wet edges, paper grain, granulation, pigment
// pooling and blooms.
//
// Every key is optional; values are stored as given. `watercolorSteps` is read leniently
// (rounded, clamped to 0..4294967295). The reader exists for a value the caller keeps and
// for one it hands over, with the same results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct WatercolorParameters {
  float watercolorPower = 0.55f;
  uint32_t watercolorSteps = 7;
  float watercolorBleed = 0.8f;
  std::string watercolorBleedUnit = qj::default_unit_percent();
  float watercolorEdgeStrength = 0.35f;
  float watercolorBrightness = 0.08f;
  float watercolorPaperGrain = 0.32f;
  float watercolorGranulation = 0.38f;
  float watercolorPigmentPooling = 0.28f;
  float watercolorWetEdge = 0.42f;
  float watercolorBloom = 0.24f;
};

inline const auto& describe(qj::tag<WatercolorParameters>) {
  using R = WatercolorParameters;
  static const auto desc = qj::record<R>("WatercolorParameters")
                               .field("watercolorPower", &R::watercolorPower)
                               .field("watercolorSteps", &R::watercolorSteps)
                               .with(qj::read_lenient_u32)
                               .field("watercolorBleed", &R::watercolorBleed)
                               .field("watercolorBleedUnit", &R::watercolorBleedUnit)
                               .field("watercolorEdgeStrength", &R::watercolorEdgeStrength)
                               .field("watercolorBrightness", &R::watercolorBrightness)
                               .field("watercolorPaperGrain", &R::watercolorPaperGrain)
                               .field("watercolorGranulation", &R::watercolorGranulation)
                               .field("watercolorPigmentPooling", &R::watercolorPigmentPooling)
                               .field("watercolorWetEdge", &R::watercolorWetEdge)
                               .field("watercolorBloom", &R::watercolorBloom);
  return desc;
}

std::expected<WatercolorParameters, std::string> parse_watercolor_parameters(const qj::Value& v);
std::expected<WatercolorParameters, std::string> parse_watercolor_parameters(qj::Value&& v);

// Key table: the member index of a key ("watercolorPower" 0 ... "watercolorBloom" 10),
// matched exactly; any other key gives watercolor_parameters_no_field (skipped).
inline constexpr size_t watercolor_parameters_no_field = 11;
size_t watercolor_parameters_field_for_key(std::string_view key);

}  // namespace quorvane::effects
