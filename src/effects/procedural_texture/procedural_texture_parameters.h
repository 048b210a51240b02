// Parameters of the procedural texture effect: a generated pattern, either one of the
// built-in patterns ("interference", "moire", "radialRings", "lumaThreshold", "noiseWarp",
// "scanlines", "polarSwirl") or, for "custom" and any other `preset`, the pattern given by
// four formulas of the procedural-texture expression language, one per channel. The
// formulas stay text here: they are compiled, and fail if invalid, when the effect runs.
// `proceduralColorMode` "color" colours the texture; any other text is monochrome.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct ProceduralTextureParameters {
  std::string exprR = "0.5";
  std::string exprG = "0.5";
  std::string exprB = "0.5";
  std::string exprA = "1";
  std::string preset = "custom";
  std::string proceduralColorMode = "monochrome";
  float scale = 1.0f;
  float phase = 0.0f;
  float amount = 0.5f;
  uint32_t seed = 0;
};

inline const auto& describe(qj::tag<ProceduralTextureParameters>) {
  using R = ProceduralTextureParameters;
  static const auto desc = qj::record<R>("ProceduralTextureParameters")
                               .field("exprR", &R::exprR)
                               .field("exprG", &R::exprG)
                               .field("exprB", &R::exprB)
                               .field("exprA", &R::exprA)
                               .field("preset", &R::preset)
                               .field("proceduralColorMode", &R::proceduralColorMode)
                               .field("scale", &R::scale)
                               .field("phase", &R::phase)
                               .field("amount", &R::amount)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32);
  return desc;
}

std::expected<ProceduralTextureParameters, std::string> parse_procedural_texture_parameters(
    const qj::Value& v);

}  // namespace quorvane::effects
