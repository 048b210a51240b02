// Parameters of the noise effect: seeded per-pixel noise of a distribution (`noiseType`:
// "uniform", "gaussian", "salt_pepper" or "salt", "speckle"; anything else, such as the
// previews' "white", is uniform), shared by the three colour channels when `monochrome`.
// The previews reach it through the "data_corruption" umbrella (`effectType` "noise",
// skipped here).
//
// The reader stores every value as read; `seed` is read leniently into u64 (any number,
// rounded half away from zero and clamped). `noiseScaleUnit` "%" or "percent" is percent of
// the shorter image side; any other text means pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct NoiseParameters {
  std::string noiseType = "uniform";
  float amount = 0.3f;
  bool monochrome = false;
  float noiseScale = 1.0f;
  std::string noiseScaleUnit = qj::default_unit_percent();
  uint64_t seed = 0;
};

inline const auto& describe(qj::tag<NoiseParameters>) {
  using R = NoiseParameters;
  static const auto desc = qj::record<R>("NoiseParameters")
                               .field("noiseType", &R::noiseType)
                               .field("amount", &R::amount)
                               .field("monochrome", &R::monochrome)
                               .field("noiseScale", &R::noiseScale)
                               .field("noiseScaleUnit", &R::noiseScaleUnit)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_int);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<NoiseParameters, std::string> parse_noise_parameters(const qj::Value& v);

}  // namespace quorvane::effects
