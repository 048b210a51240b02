/*
 * Drives the staging entry points and reads the queue back to see what each call left there.
 * Staged means the frame was queued, Full that there was no room, Inactive that the output cannot
 * take it now, and an error text that the frame itself is malformed. stage_editor and stage_live
 * supply valid 2 x 2 frames, so a refusal comes from the state the test has arranged. Much of what
 * is fixed here is the order of the checks, because it decides whether a refused frame still
 * removes an older one of the same candidate.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "realtime_output/staging.h"
#include "realtime_output/stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using Origin = RealtimeOutputFrameOrigin;
using Outcome = RealtimeOutputStagingOutcome;
using testing::ImmediatePresenter;
using testing::kGeneration;
using testing::rgba;
using testing::staged_candidates;

// Stages an editor frame with owner 0. The pixels are a local of this call, so the queued frame
// cannot depend on them afterwards.
StagingResult stage_editor(RealtimeOutputState& state, const std::string& candidate,
                           uint64_t generation = kGeneration) {
  auto bytes = rgba(2, 2);
  return stage_realtime_output_frame_copy(&state, generation, candidate, Origin::EditorRender, 0, 2,
                                          2, 0, bytes);
}

// Takes the owner before the generation, the reverse of the function it calls. Calls that pass
// only an owner keep the current generation.
StagingResult stage_live(RealtimeOutputState& state, const std::string& candidate,
                         uint64_t owner = 5, uint64_t generation = kGeneration) {
  return stage_live_frame_bytes(&state, generation, owner, candidate, 2, 2, 0, rgba(2, 2));
}

TEST(RealtimeOutputStaging, FramesForAnOutputThatIsNotCurrentAreInactiveAndChangeNothing) {
  struct Case {
    // Each case breaks a single condition, either through change or through the generation passed,
    // and leaves the others met.
    const char* name;
    std::function<void(RealtimeOutputState&)> change;
    uint64_t generation;
  } cases[] = {
      {"generation 0", [](auto&) {}, 0},
      {"closed", [](auto& s) { s.lock_main()->open = false; }, kGeneration},
      {"not ready", [](auto& s) { s.lock_main()->ready = false; }, kGeneration},
      {"another generation", [](auto&) {}, kGeneration + 1},
      {"not live", [](auto& s) { s.live.store(false); }, kGeneration},
  };
  for (const auto& c : cases) {
    RealtimeOutputState state;
    testing::open_activation(state, std::make_shared<ImmediatePresenter>());
    ASSERT_EQ(stage_live(state, "kept"), Outcome::Staged);
    c.change(state);
    // Uses the candidate that is already queued. The older frame survives, so these conditions are
    // checked before frames of the same candidate are removed.
    EXPECT_EQ(stage_live(state, "kept", 5, c.generation), Outcome::Inactive) << c.name;
    EXPECT_EQ(stage_editor(state, "new", c.generation), Outcome::Inactive) << c.name;
    EXPECT_EQ(staged_candidates(state), std::vector<std::string>{"kept"}) << c.name;
  }
}

TEST(RealtimeOutputStaging, WithoutARegisteredRecordEveryEntryPointIsInactive) {
  auto bytes = rgba(2, 2);
  EXPECT_EQ(stage_live_frame_bytes(nullptr, 1, 1, "c", 2, 2, 0, bytes), Outcome::Inactive);
  EXPECT_EQ(stage_live_producer_frame_bytes(nullptr, 1, 1, "c", 2, 2, 0, bytes), Outcome::Inactive);
  // The resident frame is empty as well, so the missing state has to be noticed before the frame
  // is looked at.
  EXPECT_EQ(stage_live_frame_resident(nullptr, 1, true, 1, "c", 2, 2, 0, {}), Outcome::Inactive);
  EXPECT_EQ(
      stage_realtime_output_frame_copy(nullptr, 1, "c", Origin::EditorRender, 0, 2, 2, 0, bytes),
      Outcome::Inactive);
  EXPECT_EQ(
      stage_realtime_output_frame_owned(nullptr, 1, "c", Origin::EditorRender, 0, 2, 2, 0, bytes),
      Outcome::Inactive);
  EXPECT_EQ(discard_live_frames_of_owner(nullptr, 1), 0u);
  auto target = native_canvas_output_target(nullptr);
  EXPECT_FALSE(target.current);
  EXPECT_EQ(target.activation_generation, 0u);
}

TEST(RealtimeOutputStaging, WithoutAPresenterTheFrameIsInactiveButItsOlderFramesGo) {
  RealtimeOutputState state;
  auto presenter = std::make_shared<ImmediatePresenter>();
  testing::open_activation(state, presenter);
  ASSERT_EQ(stage_live(state, "same"), Outcome::Staged);
  ASSERT_EQ(stage_live(state, "other"), Outcome::Staged);
  // Only the binding goes; the activation stays open and ready, so staging gets past those checks
  // and fails later.
  state.lock_native_presenter()->reset();
  EXPECT_EQ(stage_live(state, "same"), Outcome::Inactive);
  // The older "same" was removed although its replacement was refused: removal comes before the
  // presenter is looked up. Other candidates are untouched.
  EXPECT_EQ(staged_candidates(state), std::vector<std::string>{"other"});
}

TEST(RealtimeOutputStaging, AFullQueueEvictsOnlyItsOldestEditorFrame) {
  struct Case {
    const char* name;
    // Slots the presenter offers. The queue's limit is the smaller of this and 8: a capacity of 12
    // still refuses a ninth frame, while 3 accepts a third.
    uint64_t capacity;
    std::vector<Origin> queued;
    Origin next;
    Outcome outcome;
    size_t evicted;  // index into `queued`; SIZE_MAX: none
  } cases[] = {
      {"eight live, live", 8, std::vector<Origin>(8, Origin::LiveScheduled), Origin::LiveScheduled,
       Outcome::Full, SIZE_MAX},
      {"eight live, editor", 8, std::vector<Origin>(8, Origin::LiveScheduled), Origin::EditorRender,
       Outcome::Full, SIZE_MAX},
      {"eight producer, live", 8, std::vector<Origin>(8, Origin::LiveProducer),
       Origin::LiveScheduled, Outcome::Full, SIZE_MAX},
      {"one editor among them",
       8,
       {Origin::LiveScheduled, Origin::LiveScheduled, Origin::EditorRender, Origin::LiveScheduled,
        Origin::LiveScheduled, Origin::EditorRender, Origin::LiveScheduled, Origin::LiveScheduled},
       Origin::LiveScheduled,
       Outcome::Staged,
       2},
      {"capacity above eight", 12, std::vector<Origin>(8, Origin::LiveScheduled),
       Origin::LiveScheduled, Outcome::Full, SIZE_MAX},
      {"no free slot, empty queue", 0, {}, Origin::EditorRender, Outcome::Full, SIZE_MAX},
      {"three slots, two queued", 3, std::vector<Origin>(2, Origin::LiveScheduled),
       Origin::LiveScheduled, Outcome::Staged, SIZE_MAX},
  };
  for (const auto& c : cases) {
    RealtimeOutputState state;
    auto presenter = std::make_shared<ImmediatePresenter>();
    testing::open_activation(state, presenter);
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.queued.size(); ++i) {
      std::string candidate = "q" + std::to_string(i);
      auto staged = c.queued[i] == Origin::EditorRender ? stage_editor(state, candidate)
                                                        : stage_live(state, candidate);
      ASSERT_EQ(staged, Outcome::Staged) << c.name;
      // In the case with two editor frames q2 is left out, being the older one. q5 stays although
      // it is an editor frame too, and "next" goes to the end.
      if (i != c.evicted) expected.push_back(candidate);
    }
    // Set only after the queue has been filled, so the case's limit applies to the next frame and
    // not to the preparation.
    presenter->capacity = c.capacity;
    uint64_t sequence_before = state.lock_main()->last_staging_sequence;
    auto result =
        c.next == Origin::EditorRender ? stage_editor(state, "next") : stage_live(state, "next");
    EXPECT_EQ(result, c.outcome) << c.name;
    if (c.outcome == Outcome::Staged) expected.push_back("next");
    EXPECT_EQ(staged_candidates(state), expected) << c.name;
    uint64_t sequence_after = state.lock_main()->last_staging_sequence;
    // A sequence number is used up only by a frame that gets into the queue; a refusal leaves the
    // counter where it was.
    EXPECT_EQ(sequence_after, sequence_before + (c.outcome == Outcome::Staged ? 1 : 0)) << c.name;
  }
}

TEST(RealtimeOutputStaging, RestagingACandidateKeepsOnlyTheNewerFrame) {
  RealtimeOutputState state;
  testing::open_activation(state, std::make_shared<ImmediatePresenter>());
  ASSERT_EQ(stage_editor(state, "c"), Outcome::Staged);
  ASSERT_EQ(stage_live(state, "d"), Outcome::Staged);
  // The newer frame does not take over the old position: the first "c" is removed and this one is
  // appended, giving d, c. Origin and owner also come from the new call.
  ASSERT_EQ(stage_live(state, "c", 9), Outcome::Staged);
  auto core = state.lock_main();
  ASSERT_EQ(core->staged_frames.size(), 2u);
  EXPECT_EQ(core->staged_frames[0].candidate, "d");
  EXPECT_EQ(core->staged_frames[1].candidate, "c");
  EXPECT_EQ(core->staged_frames[1].origin, Origin::LiveScheduled);
  EXPECT_EQ(core->staged_frames[1].owner, 9u);
  EXPECT_GT(core->staged_frames[1].sequence, core->staged_frames[0].sequence);
}

TEST(RealtimeOutputStaging, MalformedFramesFailWithTheirTexts) {
  // Builds a frame that has a size but no real buffer behind its handle, which is enough because
  // these cases are refused on size or dimensions.
  auto resident = [](uint64_t size) {
    auto frame = std::make_shared<output_presenter::ResidentFrame>();
    frame->buffer = gpu::LayerBuffer(gpu::BufferHandle(), size);
    return GpuResident{frame};
  };
  struct Case {
    const char* name;
    std::function<StagingResult(RealtimeOutputState*)> stage;
    std::string error;
    bool pump = true;  // false: an editor entry point, which hands back its raw result
  } cases[] = {
      {"length",
       [](auto* s) { return stage_live_frame_bytes(s, kGeneration, 1, "c", 4, 4, 0, rgba(5, 5)); },
       "realtime output frame length 100 != 64 for 4x4 RGBA"},
      {"borrowed length",
       [](auto* s) {
         // One pixel gives 4 bytes, whereas 4 x 4 pixels of 4 bytes need 64.
         auto bytes = rgba(1, 1);
         return stage_live_producer_frame_bytes(s, kGeneration, 1, "c", 4, 4, 0, bytes);
       },
       "realtime output frame length 4 != 64 for 4x4 RGBA"},
      {"zero width",
       [](auto* s) { return stage_live_frame_bytes(s, kGeneration, 1, "c", 0, 4, 0, {}); },
       "realtime output frame dimensions must be non-zero"},
      {"zero height",
       [&](auto* s) {
         // A buffer of 0 bytes would match 4 x 0 pixels exactly, so only the check for zero
         // dimensions can refuse this frame.
         return stage_live_frame_resident(s, kGeneration, false, 1, "c", 4, 0, 0, resident(0));
       },
       "realtime output frame dimensions must be non-zero"},
      {"resident size",
       [&](auto* s) {
         return stage_live_frame_resident(s, kGeneration, true, 1, "c", 4, 4, 0, resident(60));
       },
       "resident realtime output buffer size 60 != 64 for 4x4 RGBA"},
      {"overflow",
       [](auto* s) {
         // Width times height still fits in 64 bits here; it is the further factor of 4 bytes per
         // pixel that overflows, so that step has to be checked as well.
         return stage_realtime_output_frame_owned(s, kGeneration, "c", Origin::EditorRender, 0,
                                                  0xFFFFFFFFu, 0xFFFFFFFFu, 0, {});
       },
       "realtime output frame dimensions overflow", false},
      {"empty owned candidate",
       [](auto* s) {
         // Both dimensions are zero too, yet the error is about the candidate, so the candidate is
         // checked first.
         return stage_realtime_output_frame_owned(s, kGeneration, "", Origin::EditorRender, 0, 0, 0,
                                                  0, {});
       },
       "realtime output candidate must not be empty", false},
      {"empty copied candidate",
       [](auto* s) {
         // The 1 x 1 frame and its 4 bytes agree, which leaves the empty candidate as the only
         // reason to refuse.
         auto bytes = rgba(1, 1);
         return stage_realtime_output_frame_copy(s, kGeneration, "", Origin::EditorRender, 0, 1, 1,
                                                 0, bytes);
       },
       "realtime output candidate must not be empty", false},
  };
  for (const auto& c : cases) {
    RealtimeOutputState state;
    testing::open_activation(state, std::make_shared<ImmediatePresenter>());
    auto result = c.stage(&state);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
    EXPECT_TRUE(staged_candidates(state).empty()) << c.name;

    // The same error after the window closed (still live) reaches the pump as Inactive.
    state.lock_main()->open = false;
    auto late = c.stage(&state);
    if (c.pump) {
      EXPECT_EQ(late, Outcome::Inactive) << c.name;
    } else {
      // The editor entry points find the malformed frame before they ask whether the output is
      // open, so closing it does not change their answer.
      EXPECT_EQ(late, StagingResult(std::unexpected(c.error))) << c.name;
    }
  }
}

TEST(RealtimeOutputStaging, FullTurnsInactiveForThePumpOnceTheOutputIsNoLongerCurrent) {
  RealtimeOutputState state;
  testing::open_activation(state, std::make_shared<ImmediatePresenter>());
  EXPECT_EQ(settle_staging_outcome(state, kGeneration, Outcome::Full), Outcome::Full);
  EXPECT_EQ(settle_staging_outcome(state, kGeneration, std::unexpected(std::string("e"))),
            StagingResult(std::unexpected(std::string("e"))));
  // Once the generation is out of date, a full queue or a malformed frame no longer matters to the
  // pump, and both are reported as Inactive.
  EXPECT_EQ(settle_staging_outcome(state, kGeneration + 1, Outcome::Full), Outcome::Inactive);
  EXPECT_EQ(settle_staging_outcome(state, kGeneration + 1, std::unexpected(std::string("e"))),
            Outcome::Inactive);
  // Staged is passed on even for an outdated generation, because the frame did enter the queue.
  EXPECT_EQ(settle_staging_outcome(state, kGeneration + 1, Outcome::Staged), Outcome::Staged);
}

TEST(RealtimeOutputStaging, TheStagingSequenceWrapsToOne) {
  RealtimeOutputState state;
  testing::open_activation(state, std::make_shared<ImmediatePresenter>());
  // One below the maximum: "a" takes the maximum itself and "b" wraps. The wrap skips 0 and
  // continues at 1.
  state.lock_main()->last_staging_sequence = std::numeric_limits<uint64_t>::max() - 1;
  ASSERT_EQ(stage_live(state, "a"), Outcome::Staged);
  ASSERT_EQ(stage_live(state, "b"), Outcome::Staged);
  auto core = state.lock_main();
  EXPECT_EQ(core->staged_frames[0].sequence, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(core->staged_frames[1].sequence, 1u);
}

TEST(RealtimeOutputStaging, WithdrawalAndOwnerDiscardIgnoreTheFlagsAndAPoisonedLock) {
  RealtimeOutputState state;
  testing::open_activation(state, std::make_shared<ImmediatePresenter>());
  ASSERT_EQ(stage_live(state, "a", 5), Outcome::Staged);
  ASSERT_EQ(stage_editor(state, "e"), Outcome::Staged);
  ASSERT_EQ(stage_live_producer_frame_bytes(&state, kGeneration, 5, "p", 2, 2, 0, rgba(2, 2)),
            Outcome::Staged);
  ASSERT_EQ(stage_live(state, "b", 6), Outcome::Staged);
  ASSERT_EQ(stage_live(state, "c", 5), Outcome::Staged);
  state.live.store(false);
  state.lock_main()->open = false;
  try {
    // The guard is destroyed while the exception unwinds, and that poisons the lock. Both removals
    // below have to work in spite of it.
    auto guard = state.lock_main();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  withdraw_realtime_output_candidate(&state, "b");
  // Counts a, p and c: scheduled and producer frames of owner 5 alike. b was withdrawn by name
  // just before, and the editor frame e is not a live one.
  EXPECT_EQ(discard_live_frames_of_owner(&state, 5), 3u);
  std::vector<std::string> left;
  for (const auto& frame : state.lock_main_ignoring_poison()->staged_frames) {
    left.push_back(frame.candidate);
  }
  EXPECT_EQ(left, std::vector<std::string>{"e"});
}

TEST(RealtimeOutputStaging, TheTargetIsCurrentOnlyForAnOpenReadyActivation) {
  RealtimeOutputState state;
  auto target = native_canvas_output_target(&state);
  EXPECT_FALSE(target.current);
  EXPECT_EQ(target.activation_generation, 0u);
  // Opened without a presenter, and the target is still current: only the activation's own state
  // decides.
  testing::open_activation(state, nullptr);
  target = native_canvas_output_target(&state);
  EXPECT_TRUE(target.current);
  EXPECT_EQ(target.activation_generation, kGeneration);
  state.lock_main()->ready = false;
  target = native_canvas_output_target(&state);
  EXPECT_FALSE(target.current);
  // The generation is still reported when the target is not current, so callers must look at
  // current and not take a non-zero generation as a sign of it.
  EXPECT_EQ(target.activation_generation, kGeneration);
}

TEST(RealtimeOutputStaging, TheEditorRenderHookStagesOnlyForTheActiveTarget) {
  auto state = std::make_shared<RealtimeOutputState>();
  EXPECT_FALSE(editor_canvas_output_hook(nullptr, "c"));
  // An empty hook tells the caller that there is nothing to stage for, which spares it a call for
  // each render.
  EXPECT_FALSE(editor_canvas_output_hook(state, "c")) << "no activation: no hook";

  testing::open_activation(*state, std::make_shared<ImmediatePresenter>());
  auto hook = editor_canvas_output_hook(state, "render-9");
  ASSERT_TRUE(hook);
  auto bytes = rgba(2, 2);
  ASSERT_TRUE(hook(bytes, 2, 2, 1));
  {
    // Released at the end of this block, before the hook is called again and staging needs the
    // lock.
    auto main = state->lock_main();
    ASSERT_EQ(main->staged_frames.size(), 1u);
    const auto& frame = main->staged_frames.front();
    EXPECT_EQ(frame.candidate, "render-9");
    EXPECT_EQ(frame.origin, Origin::EditorRender);
    EXPECT_EQ(frame.color_space, 1);
  }
  // The same 16 bytes are now declared as 4 x 4, which needs 64.
  auto wrong = hook(bytes, 4, 4, 0);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "realtime output frame length 16 != 64 for 4x4 RGBA");
  // The failed call used the same candidate, yet the earlier frame is still queued: a malformed
  // frame is refused before anything is removed.
  EXPECT_EQ(staged_candidates(*state), std::vector<std::string>{"render-9"});
}

}  // namespace
}  // namespace quorvane::realtime_output
