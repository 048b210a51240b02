#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "realtime_output/native_scheduling.h"
#include "realtime_output/staging.h"
#include "realtime_output/stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using testing::kGeneration;

// The pump stages and accepts its own frames on its thread while the front end stages and
// resolves editor frames: every accept takes the next native sequence exactly once, and no
// staged frame older than the last accept is left behind.
TEST(RealtimeOutputConcurrentAccept, PumpAndFrontEndAcceptWithoutLosingASequence) {
  RealtimeOutputState state;
  auto presenter = std::make_shared<testing::ImmediatePresenter>();
  testing::open_activation(state, presenter);
  constexpr int kFrames = 400;
  auto pixels = testing::rgba(2, 2);
  int pump_accepts = 0;
  std::thread pump([&] {
    for (int i = 0; i < kFrames; ++i) {
      std::string candidate = "live-render-pump:1:" + std::to_string(i);
      auto staged =
          stage_live_producer_frame_bytes(&state, kGeneration, 1, candidate, 2, 2, 0, pixels);
      ASSERT_TRUE(staged);
      auto scheduled = schedule_live_producer_frame(&state, 1, candidate);
      ASSERT_TRUE(scheduled);
      if (scheduled->has_value()) ++pump_accepts;
    }
  });
  int editor_accepts = 0;
  for (int i = 0; i < kFrames; ++i) {
    std::string candidate = "editor:" + std::to_string(i);
    auto staged = stage_realtime_output_frame_copy(&state, kGeneration, candidate,
                                                   RealtimeOutputFrameOrigin::EditorRender, 0, 2, 2,
                                                   0, pixels);
    ASSERT_TRUE(staged);
    if (resolve_realtime_output_frame(&state, candidate, true)) ++editor_accepts;
  }
  pump.join();

  EXPECT_EQ(pump_accepts, kFrames) << "nothing else staged live frames";
  auto core = state.lock_main();
  ASSERT_EQ(presenter->jobs.size(), size_t(pump_accepts + editor_accepts));
  for (size_t i = 0; i < presenter->jobs.size(); ++i) {
    EXPECT_EQ(presenter->jobs[i].sequence, i + 1);
  }
  EXPECT_EQ(core->native_presentation_sequence, presenter->jobs.size());
  EXPECT_EQ(core->telemetry.accepted_frames, presenter->jobs.size());
  for (const auto& frame : core->staged_frames) {
    EXPECT_GT(frame.sequence, core->last_accepted_staging_sequence);
  }
}

}  // namespace
}  // namespace quorvane::realtime_output
