/*
 * Checks the events that tell the windows about the Canvas Output, and the flush that waits for
 * the last natively accepted frame. A recording framework captures the events, and an immediate
 * presenter captures what the flush asks it to wait for, so most tests need no presenter thread.
 * The last test runs a real one over a scripted surface and follows a frame from staging through
 * scheduling to the telemetry. In each flush test an activation is opened first and accepts are
 * recorded after it, because the flush looks at the current session.
 */
#include "realtime_output/flush.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "realtime_output/native_scheduling.h"
#include "realtime_output/staging.h"
#include "realtime_output/stand_ins.h"
#include "realtime_output/scripted_presenter.h"

namespace quorvane::realtime_output {
namespace {

namespace op = output_presenter;
using testing::ImmediatePresenter;
using testing::kGeneration;

// Records every event; `failing` makes each emission fail.
class RecordingFramework final : public shell::ShellFramework {
public:
  struct Emit {
    std::string event, payload, label;
  };
  void request_exit(std::int32_t) override {}
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload,
                                        std::string_view label) override {
    // Recorded before the failure is returned, so the list holds attempts, including those the
    // caller was told had failed.
    emits.push_back({std::string(event), std::string(payload), std::string(label)});
    if (failing) return std::unexpected(std::string("web view gone"));
    return {};
  }
  bool has_webview(std::string_view) override { return true; }
  std::expected<void, std::string> reload_webview(std::string_view) override { return {}; }
  void spawn(std::function<void()>) override {}

  bool failing = false;
  std::vector<Emit> emits;
};

TEST(RealtimeOutputEvents, EachEventGoesToItsOneWindowWithItsJsonPayload) {
  RecordingFramework framework;
  emit_realtime_output_state(framework, true);
  emit_realtime_output_state(framework, false);
  // The largest session number must come out with all its digits, not rounded as it would be by
  // way of a double.
  emit_realtime_output_presentation_session(framework, UINT64_MAX);
  framework.failing = true;
  // A failed emission is logged and dropped; the caller goes on.
  emit_realtime_output_state(framework, true);
  // Five entries in all: three successful emissions and these two failed ones, which shows that a
  // failure does not stop the next event.
  emit_realtime_output_presentation_session(framework, 2);

  ASSERT_EQ(framework.emits.size(), 5u);
  const RecordingFramework::Emit expected[] = {
      {"quorvane:realtime-output-state", "true", "main"},
      {"quorvane:realtime-output-state", "false", "main"},
      {"quorvane:realtime-output-presentation-session", "18446744073709551615", "realtime-output"},
      {"quorvane:realtime-output-state", "true", "main"},
      {"quorvane:realtime-output-presentation-session", "2", "realtime-output"},
  };
  for (size_t i = 0; i < framework.emits.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(framework.emits[i].event, expected[i].event);
    EXPECT_EQ(framework.emits[i].payload, expected[i].payload);
    EXPECT_EQ(framework.emits[i].label, expected[i].label);
  }
}

TEST(RealtimeOutputEvents, TheSessionIsPublishedOnlyForTheOpenActivation) {
  RealtimeOutputState state;
  RecordingFramework framework;
  // Nothing has been opened yet, so even a generation of 0 must not match the closed record.
  publish_realtime_output_presentation_session(state, 0, framework);
  EXPECT_TRUE(framework.emits.empty()) << "closed";

  testing::open_activation(state, nullptr);
  uint64_t session = realtime_output_presentation_session(state);
  ASSERT_NE(session, 0u);
  // A publisher that belongs to a different activation must stay silent, or the window would take
  // up a session that is not its own.
  publish_realtime_output_presentation_session(state, kGeneration + 1, framework);
  EXPECT_TRUE(framework.emits.empty()) << "another activation";
  publish_realtime_output_presentation_session(state, kGeneration, framework);
  ASSERT_EQ(framework.emits.size(), 1u);
  EXPECT_EQ(framework.emits[0].event, kPresentationSessionEvent);
  EXPECT_EQ(framework.emits[0].payload, std::to_string(session));
  EXPECT_EQ(framework.emits[0].label, "realtime-output");
}

// Marks sequence `sequence` as accepted natively in the current session, the way an accept
// onto the presenter does.
void accept_natively(RealtimeOutputState& state, uint64_t sequence) {
  // Held to the end of the function, so the sequence and the telemetry change together. No job
  // reaches a presenter here, which the last test relies on.
  auto core = state.lock_main();
  core->native_presentation_sequence = sequence;
  record_native_accept(core->telemetry, sequence, realtime_output_clock_ms());
}

TEST(RealtimeOutputFlush, RefusalsAndStatesThatWaitForNothing) {
  // The two refused windows show that the caller is checked first: "other" is refused even though
  // the output is off. For "main", being off counts as drained despite an accept on record; once
  // open, readiness is required, then a presenter, and only then does the accepted sequence
  // matter.
  struct Row {
    const char* name;
    const char* caller;
    bool open, ready, presenter;
    std::optional<uint64_t> accepted;  // a native accept in the session
    std::string error;                 // empty: answers the session, drained
  };
  const Row rows[] = {
      {"the Canvas Output window may not flush", "realtime-output", true, true, true, 1,
       "window realtime-output is not allowed to use this canvas output command"},
      {"another window may not either", "other", false, false, false, {},
       "window other is not allowed to use this canvas output command"},
      {"off", "main", false, false, false, 2, ""},
      {"initializing", "main", true, false, true, 1, "Canvas Output child is not ready"},
      {"ready without a presenter", "main", true, true, false, 1,
       "native Canvas Output presenter is not ready"},
      {"no frame accepted in the session", "main", true, true, true, {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RealtimeOutputState state;
    auto presenter = std::make_shared<ImmediatePresenter>();
    // The presenter exists in each row but is attached only where the row says so.
    testing::open_activation(state, row.presenter ? presenter : nullptr);
    if (row.accepted) accept_natively(state, *row.accepted);
    {
      // The flags are overwritten after the activation is opened, so the row decides them. The
      // block releases the lock before the calls below use the record.
      auto core = state.lock_main();
      core->open = row.open;
      core->ready = row.ready;
    }
    // Read before the flush, so the checks at the end can show that flushing did not start a new
    // session.
    const uint64_t session = realtime_output_presentation_session(state);

    auto flushed = flush_realtime_output_presentation_metrics(state, row.caller);
    if (row.error.empty()) {
      ASSERT_TRUE(flushed) << flushed.error();
      EXPECT_EQ(flushed->session, session);
      EXPECT_TRUE(flushed->drained);
    } else {
      ASSERT_FALSE(flushed);
      EXPECT_EQ(flushed.error(), row.error);
    }
    EXPECT_TRUE(presenter->waits.empty()) << "waited for nothing";
    // The flush changes nothing of the Canvas Output's state.
    auto core = state.lock_main();
    EXPECT_EQ(core->open, row.open);
    EXPECT_EQ(core->ready, row.ready);
    EXPECT_EQ(core->telemetry.presentation_session, session);
  }
}

TEST(RealtimeOutputFlush, WaitsForTheLastAcceptedFrameOfTheActivationForOneAndAHalfSeconds) {
  RealtimeOutputState state;
  auto presenter = std::make_shared<ImmediatePresenter>();
  testing::open_activation(state, presenter);
  accept_natively(state, 4);
  // The later accept replaces the earlier one as the target: a single wait for sequence 6 is
  // expected, and none for 4.
  accept_natively(state, 6);

  auto flushed = flush_realtime_output_presentation_metrics(state, "main");
  ASSERT_TRUE(flushed) << flushed.error();
  EXPECT_EQ(flushed->session, realtime_output_presentation_session(state));
  EXPECT_EQ(flushed_session_json(*flushed),
            "{\"session\":" + std::to_string(flushed->session) + ",\"drained\":true}");
  ASSERT_EQ(presenter->waits.size(), 1u);
  // Owner and epoch both carry the activation's generation, which ties the wait to this
  // activation's frames.
  EXPECT_EQ(presenter->waits[0].owner, kGeneration);
  EXPECT_EQ(presenter->waits[0].epoch, kGeneration);
  EXPECT_EQ(presenter->waits[0].sequence, 6u);
  EXPECT_EQ(presenter->waits[0].limit, std::chrono::milliseconds(1500));
}

// Through a real presenter thread in Canvas Output mode (a scripted surface in place of the
// GPU): the flush leaves the accepted frame's presentation in the telemetry, and a wait that
// the presenter refuses is the flush's error.
TEST(RealtimeOutputFlush, ARealPresenterDrainsIntoTheTelemetryAndItsRefusalIsTheError) {
  // Declared before the scripted presenter, which is handed a reference to it, and so destroyed
  // after it.
  RealtimeOutputState state;
  testing::ScriptedCanvasOutputPresenter scripted;
  auto started = scripted.start(state);
  ASSERT_TRUE(started) << started.error().text();
  testing::open_activation(state, std::make_shared<OutputPresenterAdapter>(*started));

  auto pixels = testing::rgba(4, 2);
  ASSERT_EQ(stage_live_producer_frame_bytes(&state, kGeneration, 1, "p", 4, 2, 0, pixels),
            RealtimeOutputStagingOutcome::Staged);
  auto scheduled = schedule_live_producer_frame(&state, 1, "p");
  // Two layers are checked: the call succeeded, and it accepted a frame instead of finding nothing
  // to schedule.
  ASSERT_TRUE(scheduled && scheduled->has_value());

  // The flush is the only synchronisation with the presenter thread. The counters below are read
  // straight afterwards without a sleep, so a flush that returned early would make them
  // unreliable.
  auto flushed = flush_realtime_output_presentation_metrics(state, "main");
  ASSERT_TRUE(flushed) << flushed.error();
  {
    // Released at the end of the block, before accept_natively takes the same lock.
    auto core = state.lock_main();
    EXPECT_EQ(core->telemetry.presented_frames, 1u);
    EXPECT_EQ(core->telemetry.last_presented_sequence, 1u);
  }

  // A sequence the presenter never took.
  accept_natively(state, 5);
  // The telemetry now claims sequence 5 while the presenter has taken only 1, so it refuses the
  // wait, and its text comes back unchanged as the flush's error.
  auto refused = flush_realtime_output_presentation_metrics(state, "main");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "requested sequence was not accepted; last accepted is 1");

  // Stops the presenter while the record is still alive, and fails the test if that does not
  // succeed within the limit.
  ASSERT_TRUE(op::shutdown_windows_output_presenter(*started, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace quorvane::realtime_output
