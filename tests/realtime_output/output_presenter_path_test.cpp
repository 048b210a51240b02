/*
 * Follows one frame from staging through scheduling and its present ticket to the presentation
 * metrics, then checks what the adapter refuses. The ticket has to be run before the metrics are
 * read, because it waits for the presenter thread. The refusals come last, since shutting the
 * presenter down ends its use.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "realtime_output/native_scheduling.h"
#include "realtime_output/presentation_metrics.h"
#include "realtime_output/staging.h"
#include "realtime_output/stand_ins.h"
#include "realtime_output/scripted_presenter.h"

namespace quorvane::realtime_output {
namespace {

namespace op = output_presenter;
using testing::kGeneration;

// The accepted frame goes through a real presenter thread in Canvas Output mode (with a
// scripted surface presenter in place of the GPU) and its completion comes back through the
// channel into the telemetry.
TEST(RealtimeOutputPresenterPath, AnAcceptedFrameIsPresentedAndCountedUnderTheNativePath) {
  RealtimeOutputState state;
  testing::ScriptedCanvasOutputPresenter scripted;
  auto started = scripted.start(state);
  ASSERT_TRUE(started) << started.error().text();
  auto presenter = std::make_shared<OutputPresenterAdapter>(*started);
  testing::open_activation(state, presenter);
  EXPECT_EQ(presenter->free_capacity(), 8u);

  auto pixels = testing::rgba(4, 2);
  ASSERT_EQ(stage_live_producer_frame_bytes(&state, kGeneration, 1, "p", 4, 2, 0, pixels),
            RealtimeOutputStagingOutcome::Staged);
  // Two layers are checked: the call succeeded, and there was a frame to schedule.
  auto scheduled = schedule_live_producer_frame(&state, 1, "p");
  ASSERT_TRUE(scheduled && scheduled->has_value());
  EXPECT_EQ((*scheduled)->sequence, 1u);
  auto presented = (*(*scheduled)->ticket)();
  ASSERT_TRUE(presented) << presented.error();

  auto m = get_realtime_output_presentation_metrics(state, false);
  EXPECT_EQ(m.accepted_frames, 1u);
  EXPECT_EQ(m.app_presented_frames, 1u);
  EXPECT_EQ(m.app_presented_sequence, 1u);
  // path_counts is a flat table with three presenter kinds per transport. Transport 1 with kind 2,
  // for example, would be entry 1 * 3 + 2 = 5.
  EXPECT_EQ(m.path_counts[size_t(RealtimeOutputTransport::windows_native) * 3 +
                          size_t(RealtimeOutputPresenterKind::wgpu)],
            1u);
  EXPECT_EQ(m.lag.sample_count, 1u);
  EXPECT_GE(*m.lag.max_ms, 0.0);

  // A sequence the presenter never took is refused by its wait.
  RealtimeOutputPresentTicket unknown(presenter, kGeneration, 5);
  auto refused = unknown();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "requested sequence was not accepted; last accepted is 1");

  ASSERT_TRUE(op::shutdown_windows_output_presenter(*started, std::chrono::seconds(5)));
  EXPECT_EQ(presenter->free_capacity(), 0u) << "closed";
  // Sequence 2 is the next in order and the pixels fit 4 by 2, which leaves the closed presenter
  // as the reason for the refusal.
  auto closed = presenter->enqueue({kGeneration, kGeneration, 2, 4, 2, 0}, RgbaBytes{pixels});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "native byte enqueue rejected: Closed");
  // The presenter is still closed, yet the error is about the payload, so the payload's type is
  // checked before the queue is tried. The size is the 18-byte header plus 4 * 2 * 4 pixel bytes.
  auto inline_payload = presenter->enqueue({kGeneration, kGeneration, 2, 4, 2, 0},
                                           InlineResponse{std::vector<uint8_t>(18 + 32)});
  ASSERT_FALSE(inline_payload);
  EXPECT_EQ(inline_payload.error(), "native Canvas Output received an inline browser payload");
}

}  // namespace
}  // namespace quorvane::realtime_output
