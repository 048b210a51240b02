// The "animation:progress" payload and the clock behind `emit_animation_progress`.
#include <gtest/gtest.h>

#include <thread>

#include "animation/ffmpeg_progress.h"

namespace {

using namespace quorvane::animation;
using Status = AnimationProgressStatus;

// Checks the progress events that a reporter receives: their messages, percentages, time estimates
// and JSON text. Sent collects what emit_animation_progress reports, in call order, so a test
// reads its results by index. The reporter carries the clock from one call to the next, so the
// calls made on one Sent depend on their order. Its callback captures this, so a Sent has to stay
// where it was built.
struct Sent {
  std::vector<AnimationProgressEvent> events;
  ProgressReporter reporter{[this](const AnimationProgressEvent& e) { events.push_back(e); }};
};

TEST(AnimationProgress, PercentageEstimateAndTemplates) {
  Sent s;
  emit_animation_progress(s.reporter, Status::temporal_preroll, 3, 120);
  emit_animation_progress(s.reporter, Status::rendering, 7, 48);
  // With no frame finished there is no pace to extrapolate from, so the estimate has to be absent,
  // not zero or infinite.
  emit_animation_progress(s.reporter, Status::rendering, 0, 48);
  emit_animation_progress(s.reporter, Status::rendering, 48, 48);
  // A total of zero must give 0 percent, not the result of a division by zero.
  emit_animation_progress(s.reporter, Status::rendering, 5, 0);
  emit_animation_progress(s.reporter, Status::encoding, 1, 2, "own text");
  ASSERT_EQ(s.events.size(), 6u);
  EXPECT_EQ(s.events[0].message, "Preparing temporal history 3 / 120");
  EXPECT_EQ(s.events[1].message, "Rendering frame 7 of 48");
  EXPECT_EQ(s.events[2].percentage, 0.0f);
  EXPECT_FALSE(s.events[2].estimatedTimeRemaining);
  EXPECT_EQ(s.events[3].percentage, 100.0f);
  EXPECT_FALSE(s.events[3].estimatedTimeRemaining);
  EXPECT_EQ(s.events[4].percentage, 0.0f);
  EXPECT_EQ(s.events[5].message, "own text");
}

TEST(AnimationProgress, ChangingStatusRestartsTheClock) {
  Sent s;
  emit_animation_progress(s.reporter, Status::temporal_preroll, 1, 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Half the frames are done, so the time left equals the time spent: 0.2 s x 5 / 5 = 0.2 s, and
  // the sleep lasts at least that long.
  emit_animation_progress(s.reporter, Status::temporal_preroll, 5, 10);
  emit_animation_progress(s.reporter, Status::rendering, 5, 10);
  ASSERT_TRUE(s.events[1].estimatedTimeRemaining);
  EXPECT_GE(*s.events[1].estimatedTimeRemaining, 0.2);
  // The export pass measures only itself: far less than the pre-roll's 0.2 s have passed.
  ASSERT_TRUE(!s.events[2].estimatedTimeRemaining || *s.events[2].estimatedTimeRemaining < 0.1);
  EXPECT_EQ(*s.reporter.clock->phase, Status::rendering);
}

TEST(AnimationProgress, PayloadJson) {
  AnimationProgressEvent e = encode_start_event(12);
  EXPECT_EQ(progress_event_json(e),
            "{\"currentFrame\":0,\"totalFrames\":12,\"percentage\":0.0,"
            "\"estimatedTimeRemaining\":null,\"status\":\"encoding\",\"message\":\"Starting "
            "encode\u2026\"}");
  e = export_completed_event(12);
  EXPECT_EQ(progress_event_json(e),
            "{\"currentFrame\":12,\"totalFrames\":12,\"percentage\":100.0,"
            "\"estimatedTimeRemaining\":null,\"status\":\"completed\",\"message\":\"Export "
            "completed!\"}");
  // The completed event is reused with new values; 1.5 and 12.5 are exact in binary, so their text
  // has no rounding digits.
  e.status = Status::temporal_preroll;
  e.estimatedTimeRemaining = 1.5;
  e.percentage = 12.5f;
  EXPECT_NE(progress_event_json(e).find("\"percentage\":12.5,\"estimatedTimeRemaining\":1.5,"
                                        "\"status\":\"temporal-preroll\""),
            std::string::npos);
}

}  // namespace
