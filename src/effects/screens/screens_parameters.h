// Parameters of the "screens" effect, which renders an image as a display or a video signal
// would show it: a CRT tube, an NTSC composite signal, a VHS tape, an LED or LCD panel, or
// plain scanlines, as `effectType` chooses. The 66 members fall into the tube geometry,
// convergence, scanlines, phosphor mask and its moire, chroma moire, bloom and glare,
// composite signal, tape and panel groups.
//
// Every key is optional. The reader checks no range, resolves no unit and accepts any text:
// the effect recognises its own names ("ntsc", "vhs", "led_lcd", "scanlines"; mask names;
// "vertical"; "lcd"; "square") and falls back to its defaults for any other. Ten unit
// members pair with a length; `scanlineSpacingUnit` alone defaults to "px". `seed` is read
// leniently (rounded, clamped to 0..4294967295).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

// Holds the settings as given, so members may lie outside the ranges the effect works with.
// screens_resident_params limits them while filling a separate block and leaves the record
// unchanged; the two arms alter just the lengths, for the render scale.
struct ScreensParameters {
  // The text "crt" is not compared anywhere in the effect; it means the tube because unmatched
  // names give device 0.
  std::string effectType = "crt";
  // Limited to 0..1 in the block.
  float intensity = 1.0f;
  uint32_t seed = 0;
  // Limited to 0..1, so a negative value bends nothing. Any curvature also shrinks the geometry
  // scale below 1.
  float curvature = 0.25f;
  // Limited to 0..0.5.
  float cornerRadius = 0.06f;
  // Signed, limited to -0.9..0.5. At 0 it does not call for the geometry stage.
  float overscan = 0.0f;
  // A fraction of the frame, limited to 0..1. Moving the centre away from 0.5 lengthens the way to
  // the farthest corner, so a curved tube gets a smaller geometry scale.
  float centerX = 0.5f;
  float centerY = 0.5f;
  float vignette = 0.3f;
  // Resolved against the shorter side and kept from going negative. Left at 0, it keeps the
  // convergence stage off.
  float convergence = 0.0f;
  std::string convergenceUnit = qj::default_unit_percent();
  float scanlineIntensity = 0.4f;
  // Limited to 0.05..1, so the beam never reaches zero width.
  float beamWidth = 0.5f;
  std::string maskType = "aperture";
  // Resolved against the shorter side, with a minimum of 1 pixel.
  float maskPitch = 0.5f;
  std::string maskPitchUnit = qj::default_unit_percent();
  float maskStrength = 0.5f;
  // On the tube, a depth above the threshold is enough to run the mask stage, even with
  // maskStrength at 0.
  float maskMoireDepth = 0.0f;
  float maskMoirePitch = 0.6f;
  std::string maskMoirePitchUnit = qj::default_unit_percent();
  // In degrees; the block carries radians.
  float maskMoireAngle = 90.0f;
  float chromaMoireStrength = 0.0f;
  float chromaMoireSize = 8.0f;
  std::string chromaMoireSizeUnit = qj::default_unit_percent();
  float chromaMoireAngle = 45.0f;
  float chromaMoireHighlights = 0.35f;
  // Limited to 0..2, so it can go beyond 1, unlike most amounts here.
  float chromaMoireSaturation = 0.3f;
  std::string scanlineDirection = "horizontal";
  // Used when effectType is "scanlines", with a minimum of 2 pixels. Other devices take their
  // period from the frame size.
  float scanlineSpacing = 4.0f;
  std::string scanlineSpacingUnit = qj::default_unit_px();
  // Limited to 0..2. It switches on the bloom stage for the tube, panel and scanlines devices; the
  // "ntsc" and "vhs" devices never set that bit.
  float bloom = 0.3f;
  // Resolved against the frame diagonal, then held to 0..64 pixels, so a radius that resolves to
  // 100 becomes 64.
  float bloomRadius = 0.4f;
  std::string bloomRadiusUnit = qj::default_unit_percent();
  float bloomThreshold = 0.55f;
  float bloomSoftKnee = 0.15f;
  float bloomSaturation = 1.0f;
  // A hex colour whose alpha is ignored.
  std::string bloomTint = qj::default_color_white();
  float persistence = 0.0f;
  float glare = 0.0f;
  // For "ntsc" and "vhs", this, dotCrawl or chromaCrosstalk above the threshold switches on the
  // composite stage; one of the three is enough.
  float compositeBleed = 0.6f;
  float dotCrawl = 0.4f;
  float chromaCrosstalk = 0.3f;
  // Ringing or ghosting switches on the chroma bleed stage for "ntsc" and "vhs", independently of
  // the three amounts above.
  float ringing = 0.3f;
  float ghosting = 0.2f;
  // Resolved against the frame width and kept from going negative.
  float ghostDelay = 0.4f;
  std::string ghostDelayUnit = qj::default_unit_percent();
  float signalNoise = 0.15f;
  // The tape amounts do not choose stages: "vhs" always runs the tape stage, and these values go
  // to it limited to 0..1.
  float trackingError = 0.4f;
  float wobble = 0.3f;
  float headSwitching = 0.5f;
  // Resolved against the frame height, with a minimum of 1 pixel.
  float headSwitchHeight = 4.0f;
  std::string headSwitchHeightUnit = qj::default_unit_percent();
  float tapeNoise = 0.25f;
  float dropouts = 0.2f;
  // Both phases wrap by whole turns, so 1.0 is the same as 0.0 and 1.25 the same as 0.25.
  float tapePhase = 0.0f;
  float dropoutPhase = 0.0f;
  float chromaDelay = 0.6f;
  std::string chromaDelayUnit = qj::default_unit_percent();
  float generationLoss = 0.4f;
  // "lcd" and "lcd_rgb_stripe" choose the LCD panel; other text gives the LED one.
  std::string panelType = "led";
  // The minimum after resolving depends on panelType: 3 pixels for LCD, 2 otherwise.
  float pixelPitch = 1.0f;
  std::string pixelPitchUnit = qj::default_unit_percent();
  std::string emitterShape = qj::default_round();
  // Limited to 0..0.9.
  float cellGap = 0.3f;
  float backlightBleed = 0.15f;
  float responseGhosting = 0.3f;
};

// The tag argument carries no data; it lets the JSON code choose this overload by record type.
inline const auto& describe(qj::tag<ScreensParameters>) {
  using R = ScreensParameters;
  // Built once, on the first call, and shared by reference afterwards. A member without an entry
  // here would not be read and would keep its default. The lenient reader attaches to the field
  // named just before it, so it has to stay directly after "seed".
  static const auto desc = qj::record<R>("ScreensParameters")
                               .field("effectType", &R::effectType)
                               .field("intensity", &R::intensity)
                               .field("seed", &R::seed)
                               .with(qj::read_lenient_u32)
                               .field("curvature", &R::curvature)
                               .field("cornerRadius", &R::cornerRadius)
                               .field("overscan", &R::overscan)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY)
                               .field("vignette", &R::vignette)
                               .field("convergence", &R::convergence)
                               .field("convergenceUnit", &R::convergenceUnit)
                               .field("scanlineIntensity", &R::scanlineIntensity)
                               .field("beamWidth", &R::beamWidth)
                               .field("maskType", &R::maskType)
                               .field("maskPitch", &R::maskPitch)
                               .field("maskPitchUnit", &R::maskPitchUnit)
                               .field("maskStrength", &R::maskStrength)
                               .field("maskMoireDepth", &R::maskMoireDepth)
                               .field("maskMoirePitch", &R::maskMoirePitch)
                               .field("maskMoirePitchUnit", &R::maskMoirePitchUnit)
                               .field("maskMoireAngle", &R::maskMoireAngle)
                               .field("chromaMoireStrength", &R::chromaMoireStrength)
                               .field("chromaMoireSize", &R::chromaMoireSize)
                               .field("chromaMoireSizeUnit", &R::chromaMoireSizeUnit)
                               .field("chromaMoireAngle", &R::chromaMoireAngle)
                               .field("chromaMoireHighlights", &R::chromaMoireHighlights)
                               .field("chromaMoireSaturation", &R::chromaMoireSaturation)
                               .field("scanlineDirection", &R::scanlineDirection)
                               .field("scanlineSpacing", &R::scanlineSpacing)
                               .field("scanlineSpacingUnit", &R::scanlineSpacingUnit)
                               .field("bloom", &R::bloom)
                               .field("bloomRadius", &R::bloomRadius)
                               .field("bloomRadiusUnit", &R::bloomRadiusUnit)
                               .field("bloomThreshold", &R::bloomThreshold)
                               .field("bloomSoftKnee", &R::bloomSoftKnee)
                               .field("bloomSaturation", &R::bloomSaturation)
                               .field("bloomTint", &R::bloomTint)
                               .field("persistence", &R::persistence)
                               .field("glare", &R::glare)
                               .field("compositeBleed", &R::compositeBleed)
                               .field("dotCrawl", &R::dotCrawl)
                               .field("chromaCrosstalk", &R::chromaCrosstalk)
                               .field("ringing", &R::ringing)
                               .field("ghosting", &R::ghosting)
                               .field("ghostDelay", &R::ghostDelay)
                               .field("ghostDelayUnit", &R::ghostDelayUnit)
                               .field("signalNoise", &R::signalNoise)
                               .field("trackingError", &R::trackingError)
                               .field("wobble", &R::wobble)
                               .field("headSwitching", &R::headSwitching)
                               .field("headSwitchHeight", &R::headSwitchHeight)
                               .field("headSwitchHeightUnit", &R::headSwitchHeightUnit)
                               .field("tapeNoise", &R::tapeNoise)
                               .field("dropouts", &R::dropouts)
                               .field("tapePhase", &R::tapePhase)
                               .field("dropoutPhase", &R::dropoutPhase)
                               .field("chromaDelay", &R::chromaDelay)
                               .field("chromaDelayUnit", &R::chromaDelayUnit)
                               .field("generationLoss", &R::generationLoss)
                               .field("panelType", &R::panelType)
                               .field("pixelPitch", &R::pixelPitch)
                               .field("pixelPitchUnit", &R::pixelPitchUnit)
                               .field("emitterShape", &R::emitterShape)
                               .field("cellGap", &R::cellGap)
                               .field("backlightBleed", &R::backlightBleed)
                               .field("responseGhosting", &R::responseGhosting);
  return desc;
}

// A failure comes back as text, which both arms hand to their caller through
// read_effect_parameters.
std::expected<ScreensParameters, std::string> parse_screens_parameters(const qj::Value& v);

}  // namespace quorvane::effects
