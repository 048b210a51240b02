// Parameters of the paper rip effect, the member "paper_rip" of the "surface" umbrella (its
// `effectType` key is skipped): the image torn along a jagged line; one side remains (the
// side below when `keepSide` is exactly "below", else the side above), the other is
// replaced by a backing colour, and the torn border is drawn with paper fibres, a darkened
// band and a shaded fold.
//
// Colours are four bytes (red, green, blue, alpha) written as a JSON array of exactly four
// integers 0..255. `seed` is read leniently (any number, rounded half away from zero and
// clamped to u32); everything else is stored as read (angles in degrees). Unit fields:
// exactly "%" or "percent" is percent of the shorter image side, any other text pixels.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct PaperRipParameters {
  float position = 0.5f;  // fraction across the image
  float angle = 0.0f;     // degrees
  float jaggedness = 1.8f;
  std::string jaggednessUnit = qj::default_unit_percent();
  float frequency = 0.012f;  // per pixel along the line
  float microJitter = 0.3f;
  std::string microJitterUnit = qj::default_unit_percent();
  float fiberWidth = 0.8f;
  std::string fiberWidthUnit = qj::default_unit_percent();
  float fiberDensity = 0.85f;
  float fiberFreq = 0.35f;
  std::array<uint8_t, 4> fiberColor = {248, 245, 235, 255};
  float edgeDarkenStrength = 0.25f;
  float edgeDarkenWidth = 0.3f;
  std::string edgeDarkenWidthUnit = qj::default_unit_percent();
  float foldRelief = 0.35f;       // 0: no fold
  float foldLightAngle = 135.0f;  // degrees
  float foldSpecular = 0.18f;
  std::array<uint8_t, 4> backingColor = {0, 0, 0, 0};
  std::string keepSide = "above";
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<PaperRipParameters>) {
  using R = PaperRipParameters;
  static const auto desc = qj::record<R>("PaperRipParameters")
                               .field("position", &R::position)
                               .field("angle", &R::angle)
                               .field("jaggedness", &R::jaggedness)
                               .field("jaggednessUnit", &R::jaggednessUnit)
                               .field("frequency", &R::frequency)
                               .field("microJitter", &R::microJitter)
                               .field("microJitterUnit", &R::microJitterUnit)
                               .field("fiberWidth", &R::fiberWidth)
                               .field("fiberWidthUnit", &R::fiberWidthUnit)
                               .field("fiberDensity", &R::fiberDensity)
                               .field("fiberFreq", &R::fiberFreq)
                               .field("fiberColor", &R::fiberColor)
                               .field("edgeDarkenStrength", &R::edgeDarkenStrength)
                               .field("edgeDarkenWidth", &R::edgeDarkenWidth)
                               .field("edgeDarkenWidthUnit", &R::edgeDarkenWidthUnit)
                               .field("foldRelief", &R::foldRelief)
                               .field("foldLightAngle", &R::foldLightAngle)
                               .field("foldSpecular", &R::foldSpecular)
                               .field("backingColor", &R::backingColor)
                               .field("keepSide", &R::keepSide)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<PaperRipParameters, std::string> parse_paper_rip_parameters(const qj::Value& v);

}  // namespace quorvane::effects
