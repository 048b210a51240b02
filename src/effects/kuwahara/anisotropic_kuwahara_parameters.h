// Parameters of the anisotropic Kuwahara effect ("anisotropic_kuwahara"), a painterly
// filter: a Kuwahara filter steered by a smoothed structure tensor, then an oil-paint
// shading stage (strokes, bristles, impasto relief, specular and ambient light; off while
// `oilStrength` is 0).
//
// The reader stores every value as read; `iterations` is read leniently (any number,
// rounded half away from zero and clamped to u32). The unit fields take exactly "%" or
// "percent" as percent of the shorter image side and any other text as pixels.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct AnisotropicKuwaharaParameters {
  float kernelRadius = 0.6f;
  std::string kernelRadiusUnit = qj::default_unit_percent();
  float sharpness = 8.0f;
  float tensorBlurSigma = 0.2f;
  std::string tensorBlurSigmaUnit = qj::default_unit_percent();
  float eccentricity = 1.0f;
  float oilStrength = 0.0f;
  float strokeScale = 6.0f;
  float bristleContrast = 0.6f;
  float impastoDepth = 0.3f;
  float specularIntensity = 0.22f;
  float ambientLight = 0.9f;
  uint32_t iterations = 1;
};

inline const auto& describe(qj::tag<AnisotropicKuwaharaParameters>) {
  using R = AnisotropicKuwaharaParameters;
  static const auto desc = qj::record<R>("AnisotropicKuwaharaParameters")
                               .field("kernelRadius", &R::kernelRadius)
                               .field("kernelRadiusUnit", &R::kernelRadiusUnit)
                               .field("sharpness", &R::sharpness)
                               .field("tensorBlurSigma", &R::tensorBlurSigma)
                               .field("tensorBlurSigmaUnit", &R::tensorBlurSigmaUnit)
                               .field("eccentricity", &R::eccentricity)
                               .field("oilStrength", &R::oilStrength)
                               .field("strokeScale", &R::strokeScale)
                               .field("bristleContrast", &R::bristleContrast)
                               .field("impastoDepth", &R::impastoDepth)
                               .field("specularIntensity", &R::specularIntensity)
                               .field("ambientLight", &R::ambientLight)
                               .field("iterations", &R::iterations)
                               .with(qj::read_lenient_u32);
  return desc;
}

// The record from a JSON object (by key) or array (by position), or the reader's error.
std::expected<AnisotropicKuwaharaParameters, std::string> parse_anisotropic_kuwahara_parameters(
    const qj::Value& v);

}  // namespace quorvane::effects
