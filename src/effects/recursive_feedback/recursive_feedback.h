// The recursive feedback effect: a still image fed back into itself up to 200 times through
// a zoom-and-rotate about a pivot, with a hue turn and a brightness decay per step and the
// source mixed back in after every step. GPU steps first, the CPU kernel otherwise; the two
// agree to within one level per channel.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "effects/recursive_feedback/recursive_feedback_parameters.h"
#include "gpu/recursive_feedback/recursive_feedback_pass.h"

namespace quorvane::effects {

inline constexpr uint32_t kMaxFeedbackIterations = 200;

// The step block of a W x H frame (zoom at least 0.001, decay and mix clamped to 0..1).
gpu::StepParams recursive_feedback_resident_params(const RecursiveFeedbackParameters& p,
                                                   uint32_t width, uint32_t height);

// One CPU step: reads `source` and `prev`, writes `next` (all W x H RGBA8).
void recursive_feedback_step_cpu(const gpu::StepParams& sp, std::span<const uint8_t> source,
                                 std::span<const uint8_t> prev, std::span<uint8_t> next);

std::expected<std::vector<uint8_t>, std::string> apply_recursive_feedback(
    std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
    const RecursiveFeedbackParameters& p);

}  // namespace quorvane::effects
