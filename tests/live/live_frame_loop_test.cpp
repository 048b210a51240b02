// An armed run whose worker renders and publishes its frames with the frame pipeline: the
// frames reach the test's ring and the main window until the run is stopped.
#include <gtest/gtest.h>

#include <vector>

#include "live/live_frame_step.h"
#include "live_recording_framework.h"
#include "live_run_fixture.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::live::testing {
namespace {

class LiveFramePipelineRun : public LiveRunFixture {
protected:
  image::ImageStateManager images_;
  renderer::EffectCache cache_;
  RecordingFramework framework_;
};

TEST_F(LiveFramePipelineRun, AnArmedSharedBufferRunPublishesItsRenderedFramesUntilStopped) {
  install_editor_ring();
  ASSERT_TRUE(images_.set_blank_canvas(8, 6, image::ColorSpace::Srgb, image::RgbaColor{1, 2, 3, 255}));
  LiveFrameStepServices services;
  services.image_state = &images_;
  services.effect_cache = &cache_;
  services.framework = &framework_;
  services.editor_ring = &rings_.editor;
  worker_->loop = make_live_frame_loop(services);

  auto prepared = prepared_run(120);
  prepared->request.scale = 1.0f;
  prepared->source_generation = images_.generation();
  const std::uint64_t id = prepare(prepared, shared_transport());
  ASSERT_EQ(arm(id), true);
  auto run = run_of(id);
  ASSERT_TRUE(eventually([&] {
    // The page settles every frame it is told of.
    const std::uint64_t posted = run->posted_frames.load();
    if (posted > run->settled_frames.load()) {
      shared_frames::settle_shared_frame_slots(rings_.editor, id, posted, false);
      run->settled_frames.store(posted);
    }
    return posted >= 3;
  }));
  stop_and_settle();
  EXPECT_TRUE(eventually([&] { return stopped_events().size() == 1; })) << "sent after the latch";

  std::vector<RecordingFramework::Event> events;
  {
    // Not held while the run's status is read: the worker takes them the other way round.
    std::lock_guard lock(framework_.mutex);
    events = framework_.events;
  }
  ASSERT_GE(events.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    auto report = qj::from_text<LiveRenderPumpFrameReport>(events[i].payload);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->sequence, i + 1);
    EXPECT_EQ(report->width, 8u);
  }
  EXPECT_GE(status_of(id).counter(shell::LivePumpCounter::renderedFrames), 3u);
  EXPECT_EQ(stopped_events().size(), 1u);
}

}  // namespace
}  // namespace quorvane::live::testing
