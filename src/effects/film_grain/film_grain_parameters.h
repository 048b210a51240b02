// Parameters of the film grain effect ("film_grain"): grain of a strength, cell size and
// colour amount, optionally monochrome, weighted towards a tonal range (`weighting`:
// "midtone", "uniform", "shadow" or "highlight"; the effect fails on any other text with
// "Unknown weighting: ") and drawn from a seed.
//
// The reader stores every value as read; `seed` is read leniently. `grainSizeUnit` "%" or
// "percent" is percent of the shorter image side; any other text means pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct FilmGrainParameters {
  float intensity = 0.15f;
  float grainSize = 0.1f;
  std::string grainSizeUnit = qj::default_unit_percent();
  float chromaticity = 0.3f;
  uint32_t seed = 0;
  bool monochrome = false;
  std::string weighting = "midtone";
};

inline const auto& describe(qj::tag<FilmGrainParameters>) {
  using R = FilmGrainParameters;
  static const auto desc = qj::record<R>("FilmGrainParameters")
                               .field("intensity", &R::intensity)
                               .field("grainSize", &R::grainSize)
                               .field("grainSizeUnit", &R::grainSizeUnit)
                               .field("chromaticity", &R::chromaticity)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32)
                               .field("monochrome", &R::monochrome)
                               .field("weighting", &R::weighting);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<FilmGrainParameters, std::string> parse_film_grain_parameters(const qj::Value& v);

}  // namespace quorvane::effects
