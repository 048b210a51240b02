/*
 * Stages frames in an open output, resolves them and checks what reaches the presenter, the
 * camera, the lifecycle and the telemetry. Frames come from the editor, the live schedule or a
 * live producer; the first two are resolved by the front end's call and the last by its owner's
 * pump. An accepted frame takes the next native sequence number and is enqueued under it, and
 * later completions are matched to that number. Staged frames, accept marks and counters all sit
 * in one state behind its main lock, so a frame must be staged before it is resolved and accepted
 * before its completion counts.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "realtime_output/native_scheduling.h"
#include "realtime_output/presentation_metrics.h"
#include "realtime_output/staging.h"
#include "realtime_output/stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using Origin = RealtimeOutputFrameOrigin;
using Outcome = RealtimeOutputStagingOutcome;
using testing::ImmediatePresenter;
using testing::kGeneration;
using testing::RecordingLifecycle;
using testing::rgba;
using testing::staged_candidates;

constexpr uint64_t kOwner = 5;

// An output with an open activation, a presenter that records its jobs and a lifecycle that
// records what it is told. The state is declared first because members are built in declaration
// order and the lifecycle is constructed from it.
struct Output {
  RealtimeOutputState state;
  std::shared_ptr<ImmediatePresenter> presenter = std::make_shared<ImmediatePresenter>();
  std::shared_ptr<RecordingLifecycle> lifecycle = std::make_shared<RecordingLifecycle>(state);
  Output() {
    state.set_lifecycle(lifecycle);
    testing::open_activation(state, presenter);
  }
  // Takes the staging route that belongs to the origin: the editor's call carries the origin, and
  // the two live calls carry the owner instead. The fatal assertion only leaves this helper, so
  // after a failed staging the calling test still runs on; the candidate's name in the message
  // tells which frame it was.
  void stage(Origin origin, const std::string& candidate, uint32_t width = 2, uint32_t height = 2) {
    StagingResult result;
    if (origin == Origin::EditorRender) {
      auto bytes = rgba(width, height);
      result = stage_realtime_output_frame_copy(&state, kGeneration, candidate, origin, 0, width,
                                                height, 1, bytes);
    } else if (origin == Origin::LiveScheduled) {
      result = stage_live_frame_bytes(&state, kGeneration, kOwner, candidate, width, height, 1,
                                      rgba(width, height));
    } else {
      auto bytes = rgba(width, height);
      result = stage_live_producer_frame_bytes(&state, kGeneration, kOwner, candidate, width,
                                               height, 1, bytes);
    }
    ASSERT_EQ(result, Outcome::Staged) << candidate;
  }
  uint64_t native_present_errors() {
    return state.lock_main()->telemetry.error_counts[size_t(RealtimeOutputStage::native_present)];
  }
};

// Each row resolves a frame in a way that is not allowed and must leave no trace: no job, no
// sequence number, no error count and no retired presenter. Mostly the candidate stays staged for
// whoever may resolve it. The last two rows differ: an editor frame gives way to a staged live or
// producer frame and is dropped, whichever of the two was staged first.
TEST(RealtimeOutputAccept, CandidatesThatMayNotBeResolvedAnswerFalse) {
  struct Case {
    const char* name;
    std::function<void(Output&)> setup;
    std::function<bool(Output&)> resolve;
    std::vector<std::string> left;
  } cases[] = {
      {"unknown candidate",
       [](Output& o) { o.stage(Origin::EditorRender, "e"); },
       [](Output& o) { return resolve_realtime_output_frame(&o.state, "x", true); },
       {"e"}},
      {"closed",
       [](Output& o) {
         o.stage(Origin::EditorRender, "e");
         o.state.lock_main()->open = false;
       },
       [](Output& o) { return resolve_realtime_output_frame(&o.state, "e", true); },
       {"e"}},
      {"front end resolving a producer frame",
       [](Output& o) { o.stage(Origin::LiveProducer, "p"); },
       [](Output& o) { return resolve_realtime_output_frame(&o.state, "p", true); },
       {"p"}},
      {"pump of another owner",
       [](Output& o) { o.stage(Origin::LiveProducer, "p"); },
       [](Output& o) {
         // The pump has three answers: an error, a scheduled frame or an empty optional. This
         // expression is true for the first two, so the expected false means that the call
         // succeeded with nothing scheduled, and a refusal here is not an error.
         auto r = schedule_live_producer_frame(&o.state, kOwner + 1, "p");
         return !r || r->has_value();
       },
       {"p"}},
      {"pump resolving a scheduled frame",
       [](Output& o) { o.stage(Origin::LiveScheduled, "l"); },
       [](Output& o) {
         auto r = schedule_live_producer_frame(&o.state, kOwner, "l");
         return !r || r->has_value();
       },
       {"l"}},
      {"refusing a producer frame",
       [](Output& o) { o.stage(Origin::LiveProducer, "p"); },
       [](Output& o) { return resolve_realtime_output_frame(&o.state, "p", false); },
       {"p"}},
      {"editor behind a staged live frame",
       [](Output& o) {
         o.stage(Origin::EditorRender, "e");
         o.stage(Origin::LiveScheduled, "l");
       },
       [](Output& o) { return resolve_realtime_output_frame(&o.state, "e", true); },
       {"l"}},
      {"editor behind a staged producer frame",
       [](Output& o) {
         o.stage(Origin::LiveProducer, "p");
         o.stage(Origin::EditorRender, "e");
       },
       [](Output& o) { return resolve_realtime_output_frame(&o.state, "e", true); },
       {"p"}},
  };
  for (const auto& c : cases) {
    Output o;
    c.setup(o);
    EXPECT_FALSE(c.resolve(o)) << c.name;
    EXPECT_EQ(staged_candidates(o.state), c.left) << c.name;
    EXPECT_TRUE(o.presenter->jobs.empty()) << c.name;
    EXPECT_EQ(o.state.lock_main()->native_presentation_sequence, 0u) << c.name;
    EXPECT_EQ(o.native_present_errors(), 0u) << c.name;
    EXPECT_TRUE(o.lifecycle->retired.empty()) << c.name;
  }
}

// Refusing a live frame removes just that frame and answers true, because there was something to
// drop. The second call finds no such candidate and answers false. A refusal uses no native
// sequence number and, unlike an accept, leaves other staged frames alone.
TEST(RealtimeOutputAccept, ARefusedCandidateIsDroppedAndAnswersTrueOnce) {
  Output o;
  o.stage(Origin::LiveScheduled, "l");
  o.stage(Origin::EditorRender, "e");
  EXPECT_TRUE(resolve_realtime_output_frame(&o.state, "l", false));
  EXPECT_EQ(staged_candidates(o.state), std::vector<std::string>{"e"});
  EXPECT_FALSE(resolve_realtime_output_frame(&o.state, "l", false));
  EXPECT_TRUE(o.presenter->jobs.empty());
  EXPECT_EQ(o.state.lock_main()->native_presentation_sequence, 0u);
  EXPECT_EQ(o.native_present_errors(), 0u);
  EXPECT_TRUE(o.lifecycle->retired.empty());
}

TEST(RealtimeOutputAccept, AnAcceptedFrameIsEnqueuedWithTheNextNativeSequence) {
  Output o;
  o.stage(Origin::EditorRender, "e", 3, 2);
  ASSERT_TRUE(resolve_realtime_output_frame(&o.state, "e", true));
  // The second frame comes from another origin and is accepted through the pump, yet it gets
  // number 2: both paths draw on one native sequence. The sizes 3x2 and 4x1 differ so that the
  // last accepted size can be traced to this frame.
  o.stage(Origin::LiveProducer, "p", 4, 1);
  auto scheduled = schedule_live_producer_frame(&o.state, kOwner, "p");
  ASSERT_TRUE(scheduled && scheduled->has_value());
  EXPECT_EQ((*scheduled)->activation_generation, kGeneration);
  EXPECT_EQ((*scheduled)->sequence, 2u);

  ASSERT_EQ(o.presenter->jobs.size(), 2u);
  const auto& first = o.presenter->jobs[0];
  EXPECT_EQ(first.owner, kGeneration);
  EXPECT_EQ(first.epoch, kGeneration);
  EXPECT_EQ(first.sequence, 1u);
  EXPECT_EQ(first.width, 3u);
  EXPECT_EQ(first.height, 2u);
  EXPECT_EQ(first.color_space, 1);
  EXPECT_EQ(o.presenter->jobs[1].sequence, 2u);
  ASSERT_TRUE(std::holds_alternative<RgbaBytes>(o.presenter->payloads[0]));
  EXPECT_EQ(std::get<RgbaBytes>(o.presenter->payloads[0]).bytes, rgba(3, 2));

  // The ticket waits for its own sequence under the activation's owner and epoch.
  ASSERT_TRUE((*(*scheduled)->ticket)());
  ASSERT_EQ(o.presenter->waits.size(), 1u);
  EXPECT_EQ(o.presenter->waits[0].owner, kGeneration);
  EXPECT_EQ(o.presenter->waits[0].epoch, kGeneration);
  EXPECT_EQ(o.presenter->waits[0].sequence, 2u);
  EXPECT_EQ(o.presenter->waits[0].limit, std::chrono::milliseconds(1500));

  // This guard is held to the end of the test, so every call that works on the state comes before
  // it and the remaining checks read through the guard.
  auto core = o.state.lock_main();
  EXPECT_EQ(core->native_presentation_sequence, 2u);
  EXPECT_EQ(core->telemetry.accepted_frames, 2u);
  EXPECT_EQ(core->telemetry.last_accepted_sequence, 2u);
  EXPECT_EQ(core->telemetry.last_accepted_size, std::make_pair(4u, 1u));
  EXPECT_TRUE(core->staged_frames.empty());
}

TEST(RealtimeOutputAccept, AnAcceptSupersedesEveryOlderStagedFrame) {
  Output o;
  // Starting the counter at 4 gives the first frame staging sequence 5, so each name matches its
  // number. The odd frames are scheduled ones, which lets the front end resolve f9. Accepting f9
  // takes f5 to f8 with it and leaves f10 to f12, and f7 can no longer be found afterwards.
  o.state.lock_main()->last_staging_sequence = 4;
  for (int i = 5; i <= 12; ++i) {
    o.stage(i % 2 ? Origin::LiveScheduled : Origin::LiveProducer, "f" + std::to_string(i));
  }
  ASSERT_TRUE(resolve_realtime_output_frame(&o.state, "f9", true));
  EXPECT_EQ(staged_candidates(o.state), (std::vector<std::string>{"f10", "f11", "f12"}));
  EXPECT_EQ(o.state.lock_main()->last_accepted_staging_sequence, 9u);
  EXPECT_FALSE(resolve_realtime_output_frame(&o.state, "f7", true));
  EXPECT_EQ(o.presenter->jobs.size(), 1u);
}

TEST(RealtimeOutputAccept, AStaleFrameIsDroppedWithoutASequence) {
  Output o;
  o.stage(Origin::LiveScheduled, "old");
  // Moving the accepted mark to 50 puts the staged frame behind it. An accept then answers false
  // and also drops the frame, since a frame older than the last accepted one must not be shown
  // after it.
  o.state.lock_main()->last_accepted_staging_sequence = 50;
  EXPECT_FALSE(resolve_realtime_output_frame(&o.state, "old", true));
  EXPECT_TRUE(staged_candidates(o.state).empty());
  EXPECT_EQ(o.state.lock_main()->native_presentation_sequence, 0u);
}

// The presenter is broken after staging, so the failure appears only when the frame is enqueued.
// One failure counts one error, retires the activation's presenter, closes the window once and
// reports the output as off. The native sequence stays at 0, so a failed enqueue does not use up a
// number.
TEST(RealtimeOutputAccept, ATransportFailureCountsOneErrorAndClosesTheWindow) {
  struct Case {
    const char* name;
    std::function<void(Output&)> break_transport;
    bool producer;
    std::string error;
  } cases[] = {
      {"presenter retired after staging",
       [](Output& o) { o.state.lock_native_presenter()->reset(); }, false,
       "native Canvas Output presenter is not ready"},
      {"presenter refuses",
       [](Output& o) { o.presenter->refusal = "native byte enqueue rejected: QueueFull"; }, false,
       "native byte enqueue rejected: QueueFull"},
      {"producer frame, presenter retired",
       [](Output& o) { o.state.lock_native_presenter()->reset(); }, true,
       "native Canvas Output presenter is not ready"},
  };
  for (const auto& c : cases) {
    Output o;
    o.stage(c.producer ? Origin::LiveProducer : Origin::LiveScheduled, "f");
    c.break_transport(o);
    // The pump's call returns the reason as text, which is compared here. The front end's call
    // answers with a plain bool, so for its rows only the false and the shared effects below can
    // be checked.
    if (c.producer) {
      auto result = schedule_live_producer_frame(&o.state, kOwner, "f");
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    } else {
      EXPECT_FALSE(resolve_realtime_output_frame(&o.state, "f", true)) << c.name;
    }
    EXPECT_EQ(o.native_present_errors(), 1u) << c.name;
    EXPECT_EQ(o.lifecycle->retired, std::vector<uint64_t>{kGeneration}) << c.name;
    EXPECT_EQ(o.lifecycle->window_closes, 1) << c.name;
    EXPECT_EQ(o.lifecycle->emitted, std::vector<bool>{false}) << c.name;
    EXPECT_FALSE(realtime_output_enabled(o.state)) << c.name;
    EXPECT_EQ(o.state.lock_main()->native_presentation_sequence, 0u) << c.name;
    EXPECT_TRUE(o.presenter->jobs.empty()) << c.name;
  }
}

TEST(RealtimeOutputAccept, AFailureOfAStaleActivationChangesNothing) {
  Output o;
  // A failure may arrive late, when its activation has been replaced. Retiring is still requested
  // for the old generation, but the window, the on/off state and the error count belong to the
  // current one and must stay as they are.
  close_canvas_output_after_transport_failure(o.state, kGeneration - 1, "e", "f");
  EXPECT_EQ(o.lifecycle->retired, std::vector<uint64_t>{kGeneration - 1});
  EXPECT_EQ(o.lifecycle->window_closes, 0);
  EXPECT_TRUE(o.lifecycle->emitted.empty());
  EXPECT_TRUE(realtime_output_enabled(o.state));
  record_native_enqueue_failure(o.state, kGeneration - 1);
  EXPECT_EQ(o.native_present_errors(), 0u);
}

// Three accepts yield one camera frame. Frame b is accepted while the camera is off, and c fails
// at the presenter while the camera is on, so the camera gets a frame only once the presenter has
// taken it. The camera and the presenter both end up with the full bytes of a.
TEST(RealtimeOutputAccept, TheCameraGetsACopyOfEachAcceptWhileItRuns) {
  Output o;
  auto camera = std::make_shared<testing::RecordingCamera>();
  o.state.lock_main()->camera = camera;
  o.stage(Origin::LiveScheduled, "a", 2, 3);
  ASSERT_TRUE(resolve_realtime_output_frame(&o.state, "a", true));
  camera->on = false;
  o.stage(Origin::LiveScheduled, "b");
  ASSERT_TRUE(resolve_realtime_output_frame(&o.state, "b", true));
  camera->on = true;
  o.presenter->refusal = "refused";
  o.stage(Origin::LiveScheduled, "c");
  EXPECT_FALSE(resolve_realtime_output_frame(&o.state, "c", true));
  ASSERT_EQ(camera->frames.size(), 1u);
  EXPECT_EQ(camera->frames[0].width, 2u);
  EXPECT_EQ(camera->frames[0].height, 3u);
  EXPECT_EQ(std::get<RgbaBytes>(camera->frames[0].payload).bytes, rgba(2, 3));
  EXPECT_EQ(std::get<RgbaBytes>(o.presenter->payloads[0]).bytes, rgba(2, 3));
}

// Builds a completion for the current activation, with the same generation as owner and epoch. The
// default time is evaluated anew at each call, and passing nullopt stands for a completion without
// a presentation time.
NativePresentCompletion completion(uint64_t sequence, NativePresentCompletion::Outcome outcome,
                                   std::optional<Clock::time_point> at = Clock::now()) {
  return {kGeneration, kGeneration, sequence, outcome, "", at};
}

TEST(RealtimeOutputAccept, CompletionsFeedTheTelemetryUnderTheNativePath) {
  using O = NativePresentCompletion::Outcome;
  Output o;
  for (int i = 0; i < 6; ++i) {
    o.stage(Origin::LiveScheduled, "f" + std::to_string(i));
    ASSERT_TRUE(resolve_realtime_output_frame(&o.state, "f" + std::to_string(i), true));
  }
  auto sender = o.state.completion_sender();
  // The six accepts hold sequences 1 to 6. Only 1 and 6 are presented with a time, a known
  // sequence and the right epoch, so two frames count and two lag samples are taken. Sequence 2
  // has no time, 99 matches no accept and 5 carries a foreign epoch.
  deliver_native_completion(*sender, completion(1, O::presented));
  deliver_native_completion(*sender, completion(2, O::presented, std::nullopt));
  deliver_native_completion(*sender, completion(3, O::failed_with_text));
  deliver_native_completion(*sender, completion(4, O::superseded));
  deliver_native_completion(*sender, completion(99, O::presented));  // never accepted
  auto foreign = completion(5, O::presented);
  foreign.epoch = kGeneration + 1;
  deliver_native_completion(*sender, foreign);
  deliver_native_completion(*sender, completion(6, O::presented));

  auto metrics = get_realtime_output_presentation_metrics(o.state, false);
  EXPECT_EQ(metrics.app_presented_frames, 2u);
  EXPECT_EQ(metrics.app_presented_sequence, 6u);
  // The counts lie in one flat array with three entries to a row, so row 2 and column 2 give index
  // 8.
  EXPECT_EQ(metrics.path_counts[2 * 3 + 2], 2u) << "windowsNative / wgpu";
  EXPECT_EQ(metrics.error_counts[size_t(RealtimeOutputStage::native_present)], 2u);
  EXPECT_EQ(metrics.lag.sample_count, 2u);
  auto core = o.state.lock_main();
  EXPECT_TRUE(core->telemetry.accept_stamps.empty());
}

// The sender is shared and outlives the state. Sending works while the state exists and answers
// false afterwards, and the drain at the end is empty, so even the first completion, which had
// been accepted, is gone with the state.
TEST(RealtimeOutputAccept, ACompletionAfterTheRecordIsGoneIsDropped) {
  std::shared_ptr<CompletionChannel> sender;
  {
    RealtimeOutputState state;
    sender = state.completion_sender();
    EXPECT_TRUE(sender->send(completion(1, NativePresentCompletion::Outcome::presented)));
  }
  EXPECT_FALSE(sender->send(completion(2, NativePresentCompletion::Outcome::presented)));
  deliver_native_completion(*sender, completion(3, NativePresentCompletion::Outcome::presented));
  EXPECT_TRUE(sender->drain().empty());
}

TEST(RealtimeOutputAccept, OutputPresenterCompletionsMapToTheCanvasOutputRecord) {
  using Kind = output_presenter::PresentJobOutcome::Kind;
  using O = NativePresentCompletion::Outcome;
  auto at = Clock::now();
  struct Case {
    Kind kind;
    O outcome;
  } cases[] = {{Kind::presented, O::presented},
               {Kind::not_presented, O::failed},
               {Kind::failed, O::failed_with_text},
               {Kind::superseded, O::superseded},
               {Kind::closed, O::presenter_closed}};
  for (const auto& c : cases) {
    output_presenter::PresentJobCompletion job;
    job.header.activation = 4;
    job.header.session = 4;
    job.header.sequence = 12;
    job.outcome.kind = c.kind;
    // The message goes with a failed job alone, and it is what separates failed_with_text from the
    // plain failed that a not_presented job maps to. Likewise the time is set and expected only
    // for a presented job.
    job.outcome.message = c.kind == Kind::failed ? "lost" : "";
    if (c.kind == Kind::presented) job.outcome.presented_at = at;
    auto mapped = completion_from_present_job(job);
    EXPECT_EQ(mapped.outcome, c.outcome);
    EXPECT_EQ(mapped.owner, 4u);
    EXPECT_EQ(mapped.epoch, 4u);
    EXPECT_EQ(mapped.sequence, 12u);
    EXPECT_EQ(mapped.error, c.kind == Kind::failed ? "lost" : "");
    EXPECT_EQ(mapped.presented_at.has_value(), c.kind == Kind::presented);
  }
}

}  // namespace
}  // namespace quorvane::realtime_output
