// The recursive feedback effect on the CPU path (the GPU steps are checked against the
// kernel in tests/gpu).
#include "effects/recursive_feedback/recursive_feedback.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "effects/runtime/module_frame.h"

namespace {

using namespace quorvane::effects;

// A namespace-scope initialiser runs before main starts the tests, so the variable is already set
// when the first effect call is made. The last argument makes setenv replace a value inherited
// from the shell.
const bool gpu_off = [] { return setenv("QUORVANE_DISABLE_GPU", "1", 1) == 0; }();

// Repeatable test bytes: 53 more per byte and 11 more per pixel, wrapped at 256. Byte 4, for
// example, is 212 + 11 = 223. Alpha varies like the colours, so these pictures are not opaque.
std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> f(size_t{w} * h * 4);
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>((i * 53 + (i / 4) * 11) % 256);
  return f;
}

TEST(RecursiveFeedback, NoStepsOrFullMixReturnTheSource) {
  const auto src = picture(7, 5);
  RecursiveFeedbackParameters p;
  p.feedbackIterations = 0;
  EXPECT_EQ(apply_recursive_feedback(src, 7, 5, p).value(), src);
  p.feedbackIterations = 20;
  // A mix above 1 acts as full mix, so twenty steps still give back the source.
  p.feedbackMix = 1.5f;
  EXPECT_EQ(apply_recursive_feedback(src, 7, 5, p).value(), src);
  EXPECT_EQ(apply_recursive_feedback(std::vector<uint8_t>(12), 2, 2, p).error(),
            "Recursive Feedback: image size mismatch (expected 16 bytes for 2\u00d72 RGBA, got 12)");
  // Zero width needs 0 bytes, so empty input passes the size check and gives an empty result, not
  // an error.
  EXPECT_TRUE(apply_recursive_feedback({}, 0, 3, p).value().empty());
}

// The feedback starts from the source, and here each step samples it unmoved and undimmed. Mixing
// 0.3 of the source with 0.7 of an equal frame changes nothing; twelve steps would let a rounding
// drift build up and show.
TEST(RecursiveFeedback, TheIdentityTransformReproducesTheSource) {
  const auto src = picture(9, 6);
  RecursiveFeedbackParameters p;
  p.feedbackZoom = 1;
  p.feedbackRotate = 0;
  p.feedbackDecay = 1;
  p.feedbackMix = 0.3f;
  p.feedbackIterations = 12;
  EXPECT_EQ(apply_recursive_feedback(src, 9, 6, p).value(), src);
}

TEST(RecursiveFeedback, DecayZeroLeavesOnlyTheMixedSourceAndFedAlpha) {
  const std::vector<uint8_t> src{200, 100, 40, 255, 200, 100, 40, 255};
  RecursiveFeedbackParameters p;
  p.feedbackDecay = 0;
  p.feedbackMix = 0.25f;
  p.feedbackIterations = 3;
  // Decay 0 blacks out the fed colour, leaving a quarter of the source: 200, 100, 40 become 50,
  // 25, 10. Alpha is not decayed and stays 255.
  EXPECT_EQ(apply_recursive_feedback(src, 2, 1, p).value(),
            (std::vector<uint8_t>{50, 25, 10, 255, 50, 25, 10, 255}));
}

TEST(RecursiveFeedback, ExtremeZoomOutRepeatsTheBorder) {
  // Zoom 0 counts as 0.001: every sample lands outside and clamps to the frame's edge.
  std::vector<uint8_t> src(4 * 4 * 4, 0);
  for (size_t i = 0; i < src.size(); i += 4) src[i + 3] = 255;
  src[0] = 240;  // top-left corner red
  RecursiveFeedbackParameters p;
  p.feedbackZoom = 0;
  p.feedbackRotate = 0;
  p.feedbackDecay = 1;
  p.feedbackMix = 0;
  p.feedbackIterations = 1;
  p.centerX = 1;
  p.centerY = 1;  // pivot past the bottom-right: the top-left samples go to (0, 0)
  const auto out = apply_recursive_feedback(src, 4, 4, p).value();
  // With mix 0 the source adds nothing in the step, so 240 can come just from the sampled previous
  // frame.
  EXPECT_EQ(out[0], 240);
  EXPECT_EQ(out[3], 255);
}

TEST(RecursiveFeedback, HueTurnsByWholeSectors) {
  // Pure red turned by 120 degrees is pure green; mix 0, decay 1, identity transform.
  const std::vector<uint8_t> red{255, 0, 0, 255};
  quorvane::gpu::StepParams sp = recursive_feedback_resident_params(RecursiveFeedbackParameters{}, 1, 1);
  // Overwriting the inverse matrix with the identity takes the default zoom and rotation out of
  // the step, leaving the hue turn as the one change.
  sp.inv_a = 1, sp.inv_b = 0, sp.inv_c = 0, sp.inv_d = 1;
  sp.hue = 120;
  sp.decay = 1;
  sp.mix = 0;
  std::vector<uint8_t> out(4);
  recursive_feedback_step_cpu(sp, red, red, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 0, 255}));
}

TEST(RecursiveFeedback, ACancelledRenderStopsBeforeDispatch) {
  const auto src = picture(3, 3);
  {
    runtime::RenderGenerationScope scope(7, false);
    runtime::raise_cancel_watermark(7);
    EXPECT_EQ(apply_recursive_feedback(src, 3, 3, RecursiveFeedbackParameters{}).error(),
              "RENDER_CANCELLED:recursive_feedback cancelled before dispatch");
  }
  // The watermark is raised through a free function and is not tied to the scope object, so it is
  // reset after the scope closes; otherwise the cancellation could reach later tests.
  runtime::reset_render_watermarks_for_tests();
}

}  // namespace
