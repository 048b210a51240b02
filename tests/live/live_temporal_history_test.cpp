// A live run's own temporal history, with real renders of a frame echo over a 32 x 24 canvas:
// each frame's context sees what the earlier frames committed, on the GPU (the resident walk
// on the software Vulkan driver) or in the CPU frame store, a failed commit leaves the history
// as it was, and a new run starts empty. A run's frame pipeline makes the history once, at
// its start, only for a stack with temporal effects.
#include "live/live_temporal_history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_state.h"
#include "live/live_render_input.h"
#include "live_frame_step_fixture.h"
#include "renderer/render/render_entry.h"
#include "renderer/resident/resident_walk.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::live {
namespace {

constexpr std::string_view kEchoStack =
    R"([{"kind":"effect","id":"echo","type":"temporal_frame_echo","enabled":true,"order":0,)"
    R"("parameters":{}}])";
constexpr std::string_view kSite = "effect:echo";
constexpr std::uint64_t kRingFrameBytes = 32 * 24 * 4;

class LiveTemporalHistoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(
        images_.set_blank_canvas(32, 24, image::ColorSpace::Srgb, std::nullopt).has_value());
    auto items = renderer::stack_items_from_text(kEchoStack);
    ASSERT_TRUE(items) << items.error();
    items_ = *items;
  }
  void TearDown() override { renderer::register_resident_stack_walker(std::nullopt); }

  // Renders the echo with the history's next context and commits it under `generation`.
  std::expected<LiveHistoryCommitCounts, std::string> render_and_commit(
      LiveRunTemporalHistory& history, std::uint64_t generation) {
    LiveFrameRender render;
    render.temporal = history.begin_frame(images_.generation(), 0, 0.1 * generation);
    render.sample_time = 0.1 * generation;
    auto frame = render_live_temporal_frame(items_, images_, render);
    if (!frame) return std::unexpected(frame.error());
    return history.commit(*frame, generation);
  }

  // How many earlier frames of the echo the next frame's context holds.
  std::size_t frames_seen(LiveRunTemporalHistory& history) {
    const renderer::TemporalRenderContext* context =
        history.begin_frame(images_.generation(), 0, 0.0);
    if (const auto* site = context->resident_site(kSite)) return site->committed;
    const auto* stored = context->history(kSite);
    return stored ? stored->size() : 0;
  }

  image::ImageStateManager images_;
  std::vector<renderer::StackItem> items_;
};

TEST_F(LiveTemporalHistoryTest, EachFrameSeesTheFramesCommittedBeforeIt) {
  struct Case {
    const char* name;
    bool resident;
    std::uint64_t ring_copies;  // per commit
  };
  for (const Case& c : {Case{"on the GPU", true, 1}, Case{"in the CPU store", false, 0}}) {
    SCOPED_TRACE(c.name);
    if (c.resident) {
      renderer::register_resident_stack_walker(renderer::make_resident_stack_walker());
    } else {
      renderer::register_resident_stack_walker(std::nullopt);
    }
    LiveRunTemporalHistory history(c.resident);
    EXPECT_EQ(frames_seen(history), 0u);
    for (std::uint64_t generation = 1; generation <= 3; ++generation) {
      auto counts = render_and_commit(history, generation);
      ASSERT_TRUE(counts) << counts.error();
      EXPECT_EQ(counts->ring_copies, c.ring_copies);
      EXPECT_EQ(counts->ring_copy_bytes, c.ring_copies * kRingFrameBytes);
      EXPECT_EQ(frames_seen(history), generation);
    }
    EXPECT_EQ(history.resident(), c.resident);
    EXPECT_EQ(history.committed(), 3u);

    // Another run's history starts empty.
    LiveRunTemporalHistory next(c.resident);
    EXPECT_EQ(frames_seen(next), 0u);
  }
}

TEST_F(LiveTemporalHistoryTest, AFailedCommitLeavesTheHistoryAsItWas) {
  renderer::register_resident_stack_walker(renderer::make_resident_stack_walker());
  LiveRunTemporalHistory history(true);
  ASSERT_TRUE(render_and_commit(history, 1));
  ASSERT_TRUE(render_and_commit(history, 2));
  auto again = render_and_commit(history, 2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(),
            "Resident temporal generation 2 must be newer than committed generation 2");
  EXPECT_EQ(history.committed(), 2u);
  EXPECT_EQ(frames_seen(history), 2u);
}

TEST_F(LiveTemporalHistoryTest, AFrameWalkedOnTheCpuTurnsTheRunToTheCpuStore) {
  // No GPU walk is registered: the renders walk on the CPU.
  LiveRunTemporalHistory history(true);
  ASSERT_TRUE(render_and_commit(history, 1));
  EXPECT_FALSE(history.resident());
  EXPECT_EQ(frames_seen(history), 0u) << "the first frame was captured for the GPU";
  ASSERT_TRUE(render_and_commit(history, 2));
  EXPECT_EQ(frames_seen(history), 1u);
}

// The product's history maker, counting the histories it made.
class LiveRunHistoryStepTest : public testing::LiveFrameStepTest {
protected:
  void TearDown() override { renderer::register_resident_stack_walker(std::nullopt); }

  LiveFramePipeline pipeline(std::string_view stack) {
    auto items = renderer::stack_items_from_text(stack);
    EXPECT_TRUE(items) << items.error();
    stack_ =
        std::make_shared<const shell::LiveStackItems>(items ? *items : shell::LiveStackItems{});
    start(shell::WindowsSharedBufferTransport{std::string(testing::kDocument)});
    prepared_->request.temporalPreroll = true;
    LiveFrameStepServices services = step_services();
    services.run_temporal = [this, make = live_run_temporal_history()] {
      ++histories_;
      return make();
    };
    return make_live_frame_pipeline(prepared_, run_, services);
  }

  int histories_ = 0;
};

TEST_F(LiveRunHistoryStepTest, ATemporalStackCommitsItsPrerollAndFramesToItsOwnHistory) {
  renderer::register_resident_stack_walker(renderer::make_resident_stack_walker());
  auto frames = pipeline(kEchoStack);
  auto went_on = frames.startup();
  ASSERT_TRUE(went_on) << went_on.error().message;
  EXPECT_EQ(histories_, 1);
  using shell::LivePumpCounter;
  EXPECT_EQ(status().counter(LivePumpCounter::temporalHistoryRingCopies), 16u);
  auto first = frames.step(schedule(0, 0));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->kind, LiveFrameStepOutcome::Kind::published);
  EXPECT_EQ(histories_, 1);
  EXPECT_EQ(status().counter(LivePumpCounter::temporalHistoryRingCopies), 17u);
  EXPECT_EQ(status().counter(LivePumpCounter::temporalHistoryRingCopyBytes), 17u * 64 * 48 * 4);
}

TEST_F(LiveRunHistoryStepTest, AStackWithoutTemporalEffectsKeepsNoHistory) {
  auto frames =
      pipeline(R"([{"kind":"effect","id":"bc","type":"image_correction","enabled":true,"order":0,)"
               R"("parameters":{"brightnessContrast":{"brightness":40,"contrast":0}}}])");
  ASSERT_TRUE(frames.startup().value());
  auto first = frames.step(schedule(0, 0));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(histories_, 0);
  EXPECT_EQ(status().counter(shell::LivePumpCounter::temporalHistoryRingCopies), 0u);
}

}  // namespace
}  // namespace quorvane::live
