// Parameters of the lookup-table effect: which colour table recolours the layer (a built-in
// film emulation by name, or "custom" for the user's .cube file at `customPath`) and how
// strongly the result is blended over the layer's own colours. Built-in names:
// "kodakPortra400", "fujiPro400H", "kodakTriX400", "fujiVelvia50", "cinestill800T",
// "polaroid600", "lomoColor100", "bleachBypass", "dayForNight", "vintageCyanotype". The
// reader takes any name and any strength; the effect matches the name, clamps the strength
// to 0..1 and leaves the layer unchanged at 0 or with a custom preset lacking a path.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct LutParameters {
  std::string preset = "kodakPortra400";
  std::optional<std::string> customPath;
  float strength = 1.0f;
};

inline const auto& describe(qj::tag<LutParameters>) {
  using R = LutParameters;
  static const auto desc = qj::record<R>("LutParameters")
                               .field("preset", &R::preset)
                               .field("customPath", &R::customPath)
                               .field("strength", &R::strength);
  return desc;
}

std::expected<LutParameters, std::string> parse_lut_parameters(const qj::Value& v);

}  // namespace quorvane::effects
