// The "quorvane:text-bounds" event: after every successful evaluation of a text effect, the
// front end learns how large the laid-out text is relative to the frame, together with a
// fingerprint of the parameters that shaped it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "effects/text/text_layout.h"
#include "effects/text/text_parameters.h"

namespace quorvane::effects {

inline constexpr std::string_view kTextBoundsEvent = "quorvane:text-bounds";

// Sends one event with its JSON payload text to every web view; may throw (ignored).
using TextBoundsEmitter =
    std::function<void(std::string_view event, std::string_view payload_json)>;

// Thirteen parameters joined by tabs: text, fontFamily, fontSizePx, fontSizeUnit, tracking,
// italic, weight, lineHeight, letterCase, textAlign, underline, strikethrough, baselineShift
// (numbers with four decimals, booleans as true/false, texts as they are).
std::string text_params_fingerprint(const TextParameters& params);

// The event's payload: effectId, contentWidthNorm, contentHeightNorm, baselineNorm,
// hasMeasurement, paramsFingerprint, in that order; numbers in the shortest form that reads
// back as the same f32. Frame sizes of 0 count as 1.
std::string text_bounds_payload(std::string_view effect_id, uint32_t width, uint32_t height,
                                const TextParameters& params,
                                const std::optional<TextMeasurement>& measurement);

// Builds the payload and sends it; a failure to send is dropped.
void emit_text_bounds(const TextBoundsEmitter& emitter, std::string_view effect_id, uint32_t width,
                      uint32_t height, const TextParameters& params,
                      const std::optional<TextMeasurement>& measurement);

}  // namespace quorvane::effects
