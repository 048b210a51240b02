#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "realtime_output/diagnostics_commands.h"
#include "realtime_output/frame_take.h"
#include "realtime_output/native_scheduling.h"
#include "realtime_output/staging.h"
#include "realtime_output/stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using Origin = RealtimeOutputFrameOrigin;
using Outcome = RealtimeOutputStagingOutcome;
using testing::kDocument;
using testing::kGeneration;
using testing::kNonce;
using testing::rgba;

// A life cycle that keeps the frame events the page would hear.
class FrameEvents final : public CanvasOutputLifecycle {
public:
  bool retire_realtime_output_activation(uint64_t) override { return false; }
  void begin_canvas_output_window_close() override {}
  void emit_realtime_output_state(bool) override {}
  void emit_realtime_output_frame(uint64_t sequence) override { frames.push_back(sequence); }
  std::vector<uint64_t> frames;
};

StagingResult stage(RealtimeOutputState& state, const char* candidate) {
  auto bytes = rgba(2, 1);
  return stage_realtime_output_frame_copy(&state, kGeneration, candidate, Origin::EditorRender, 0,
                                          2, 1, 1, bytes);
}

uint64_t sequence_of(const std::vector<uint8_t>& answer) {
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value |= uint64_t{answer[9 + i]} << (8 * i);
  return value;
}

TEST(RealtimeOutputPagePresents, AnAcceptedEditorFrameWaitsForThePagesTakeAndThePageHearsIt) {
  RealtimeOutputState state;
  auto events = std::make_shared<FrameEvents>();
  state.set_lifecycle(events);
  state.page_presents.store(true);
  testing::open_activation(state, nullptr);
  ASSERT_EQ(stage(state, "a"), Outcome::Staged);
  ASSERT_EQ(stage(state, "b"), Outcome::Staged);

  EXPECT_TRUE(resolve_realtime_output_frame(&state, "b", true));
  // The older frame went with the acceptance of the newer one.
  EXPECT_FALSE(resolve_realtime_output_frame(&state, "a", true));
  ASSERT_EQ(events->frames.size(), 1u);

  const FrameIdentity identity{kGeneration, kDocument, kNonce};
  auto answer = take_realtime_output_frame(state, kCanvasOutputWindow, identity, 0, false);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 18u + 2 * 1 * 4);
  EXPECT_EQ((*answer)[17], 0);
  EXPECT_EQ(sequence_of(*answer), events->frames[0]);
  auto again = take_realtime_output_frame(state, kCanvasOutputWindow, identity, 0, false);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST(RealtimeOutputPagePresents, InvalidationDropsTheWaitingFrameForTheEditorOnly) {
  RealtimeOutputState state;
  state.set_lifecycle(std::make_shared<FrameEvents>());
  state.page_presents.store(true);
  testing::open_activation(state, nullptr);
  ASSERT_EQ(stage(state, "a"), Outcome::Staged);
  ASSERT_TRUE(resolve_realtime_output_frame(&state, "a", true));

  auto refused = invalidate_realtime_output_frames(state, kCanvasOutputWindow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), canvas_output_command_refused(kCanvasOutputWindow));
  EXPECT_EQ(invalidate_realtime_output_frames(state, "main"), true);
  const FrameIdentity identity{kGeneration, kDocument, kNonce};
  auto answer = take_realtime_output_frame(state, kCanvasOutputWindow, identity, 0, false);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->empty());
  state.lock_main()->ready = false;
  EXPECT_EQ(invalidate_realtime_output_frames(state, "main"), false);
}

TEST(RealtimeOutputPagePresents, WithoutAPresenterOrAPaintingPageNothingIsStaged) {
  RealtimeOutputState state;
  testing::open_activation(state, nullptr);
  EXPECT_EQ(stage(state, "a"), Outcome::Inactive);
}

}  // namespace
}  // namespace quorvane::realtime_output
