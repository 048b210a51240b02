// Recursive feedback stays GPU-resident: the executor runs its feedback steps on the resident
// input and answers the frame the CPU-visible dispatch draws; no step, or a mix of 1, hands the
// input back, and more than 200 iterations run 200 steps.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "effects/dispatch/effect_dispatch.h"
#include "effects/dispatch/gpu_layer_buffer.h"
#include "effects/dispatch/resident_dispatch.h"
#include "gpu/context/gpu_context.h"
#include "gpu/layer/layer_buffer.h"
#include "json/value.h"

namespace quorvane::effects {
namespace {

// Sends one synthetic picture with the same parameters through the CPU-visible dispatch and the
// resident executor, and takes the first result as the reference for the second. Each case also
// names the outcome kind it expects, which decides whether the test compares buffer identity or
// the bytes read back from the GPU. A separate test feeds a malformed record and looks at the
// error instead. Without a shared GPU context the tests skip.
constexpr uint32_t kFeedbackResW = 29;
// The sides differ, so mixing up width and height would change the layout of the picture.
constexpr uint32_t kFeedbackResH = 21;

std::vector<uint8_t> feedback_resident_photo() {
  std::vector<uint8_t> p(size_t{kFeedbackResW} * kFeedbackResH * 4);
  for (uint32_t y = 0; y < kFeedbackResH; ++y) {
    for (uint32_t x = 0; x < kFeedbackResW; ++x) {
      uint8_t* q = &p[(size_t{y} * kFeedbackResW + x) * 4];
      // Neither ramp wraps in its byte: red ends at 30 + 7 * 28 = 226 and green at 20 + 9 * 20 =
      // 200.
      q[0] = uint8_t(30 + 7 * x);
      q[1] = uint8_t(20 + 9 * y);
      // Integer division gives a checkerboard of blocks 4 wide and 3 high: (4, 0) sums to 1 and
      // gets 220, (4, 3) sums to 2 and gets 40. Its hard edges make a shift in sampling visible.
      q[2] = uint8_t((x / 4 + y / 3) % 2 ? 220 : 40);
      q[3] = 255;
    }
  }
  return p;
}

TEST(RecursiveFeedbackResident, StepsOnTheResidentInputGiveTheCpuVisibleFrame) {
  auto ctx = gpu::shared_gpu_context();
  if (!ctx) GTEST_SKIP() << "no GPU context";
  const std::vector<uint8_t> frame = feedback_resident_photo();
  // Uploaded once and shared by all cases; the unchanged cases below compare against this very
  // pointer.
  const auto input =
      std::make_shared<const gpu::LayerBuffer>(gpu::upload_layer_buffer(**ctx, frame));
  struct Case {
    const char* parameters;
    ResidentOutcomeKind kind;
  };
  const Case cases[] = {
      {R"({"effectType":"recursive_feedback","feedbackIterations":6,"feedbackZoom":1.1,"feedbackRotate":12,"feedbackMix":0.3})",
       ResidentOutcomeKind::frame},
      {R"({"effectType":"recursive_feedback","feedbackIterations":500,"feedbackZoom":0.9,"feedbackMix":0.2})",
       ResidentOutcomeKind::frame},
      {R"({"effectType":"recursive_feedback","feedbackIterations":0})",
       ResidentOutcomeKind::unchanged},
      {R"({"effectType":"recursive_feedback","feedbackIterations":8,"feedbackMix":1})",
       ResidentOutcomeKind::unchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    // Both requests keep only the address of this value, so it must live until both calls have
    // returned.
    const json::Value params = json::Value::parse(c.parameters);

    DispatchRequest cpu;
    cpu.effect_type = "data_corruption";
    cpu.pixels = frame;
    cpu.width = kFeedbackResW;
    cpu.height = kFeedbackResH;
    cpu.parameters = &params;
    auto expected = dispatch_effect(cpu);
    ASSERT_TRUE(expected.has_value()) << expected.error();

    ResidentRequest r;
    r.effect_type = "data_corruption";
    // The frame can carry CPU bytes or a GPU buffer. Here the bytes are null and the buffer is
    // set; the bad-record test does the reverse.
    r.input = ResidentFrame{kFeedbackResW, kFeedbackResH, nullptr, input};
    r.parameters = &params;
    auto out = execute_effect_resident(r);
    ASSERT_TRUE(out.has_value()) << out.error();
    // Fatal on a mismatch, because the kind selects which of the checks below make sense.
    ASSERT_EQ(out->kind, c.kind);
    if (c.kind == ResidentOutcomeKind::unchanged) {
      // Compares pointers, not contents: the same buffer object has to come back, and an equal
      // copy would fail.
      EXPECT_EQ(out->frame.buffer, input);
      EXPECT_EQ(expected->pixels, frame);
      continue;
    }
    // Guards the comparison below: if both paths merely returned the input, they would agree
    // without having drawn anything.
    EXPECT_NE(expected->pixels, frame);
    const gpu::LayerBuffer* b = layer_buffer_of(out->frame);
    ASSERT_NE(b, nullptr);
    auto bytes = gpu::read_back_layer_buffer(**ctx, *b, b->size(), kFeedbackResW, kFeedbackResH);
    ASSERT_TRUE(bytes.has_value());
    // No tolerance is given, so one differing byte in any channel fails the case.
    EXPECT_EQ(*bytes, expected->pixels);
  }
}

// The iteration count is a string, so reading the record has to fail and come back as an error
// value. Only the start of the line is compared, which leaves the reader's wording free.
TEST(RecursiveFeedbackResident, BadRecordFailsWithItsLine) {
  if (!gpu::shared_gpu_context()) GTEST_SKIP() << "no GPU context";
  const std::vector<uint8_t> frame = feedback_resident_photo();
  const json::Value params =
      json::Value::parse(R"({"effectType":"recursive_feedback","feedbackIterations":"many"})");
  ResidentRequest r;
  r.effect_type = "data_corruption";
  r.input = ResidentFrame{kFeedbackResW, kFeedbackResH,
                          std::make_shared<const std::vector<uint8_t>>(frame), nullptr};
  r.parameters = &params;
  auto out = execute_effect_resident(r);
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(out.error().starts_with("Invalid recursive feedback parameters: ")) << out.error();
}

}  // namespace
}  // namespace quorvane::effects
