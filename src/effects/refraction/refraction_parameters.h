// Parameters of the refraction kind of the distortion family (its umbrella key
// `effectType` is skipped): a pattern of parallel lines whose phase is bent by the
// luminance accumulated along scan lines, red, green and blue by slightly different
// amounts, which splits the lines into colour fringes.
//
// Every key is optional; numbers and the unit text are stored as given (the effect uses
// at least one pixel of spacing, clamps the strength, and takes exactly "%" or "percent"
// as a percentage of the smaller side). The reader takes the value over; a borrowing form
// gives the same.
#pragma once

#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct RefractionParameters {
  float lineSpacing = 11.0f;
  std::string lineSpacingUnit = "%";
  float refractionStrength = 0.42f;
  float lineDirection = 0.0f;  // degrees along which the pattern repeats
  float lineOffset = 0.0f;     // in line spacings
  float scanDirection = 0.0f;  // degrees in which each scan line is walked
};

inline const auto& describe(qj::tag<RefractionParameters>) {
  using R = RefractionParameters;
  static const auto desc = qj::record<R>("RefractionParameters")
                               .field("lineSpacing", &R::lineSpacing)
                               .field("lineSpacingUnit", &R::lineSpacingUnit)
                               .field("refractionStrength", &R::refractionStrength)
                               .field("lineDirection", &R::lineDirection)
                               .field("lineOffset", &R::lineOffset)
                               .field("scanDirection", &R::scanDirection);
  return desc;
}

std::expected<RefractionParameters, std::string> parse_refraction_parameters(qj::Value&& v);
std::expected<RefractionParameters, std::string> parse_refraction_parameters(const qj::Value& v);

}  // namespace quorvane::effects
