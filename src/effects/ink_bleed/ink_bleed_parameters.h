// Parameters of the ink bleed look, the member "ink_bleed" of the "texture" umbrella (no
// effect type of its own; the umbrella's `effectType` key is skipped): ink that bleeds in a
// direction (degrees) over a distance, with strength, ink threshold, contrast, softness,
// wobble, an edge-only amount, paper absorbency, a number of iterations and an optional ink
// colour (used only when `useInkColor`).
//
// `inkColor` is four bytes (red, green, blue, alpha) written as a JSON array of exactly
// four integers 0..255. `iterations` is read leniently; everything else is stored as read.
// `amountUnit` "%" or "percent" is percent of the shorter image side; any other text means
// pixels.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct InkBleedParameters {
  float angle = 270.0f;  // degrees
  float amount = 1.5f;
  std::string amountUnit = qj::default_unit_percent();
  float strength = 0.8f;
  float inkThreshold = 0.35f;
  float contrast = 1.5f;
  float softness = 0.5f;
  float bleedWobble = 0.18f;
  float edgeOnly = 0.0f;  // an amount, not a switch
  float paperAbsorbency = 0.35f;
  uint32_t iterations = 16;
  bool useInkColor = false;
  std::array<uint8_t, 4> inkColor = {12, 12, 14, 255};
};

inline const auto& describe(qj::tag<InkBleedParameters>) {
  using R = InkBleedParameters;
  static const auto desc = qj::record<R>("InkBleedParameters")
                               .field("angle", &R::angle)
                               .field("amount", &R::amount)
                               .field("amountUnit", &R::amountUnit)
                               .field("strength", &R::strength)
                               .field("inkThreshold", &R::inkThreshold)
                               .field("contrast", &R::contrast)
                               .field("softness", &R::softness)
                               .field("bleedWobble", &R::bleedWobble)
                               .field("edgeOnly", &R::edgeOnly)
                               .field("paperAbsorbency", &R::paperAbsorbency)
                               .field("iterations", &R::iterations)
                               .with(qj::read_lenient_u32)
                               .field("useInkColor", &R::useInkColor)
                               .field("inkColor", &R::inkColor);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<InkBleedParameters, std::string> parse_ink_bleed_parameters(const qj::Value& v);

}  // namespace quorvane::effects
