// The keys that the glass material block of the surface kinds "frosted_glass",
// "caustic_glass" and "crystal_facets" reads from the effect's parameters, with the value
// each takes when absent. `resolve_glass_material_params` reads the keys straight from the
// JSON (leniently: a key that holds no finite number takes its default) and takes its
// defaults from these records, so that the records and the block cannot disagree; the
// records themselves only say what the block reads. Lengths default to percent of the
// shorter frame side (a unit key absent, "%" or "percent"; any other text is pixels).
// The shared overrides (`materialIor`, `materialStrength`, `materialRoughness`,
// `materialSpecular`, `materialPerturbation`) apply only when given and have no default.
#pragma once

#include <cstdint>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct FrostedGlassKeys {
  float frostedRoughness = 0.62f;
  float frostedRefraction = 10.0f;
  std::string frostedRefractionUnit = qj::default_unit_percent();
  float frostedBlur = 2.2f;
  std::string frostedBlurUnit = qj::default_unit_percent();
  float frostedGrainStrength = 0.55f;
  float frostedGrainScale = 2.0f;
  std::string frostedGrainScaleUnit = qj::default_unit_percent();
  float frostedAnisotropy = 0.2f;
  float frostedSpecular = 0.08f;
  float frostedLightAngle = 135.0f;  // degrees
  float frostedAmbient = 0.62f;
  float frostedHaze = 0.05f;
  float centerX = 0.5f;  // fractions of the frame
  float centerY = 0.5f;
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<FrostedGlassKeys>) {
  using R = FrostedGlassKeys;
  static const auto desc = qj::record<R>("FrostedGlassKeys")
                               .field("frostedRoughness", &R::frostedRoughness)
                               .field("frostedRefraction", &R::frostedRefraction)
                               .field("frostedRefractionUnit", &R::frostedRefractionUnit)
                               .field("frostedBlur", &R::frostedBlur)
                               .field("frostedBlurUnit", &R::frostedBlurUnit)
                               .field("frostedGrainStrength", &R::frostedGrainStrength)
                               .field("frostedGrainScale", &R::frostedGrainScale)
                               .field("frostedGrainScaleUnit", &R::frostedGrainScaleUnit)
                               .field("frostedAnisotropy", &R::frostedAnisotropy)
                               .field("frostedSpecular", &R::frostedSpecular)
                               .field("frostedLightAngle", &R::frostedLightAngle)
                               .field("frostedAmbient", &R::frostedAmbient)
                               .field("frostedHaze", &R::frostedHaze)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("seed", &R::seed);
  return desc;
}

// `centerX` has no effect on caustic glass (its slot carries the pattern's rotation).
struct CausticGlassKeys {
  float causticRelief = 0.5f;
  float causticRefraction = 20.0f;
  std::string causticRefractionUnit = qj::default_unit_percent();
  float causticScale = 12.0f;
  std::string causticScaleUnit = qj::default_unit_percent();
  float causticFlow = 0.0f;
  float causticAngle = 0.0f;  // degrees
  float causticStrength = 0.72f;
  float causticSharpness = 0.62f;
  float causticLightAngle = 130.0f;  // degrees
  float causticFlowDepth = 0.65f;
  float causticSpecular = 0.62f;
  float causticDispersion = 0.18f;
  float causticAmbient = 0.48f;
  float centerY = 0.5f;
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<CausticGlassKeys>) {
  using R = CausticGlassKeys;
  static const auto desc = qj::record<R>("CausticGlassKeys")
                               .field("causticRelief", &R::causticRelief)
                               .field("causticRefraction", &R::causticRefraction)
                               .field("causticRefractionUnit", &R::causticRefractionUnit)
                               .field("causticScale", &R::causticScale)
                               .field("causticScaleUnit", &R::causticScaleUnit)
                               .field("causticFlow", &R::causticFlow)
                               .field("causticAngle", &R::causticAngle)
                               .field("causticStrength", &R::causticStrength)
                               .field("causticSharpness", &R::causticSharpness)
                               .field("causticLightAngle", &R::causticLightAngle)
                               .field("causticFlowDepth", &R::causticFlowDepth)
                               .field("causticSpecular", &R::causticSpecular)
                               .field("causticDispersion", &R::causticDispersion)
                               .field("causticAmbient", &R::causticAmbient)
                               .field("centerY", &R::centerY)
                               .field("seed", &R::seed);
  return desc;
}

// `centerX` and `centerY` have no effect on crystal facets.
struct CrystalFacetsKeys {
  float facetRelief = 0.42f;
  float facetRefraction = 0.9f;
  std::string facetRefractionUnit = qj::default_unit_percent();
  float dispersion = 0.24f;
  float facetSize = 6.0f;
  std::string facetSizeUnit = qj::default_unit_percent();
  float facetBevel = 0.45f;
  std::string facetBevelUnit = qj::default_unit_percent();
  float facetJitter = 0.85f;
  float facetAmbient = 0.48f;
  float edgeIntensity = 0.32f;
  float facetSpecular = 0.45f;
  float facetLightAngle = 135.0f;  // degrees
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<CrystalFacetsKeys>) {
  using R = CrystalFacetsKeys;
  static const auto desc = qj::record<R>("CrystalFacetsKeys")
                               .field("facetRelief", &R::facetRelief)
                               .field("facetRefraction", &R::facetRefraction)
                               .field("facetRefractionUnit", &R::facetRefractionUnit)
                               .field("dispersion", &R::dispersion)
                               .field("facetSize", &R::facetSize)
                               .field("facetSizeUnit", &R::facetSizeUnit)
                               .field("facetBevel", &R::facetBevel)
                               .field("facetBevelUnit", &R::facetBevelUnit)
                               .field("facetJitter", &R::facetJitter)
                               .field("facetAmbient", &R::facetAmbient)
                               .field("edgeIntensity", &R::edgeIntensity)
                               .field("facetSpecular", &R::facetSpecular)
                               .field("facetLightAngle", &R::facetLightAngle)
                               .field("seed", &R::seed);
  return desc;
}

}  // namespace quorvane::effects
