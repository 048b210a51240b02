// Parameters of the FFT equaliser: the image is taken into the frequency domain, its
// spectrum scaled band by band (a built-in gain curve or the user's own `bandGains`),
// the phases of a range of bands optionally scrambled, and the image taken back.
//
// Built-in curves: "flat", "wireframe", "bright_sharp", "vintage", "phase_mosh",
// "soft_smooth"; any other `preset` takes `bandGains`. The reader applies no limits: the
// equaliser uses 1 to 64 bands, clamps gains to 0..4 (a missing band gain counts as 1),
// the scramble and the falloff to 0..1, and orders the phase band range.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct FftEqParameters {
  std::string preset = "flat";
  uint32_t bandCount = 10;
  float gain = 1.0f;
  std::vector<float> bandGains;  // lowest band first
  float phaseScramble = 0.0f;
  uint32_t phaseLowBand = 1;
  uint32_t phaseHighBand = 10;
  uint32_t phaseSeed = 0;
  float windowFalloff = 0.05f;
  bool useLogSpacing = true;
};

inline const auto& describe(qj::tag<FftEqParameters>) {
  using R = FftEqParameters;
  static const auto desc = qj::record<R>("FftEqParameters")
                               .field("preset", &R::preset)
                               .field("bandCount", &R::bandCount)
                               .with(qj::read_lenient_u32)
                               .field("gain", &R::gain)
                               .field("bandGains", &R::bandGains)
                               .with(qj::read_numeric_list)
                               .field("phaseScramble", &R::phaseScramble)
                               .field("phaseLowBand", &R::phaseLowBand)
                               .with(qj::read_lenient_u32)
                               .field("phaseHighBand", &R::phaseHighBand)
                               .with(qj::read_lenient_u32)
                               .field("phaseSeed", &R::phaseSeed)
                               .with(qj::read_lenient_u32)
                               .field("windowFalloff", &R::windowFalloff)
                               .field("useLogSpacing", &R::useLogSpacing);
  return desc;
}

// Read by the effect dispatch (borrowing the value) and, for the residency decision, by the
// stack renderer (consuming its own copy).
std::expected<FftEqParameters, std::string> parse_fft_eq_parameters(const qj::Value& v);
std::expected<FftEqParameters, std::string> parse_fft_eq_parameters(qj::Value&& v);

}  // namespace quorvane::effects
