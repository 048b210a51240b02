// Parameters of two effects of plain numbers:
// - recursive feedback, the video-feedback look of a picture that recurses into itself: a
//   fixed chain of steps, each zooming and rotating the previous result about a pivot,
//   rotating its hue, letting its brightness decay and mixing the source back in;
// - wax, a glossy, chromatic wax composite over the source image.
//
// `feedbackIterations` is read leniently (any number, rounded half away from zero and
// clamped to u32); every other field is a plain f32. The readers clamp nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "json/record.h"

namespace quorvane::effects {

namespace qj = quorvane::json;

struct RecursiveFeedbackParameters {
  float feedbackZoom = 0.98f;   // zoom of each step about the pivot
  float feedbackRotate = 2.0f;  // degrees per step
  float feedbackHue = 0.0f;     // degrees per step
  float feedbackMix = 0.5f;     // 0 pure feedback, 1 the source dominates
  float feedbackDecay = 0.92f;  // brightness kept by each step
  uint32_t feedbackIterations = 20;
  float centerX = 0.5f;  // pivot, fractions of the image size
  float centerY = 0.5f;
};

struct WaxParameters {
  float waxBrightness = 0.7f;
  float waxAberration = 0.2f;
  float waxBlur = 0.13f;
  float waxGlow = 0.65f;
};

inline const auto& describe(qj::tag<RecursiveFeedbackParameters>) {
  using R = RecursiveFeedbackParameters;
  static const auto desc = qj::record<R>("RecursiveFeedbackParameters")
                               .field("feedbackZoom", &R::feedbackZoom)
                               .field("feedbackRotate", &R::feedbackRotate)
                               .field("feedbackHue", &R::feedbackHue)
                               .field("feedbackMix", &R::feedbackMix)
                               .field("feedbackDecay", &R::feedbackDecay)
                               .field("feedbackIterations", &R::feedbackIterations)
                               .with(qj::read_lenient_u32)
                               .field("centerX", &R::centerX)
                               .field("centerY", &R::centerY);
  return desc;
}

inline const auto& describe(qj::tag<WaxParameters>) {
  using R = WaxParameters;
  static const auto desc = qj::record<R>("WaxParameters")
                               .field("waxBrightness", &R::waxBrightness)
                               .field("waxAberration", &R::waxAberration)
                               .field("waxBlur", &R::waxBlur)
                               .field("waxGlow", &R::waxGlow);
  return desc;
}

// Each record from a JSON object (by key) or array (by position); the first form borrows
// the value, the second takes it over, with the same results and error texts.
std::expected<RecursiveFeedbackParameters, std::string> parse_recursive_feedback_parameters(
    const qj::Value& v);
std::expected<RecursiveFeedbackParameters, std::string> parse_recursive_feedback_parameters(
    qj::Value&& v);
std::expected<WaxParameters, std::string> parse_wax_parameters(const qj::Value& v);
std::expected<WaxParameters, std::string> parse_wax_parameters(qj::Value&& v);

}  // namespace quorvane::effects
