/*
 * Builds the JSON message that gives the front end the size of the drawn text as ratios, and hands
 * it to an emitter. The fingerprint in the same message names the settings that were measured.
 * Without a measurement the ratios stay 0 and the fingerprint is empty.
 */
#include "effects/text/text_bounds.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/value.h"

namespace quorvane::effects {
namespace {

// JSON string text; bytes that are not UTF-8 become U+FFFD.
std::string json_text(std::string_view text) {
  return json::Value(std::string(text)).dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

std::string shortest_f32(float v) {
  // JSON has no NaN or infinity. For finite values to_chars writes the shortest digits that read
  // back as the same float, whatever the locale.
  if (!std::isfinite(v)) v = 0.0f;
  char buf[32];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  return std::string(buf, end);
}

// NaN is caught first because std::clamp would return it unchanged.
float clamp_ratio(float v, float hi) {
  if (std::isnan(v)) return 0.0f;
  return std::clamp(v, 0.0f, hi);
}

}  // namespace

std::string text_params_fingerprint(const TextParameters& p) {
  const auto b = [](bool v) { return v ? "true" : "false"; };
  // Four decimals are kept, so font sizes 12.00001 and 12.00002 give the same fingerprint. Field
  // order and tabs are part of the text, so changing them changes every fingerprint.
  return fmt::format("{}\t{}\t{:.4f}\t{}\t{:.4f}\t{}\t{}\t{:.4f}\t{}\t{}\t{}\t{}\t{:.4f}", p.text,
                     p.fontFamily, p.fontSizePx, p.fontSizeUnit, p.tracking, b(p.italic), p.weight,
                     p.lineHeight, p.letterCase, p.textAlign, b(p.underline), b(p.strikethrough),
                     p.baselineShift);
}

std::string text_bounds_payload(std::string_view effect_id, uint32_t width, uint32_t height,
                                const TextParameters& params,
                                const std::optional<TextMeasurement>& measurement) {
  // A side of 0 counts as 1 to keep the division defined. Text 960 wide in a 1920 frame gives 0.5.
  const float w = static_cast<float>(std::max<uint32_t>(width, 1));
  const float h = static_cast<float>(std::max<uint32_t>(height, 1));
  float wn = 0.0f, hn = 0.0f, bn = 0.0f;
  std::string fingerprint;
  if (measurement) {
    wn = clamp_ratio(measurement->content_width / w, 4.0f);
    hn = clamp_ratio(measurement->content_height / h, 4.0f);
    // The baseline is relative to the text's own height, not the frame's, and stays 0 when that
    // height is 0.
    if (measurement->content_height > 0.0f) {
      bn = clamp_ratio(measurement->baseline / measurement->content_height, 1.0f);
    }
    fingerprint = text_params_fingerprint(params);
  }
  return "{\"effectId\":" + json_text(effect_id) + ",\"contentWidthNorm\":" + shortest_f32(wn) +
         ",\"contentHeightNorm\":" + shortest_f32(hn) + ",\"baselineNorm\":" + shortest_f32(bn) +
         ",\"hasMeasurement\":" + (measurement ? "true" : "false") +
         ",\"paramsFingerprint\":" + json_text(fingerprint) + "}";
}

void emit_text_bounds(const TextBoundsEmitter& emitter, std::string_view effect_id, uint32_t width,
                      uint32_t height, const TextParameters& params,
                      const std::optional<TextMeasurement>& measurement) {
  if (!emitter) return;
  // Building the payload is inside the try as well, so a failed allocation there is also
  // swallowed.
  try {
    emitter(kTextBoundsEvent, text_bounds_payload(effect_id, width, height, params, measurement));
  } catch (...) {
    // The render goes on whether or not the front end heard.
  }
}

}  // namespace quorvane::effects
