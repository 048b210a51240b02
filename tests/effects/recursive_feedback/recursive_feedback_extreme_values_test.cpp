// A pivot too far out to be a float leaves no sampling position (inf - inf): the step reads
// the previous frame at (0, 0), as a step whose inverse maps every pixel there does.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "effects/recursive_feedback/recursive_feedback.h"

namespace quorvane::effects {
namespace {

TEST(RecursiveFeedbackExtremeValues, AnInfinitePivotSamplesTheFirstPixel) {
  constexpr uint32_t w = 6, h = 4;
  std::vector<uint8_t> source(size_t{w} * h * 4), prev(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<uint8_t>(i * 13 % 256);
    prev[i] = static_cast<uint8_t>(255 - i * 7 % 256);
  }
  gpu::StepParams to_origin;
  to_origin.width = w;
  to_origin.height = h;
  to_origin.inv_a = to_origin.inv_d = 0.0f;
  to_origin.mix = 0.25f;
  to_origin.decay = 0.9f;
  std::vector<uint8_t> want(source.size()), got(source.size());
  recursive_feedback_step_cpu(to_origin, source, prev, want);
  gpu::StepParams far = to_origin;
  far.inv_a = far.inv_d = 1.0f;
  far.pivot_x = far.pivot_y = std::numeric_limits<float>::infinity();
  recursive_feedback_step_cpu(far, source, prev, got);
  EXPECT_EQ(got, want);
}

TEST(RecursiveFeedbackExtremeValues, AnInfiniteHueTurnRotatesNothing) {
  RecursiveFeedbackParameters p;
  for (const float hue :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    p.feedbackHue = hue;
    EXPECT_EQ(recursive_feedback_resident_params(p, 6, 4).hue, 0.0f) << hue;
  }
}

// A rotation of 1e39 degrees (read as infinity) has no angle either: the step turns by
// nothing, as at 0 degrees, instead of mapping every pixel through NaN.
TEST(RecursiveFeedbackExtremeValues, AnInfiniteRotationTurnsNothing) {
  RecursiveFeedbackParameters p;
  p.feedbackRotate = 0.0f;
  const gpu::StepParams unturned = recursive_feedback_resident_params(p, 6, 4);
  for (const float turn :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    p.feedbackRotate = turn;
    const gpu::StepParams sp = recursive_feedback_resident_params(p, 6, 4);
    EXPECT_EQ(sp.inv_a, unturned.inv_a) << turn;
    EXPECT_EQ(sp.inv_b, unturned.inv_b) << turn;
    EXPECT_EQ(sp.inv_c, unturned.inv_c) << turn;
    EXPECT_EQ(sp.inv_d, unturned.inv_d) << turn;
  }
}

}  // namespace
}  // namespace quorvane::effects
