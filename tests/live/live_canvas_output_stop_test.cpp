// The stop of a native run whose frames reached a natively presented Canvas Output: the
// worker's exit drops the frames the run staged and never accepted, keeps those of others,
// and asks the run's drain (the presenter's completion of its last accepted frame).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "live/live_canvas_output.h"
#include "live_run_fixture.h"
#include "realtime_output/stand_ins.h"
#include "realtime_output/staging.h"

namespace quorvane::live {
namespace {

namespace rto = quorvane::realtime_output;
using testing::eventually;
using testing::wait_for_stop_event;

class LiveCanvasOutputStopTest : public testing::LiveRunFixture {};

TEST_F(LiveCanvasOutputStopTest, AStopDropsTheRunsUnacceptedFramesAndAsksItsDrain) {
  auto output = std::make_shared<rto::RealtimeOutputState>();
  auto presenter = std::make_shared<rto::testing::ImmediatePresenter>();
  rto::testing::open_activation(*output, presenter);
  const LiveCanvasOutput canvas = live_canvas_output(output);
  worker_->discard_canvas_output_frames = [output](std::uint64_t id) {
    (void)rto::discard_live_frames_of_owner(output.get(), id);
  };
  MaterializedLiveFrame frame{std::vector<std::uint8_t>(4 * 2 * 4, 9), 4, 2, 0};
  // The run accepts its first frame and leaves its second staged, then waits for its stop.
  std::atomic<bool> staged{false};
  worker_->loop = [&](const LiveWorkerPackage& p) -> std::expected<void, LivePumpFailure> {
    p.startup->signal({LivePumpStartupOutcome::Kind::started, {}});
    const std::uint64_t id = p.run->run_id;
    const std::uint64_t target = *canvas.target();
    for (const std::uint64_t sequence : {1, 2}) {
      const auto answer =
          canvas.stage(target, true, id, live_frame_candidate_identity(id, sequence), frame);
      EXPECT_EQ(answer.answer, CanvasOutputStagingAnswer::pending_candidate) << answer.error;
    }
    auto offered = canvas.offer(id, live_frame_candidate_identity(id, 1));
    EXPECT_TRUE(offered && offered->drain);
    if (offered && offered->drain) set_live_pump_canvas_output_drain(*p.run, offered->drain);
    staged = true;
    while (shell::live_pump_run_is_current(p.run->slot)) wait_for_stop_event(*p.run);
    return {};
  };
  const std::uint64_t id = prepare();
  ASSERT_EQ(arm(id), true);
  ASSERT_TRUE(eventually([&] { return staged.load(); }));
  // An editor frame waiting for the page, which the run's stop leaves alone.
  ASSERT_EQ(rto::stage_realtime_output_frame_copy(output.get(), rto::testing::kGeneration,
                                                  "editor-1", rto::RealtimeOutputFrameOrigin::EditorRender,
                                                  0, 4, 2, 0, frame.bytes),
            rto::RealtimeOutputStagingOutcome::Staged);

  EXPECT_EQ(rto::testing::staged_candidates(*output),
            (std::vector<std::string>{live_frame_candidate_identity(id, 2), "editor-1"}));
  ASSERT_EQ(presenter->jobs.size(), 1u);

  stop_and_settle();
  EXPECT_EQ(rto::testing::staged_candidates(*output), std::vector<std::string>{"editor-1"});
  ASSERT_EQ(presenter->waits.size(), 1u);
  EXPECT_EQ(presenter->waits[0].sequence, presenter->jobs[0].sequence);
  ASSERT_TRUE(eventually([&] { return !stopped_events().empty(); }));
  EXPECT_EQ(stopped_events().back().error, std::nullopt);
  EXPECT_EQ(shell::read_live_pump_run_status(*run_of(id)).stopReason,
            shell::LivePumpStopReason::requested);
}

}  // namespace
}  // namespace quorvane::live
