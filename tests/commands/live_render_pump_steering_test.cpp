// The page's steering of live runs: audio overrides, parameter batches, settlements,
// finalisation and status, on a runtime state of the test's own; the bodies directly and the
// wrappers through the dispatcher.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "commands/live_render_pump_commands.h"
#include "commands/live_render_pump_settle_command.h"
#include "commands/live_render_pump_update_commands.h"
#include "live/live_parameters.h"
#include "live/live_settlement.h"
#include "renderer/stack/stack_items.h"

namespace quorvane::commands {
namespace {

using live::LiveRenderPumpAudioOverrideValue;
using live::PresentationDisposition;
using shell::LivePumpCounter;
using shell::LivePumpPhase;
using shell::LivePumpRun;

// Exercises the steering functions for live runs against a private runtime state, mostly by direct
// calls and at the end through a dispatcher. The fixture registers runs in a chosen phase,
// forwards to the functions under test and records what their callbacks receive. Tests then read
// the run's own locks and counters to see what was stored. Many cases depend on order: revisions
// must rise, frames settle in sequence, and a run has to be stopped before it can be finalised.
// Refusals come in two kinds, an error text for a bad request and false or an empty result for one
// that no longer applies.
constexpr std::string_view kWindowText = "Live render pump commands require the main window, got ";

// Effect a starts with amount 0.5 and b with amount 1, the values later checks expect when a batch
// is refused. If the text does not parse, the failure is recorded and an empty list is returned,
// so the error result is not dereferenced.
std::shared_ptr<const shell::LiveStackItems> two_effects() {
  auto items = renderer::stack_items_from_text(
      R"([{"kind":"effect","id":"a","type":"glow","enabled":true,"order":0,"parameters":{"amount":0.5}},
          {"kind":"effect","id":"b","type":"glow","enabled":true,"order":1,"parameters":{"amount":1}}])");
  EXPECT_TRUE(items) << items.error();
  return std::make_shared<const shell::LiveStackItems>(items ? std::move(*items)
                                                             : shell::LiveStackItems{});
}

// Returns a reference into the list, so the list must stay alive while the result is used. The
// static fallback gives a missing id something valid to refer to after the failure is recorded.
const json::Value& effect_parameters(const shell::LiveStackItems& items, std::string_view id) {
  for (const renderer::StackItem& item : items) {
    const auto* effect = std::get_if<renderer::EffectDescriptor>(&item.value);
    if (effect && effect->id == id) return effect->parameters;
  }
  static const json::Value kNone;
  ADD_FAILURE() << "no effect " << id;
  return kNone;
}

live::ContinuousParameterChange change(std::string id, const char* parameters) {
  return {std::move(id), json::Value::parse(parameters)};
}

// Leaves `value` poisoned: its holder left by an exception.
template <class T>
void poison(base::Poisonable<T>& value) {
  // The guard has to be alive when the exception is thrown: unwinding destroys it, and that is
  // what marks the lock. Throwing after the guard's scope would leave the lock unpoisoned and the
  // final assertion would fail.
  try {
    auto guard = value.lock_ignoring_poison();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(value.is_poisoned());
}

// A native Canvas Output drain that always reports the same end.
struct FixedDrain : shell::CanvasOutputDrain {
  // An engaged end is the error text of a failed presentation; nullopt lets finalisation go ahead.
  explicit FixedDrain(std::optional<std::string> end) : end(std::move(end)) {}
  std::optional<std::string> outcome() override { return end; }
  std::optional<std::string> end;
};

class Steering : public ::testing::Test {
protected:
  // A ring of the test's own that is never installed: slot acknowledgements go nowhere.
  std::shared_ptr<shell::LiveRenderPumpRuntimeState> state_ =
      std::make_shared<shell::LiveRenderPumpRuntimeState>(
          std::make_shared<shared_frames::SharedFrameRingState>());
  std::vector<std::uint64_t> discarded_;
  std::vector<std::pair<std::string, bool>> resolved_;

  // Gives the run the two-effect list and writes the phase straight into its status, so no pump
  // has to start. A failed registration yields nullptr after recording the failure; the tests
  // dereference the result without checking it.
  std::shared_ptr<LivePumpRun> register_run(
      LivePumpPhase phase, shell::LivePumpTransport transport =
                               shell::WindowsSharedBufferTransport{"doc"}) {
    auto registered = shell::register_live_pump_run(*state_, std::move(transport), two_effects());
    EXPECT_TRUE(registered) << registered.error();
    if (!registered) return nullptr;
    set_phase(*registered->run, phase);
    return registered->run;
  }
  static void set_phase(LivePumpRun& run, LivePumpPhase phase) {
    std::lock_guard lock(run.status().mutex);
    run.status().status.phase = phase;
  }
  // A failed ASSERT_TRUE leaves only this helper, not the calling test, which would carry on with
  // a run that has not stopped.
  static void stop(LivePumpRun& run) {
    ASSERT_TRUE(shell::finish_live_pump_run(run.slot, shell::LivePumpStopReason::requested));
  }

  std::expected<bool, std::string> overrides(std::uint64_t run_id, std::uint64_t revision,
                                             const std::vector<LiveRenderPumpAudioOverrideValue>& values,
                                             std::string_view window = "main") {
    return live::apply_live_pump_audio_overrides(*state_, window, run_id, revision, values);
  }
  // The between_passes hook is handed through so that a test can commit a rival batch after this
  // one has read the list and before it commits. It is empty by default.
  std::expected<bool, std::string> parameters(
      std::uint64_t run_id, std::uint64_t revision,
      const std::vector<live::ContinuousParameterChange>& changes, std::string_view window = "main",
      const std::function<void()>& between_passes = {}) {
    return live::update_live_render_pump_parameters(*state_, window, run_id, revision, changes,
                                                    between_passes);
  }
  // Reports the frame as presented; the dropped disposition is exercised by the wrapper test. The
  // callback records each candidate with its accepted flag and answers true, which an accepted
  // settlement passes on as realtime_output_resolved.
  std::expected<std::optional<live::PresentationSettlement>, std::string> settle(
      std::uint64_t run_id, std::uint64_t sequence, std::optional<std::string> candidate = {},
      std::string_view window = "main") {
    return live::settle_live_render_pump_presentation(
        *state_, window, {run_id, sequence, PresentationDisposition::presented, std::move(candidate)},
        [this](std::string_view c, bool accepted) {
          resolved_.emplace_back(std::string(c), accepted);
          return true;
        });
  }
  // Collects the ids passed to the discard callback, which lets tests tell a first finalisation
  // from a repeated one.
  std::expected<bool, std::string> finalize(std::uint64_t run_id, std::string_view window = "main") {
    return finalize_live_render_pump_presentation(
        *state_, window, run_id, [this](std::uint64_t id) { discarded_.push_back(id); });
  }

  // Returns a copy, so the lock is held only while the snapshot is copied and the assertions run
  // without it.
  static shell::LiveAudioOverrideSnapshot stored_overrides(LivePumpRun& run) {
    return *run.audio_overrides.lock_ignoring_poison();
  }
};

// The checks of an override call in their order, each failure storing nothing.
TEST_F(Steering, OverridesAreCheckedBeforeTheyAreStored) {
  auto run = register_run(LivePumpPhase::prepared);
  const std::uint64_t id = run->run_id;
  const auto one = [](std::string target, std::string path = "gain", double value = 0.5) {
    return std::vector<LiveRenderPumpAudioOverrideValue>{{std::move(target), std::move(path), value}};
  };
  // All 513 targets are distinct, so the count is the only rule this list breaks. Removing one
  // later gives exactly the permitted 512.
  std::vector<LiveRenderPumpAudioOverrideValue> many(513);
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = {"t" + std::to_string(i), "gain", 1.0};

  const std::string target_text(live::kBadOverrideTargetId);
  const std::string path_text(live::kBadOverrideParameterPath);
  struct Row {
    const char* what;
    std::uint64_t run_id;
    std::uint64_t revision;
    std::vector<LiveRenderPumpAudioOverrideValue> values;
    std::string error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Apart from the first row, each breaks a single rule. That one also names a run that is not
  // current, which would answer false, so getting the revision error proves the revision is
  // checked first. In the duplicate row, t/mix sits between the two t/gain entries: repeats need
  // not be adjacent, and one target may carry several paths.
  const Row rows[] = {
      {"revision 0 of a run that is not current", id + 5, 0, one("t"),
       "Live render pump audio override revision must be positive"},
      {"513 overrides", id, 1, many, "Live render pump audio override snapshot exceeds 512 values"},
      {"257-byte target", id, 1, one(std::string(257, 'x')), target_text},
      {"empty target", id, 1, one(""), target_text},
      {"tab in the target", id, 1, one("a\tb"), target_text},
      {"DEL in the target", id, 1, one("a\x7f"), target_text},
      {"U+0085 in the target", id, 1, one("a\xc2\x85"), target_text},
      {"malformed UTF-8 target", id, 1, one("a\xc3"), target_text},
      {"513-byte path", id, 1, one("t", std::string(513, 'p')), path_text},
      {"newline in the path", id, 1, one("t", "a\nb"), path_text},
      {"infinite value", id, 1, one("t", "gain", inf), "Live render pump audio override values must be finite"},
      {"NaN value", id, 1, one("t", "gain", std::nan("")), "Live render pump audio override values must be finite"},
      {"duplicate pair", id, 1, {{"t", "gain", 1}, {"t", "mix", 2}, {"t", "gain", 3}},
       "Live render pump audio override snapshot contains a duplicate target/path pair"},
  };
  for (const Row& row : rows) {
    auto answer = overrides(row.run_id, row.revision, row.values);
    ASSERT_FALSE(answer) << row.what;
    EXPECT_EQ(answer.error(), row.error) << row.what;
  }
  // No row stored anything, which is also why revision 1 is still free for the valid call below.
  EXPECT_FALSE(stored_overrides(*run).values);

  // The largest snapshot and the longest texts pass; U+00A0 is no control character.
  many.pop_back();
  // Both texts sit exactly on their limits, 256 bytes for the target and 512 for the path. The
  // value shows that a very large negative number is accepted as long as it is finite.
  many.back() = {std::string(256, 'x'), std::string(512, 'p'), -1e300};
  // U+00A0 is encoded as C2 A0 and the refused U+0085 as C2 85. They share a lead byte, so the
  // check has to tell the code points apart and cannot refuse on C2 alone.
  many.front() = {"caf\xc3\xa9\xc2\xa0", "gain", 0};
  ASSERT_EQ(overrides(id, 1, many), true);
  auto stored = stored_overrides(*run);
  ASSERT_TRUE(stored.values);
  EXPECT_EQ(stored.revision, 1u);
  EXPECT_EQ(stored.values->size(), 512u);
  EXPECT_EQ(stored.values->at(std::string(256, 'x')).at(std::string(512, 'p')), -1e300);
}

TEST_F(Steering, OverridesReplaceTheSnapshotOfTheCurrentRunOnly) {
  auto run = register_run(LivePumpPhase::running);
  const std::uint64_t id = run->run_id;
  // The first revision may be 3: it only has to exceed the stored one, and gaps are allowed.
  ASSERT_EQ(overrides(id, 3, {{"t", "gain", 0.25}, {"t", "mix", 1}, {"u", "gain", 2}}), true);

  auto repeated = overrides(id, 3, {{"t", "gain", 0.5}});
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error(), "Live render pump audio override revision must increase beyond 3");
  // An empty list gets no exemption; clearing the overrides also needs a higher revision.
  auto lower = overrides(id, 2, {});
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error(), "Live render pump audio override revision must increase beyond 3");
  EXPECT_EQ(stored_overrides(*run).values->at("t").at("gain"), 0.25);

  // The snapshot is replaced as a whole; an empty one removes every override.
  ASSERT_EQ(overrides(id, 4, {{"u", "mix", 7}}), true);
  // Besides all of t, the old u/gain entry must be gone, so nothing is merged within a target
  // either.
  const shell::LiveAudioOverrideTable only_u{{"u", {{"mix", 7}}}};
  EXPECT_EQ(*stored_overrides(*run).values, only_u);
  ASSERT_EQ(overrides(id, 5, {}), true);
  // The table is present but empty here, unlike a run that was never given overrides, whose values
  // are unset.
  EXPECT_TRUE(stored_overrides(*run).values->empty());
  EXPECT_EQ(stored_overrides(*run).revision, 5u);

  // Another id, a stopped run and a superseded run answer false and keep their snapshot.
  EXPECT_EQ(overrides(id + 1, 6, {{"t", "gain", 1}}), false);
  stop(*run);
  // Revision 6 would be high enough after 5, so the false answer comes from the run having stopped
  // and not from its revision.
  EXPECT_EQ(overrides(id, 6, {{"t", "gain", 1}}), false);
  // Revisions are counted per run: the new run accepts 1 although the old one had reached 5.
  auto next = register_run(LivePumpPhase::prepared);
  EXPECT_EQ(overrides(id, 7, {{"t", "gain", 1}}), false);
  EXPECT_EQ(stored_overrides(*run).revision, 5u);
  EXPECT_EQ(overrides(next->run_id, 1, {{"t", "gain", 1}}), true);

  // A natively presenting run evaluates its own audio program.
  auto native = register_run(LivePumpPhase::running, shell::NativePresentTransport{5, 0, 9});
  // This run is current and the request well formed, so the refusal rests on the transport alone.
  // It is an error and not false, and nothing is stored.
  auto refused = overrides(native->run_id, 1, {{"t", "gain", 1}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "NativePresent Live audio is evaluated by its immutable native program");
  EXPECT_FALSE(stored_overrides(*native).values);
}

TEST_F(Steering, ParameterBatchesCommitOnlyWhatTheyRead) {
  auto run = register_run(LivePumpPhase::running);
  const std::uint64_t id = run->run_id;
  // Turns either outcome into text, so an unexpected success shows up as "answered true" or
  // "answered false" in the failure message and the missing error is not read.
  const auto fails_with = [](const std::expected<bool, std::string>& answer) {
    return answer ? std::string("answered ") + (*answer ? "true" : "false") : answer.error();
  };

  EXPECT_EQ(fails_with(parameters(id, 1, {})), "Continuous parameter batch must contain 1 to 512 effects");
  EXPECT_EQ(parameters(id + 1, 1, {}), false);  // not registered: nothing is validated
  // In this batch and the next the first change is valid by itself. Effect a must still read 0.5
  // afterwards, which shows that a batch is applied whole or not at all.
  EXPECT_EQ(fails_with(parameters(id, 1, {change("a", R"({"amount":2})"), change("a", R"({"amount":3})")})),
            "Duplicate continuous parameter target");
  EXPECT_EQ(fails_with(parameters(id, 1, {change("a", R"({"amount":2})"), change("nope", "{}")})),
            "Unknown continuous parameter target: nope");
  {
    // The inner block releases the guard before the next batch, which needs the same lock.
    auto stored = run->live_parameters.lock_ignoring_poison();
    EXPECT_EQ(stored->revision, 0u);
    EXPECT_EQ(effect_parameters(*stored->items, "a"), json::Value::parse(R"({"amount":0.5})"));
  }

  // A second writer commits between the read and the commit: the first batch is refused and
  // the second writer's list stays.
  auto raced = parameters(id, 2, {change("a", R"({"amount":2})")}, "main", [&] {
    // The rival goes to the run directly with revision 5 while the outer batch carries 2. The
    // outer call has already read the list at revision 0, so it is refused as concurrent and not
    // for its low number.
    ASSERT_EQ(live::update_live_pump_run_parameters(*run, 5, std::vector{change("b", R"({"amount":9})")}),
              true);
  });
  EXPECT_EQ(fails_with(raced), "Concurrent continuous parameter update");
  {
    auto stored = run->live_parameters.lock_ignoring_poison();
    EXPECT_EQ(stored->revision, 5u);
    // Effect a keeps 0.5 although the rival touched only b: the refused batch is not merged into
    // the newer list.
    EXPECT_EQ(effect_parameters(*stored->items, "a"), json::Value::parse(R"({"amount":0.5})"));
    EXPECT_EQ(effect_parameters(*stored->items, "b"), json::Value::parse(R"({"amount":9})"));
  }
  // Equal is not enough: 5 is refused after 5, and the same effect is then updated with 6.
  EXPECT_EQ(fails_with(parameters(id, 5, {change("a", "{}")})), "Continuous parameter revision must increase");
  ASSERT_EQ(parameters(id, 6, {change("a", R"({"amount":2})")}), true);

  // A run that stops is no longer current: its batches answer false before any check.
  stop(*run);
  // An empty list and a revision below 6 would each be an error on a current run, so false shows
  // that neither was looked at.
  EXPECT_EQ(parameters(id, 1, {}), false);
}

TEST_F(Steering, SharedBufferFramesSettleOneByOneInOrder) {
  auto run = register_run(LivePumpPhase::running);
  const std::uint64_t id = run->run_id;
  // Marks frames 1 to 3 as posted without running a pump. A settlement is checked against this
  // counter and the number already settled.
  run->posted_frames.store(3);
  // Reduces an answer to the sequence it settled, or nullopt when the call was valid but not
  // accepted. An error is recorded as a test failure, so it cannot pass for a refusal.
  const auto settled = [&](std::uint64_t sequence) -> std::optional<std::uint64_t> {
    auto answer = settle(id, sequence);
    EXPECT_TRUE(answer) << answer.error();
    if (!answer || !*answer) return std::nullopt;
    return (*answer)->settled_sequence;
  };
  // Only the sequence right after the last settled one is taken, and only up to the posted count.
  // After 1, frame 3 skips 2 and is refused; after 2, frame 4 lies beyond the 3 posted; after 3,
  // repeating it finds nothing owed.
  EXPECT_EQ(settled(1), 1u);
  EXPECT_EQ(settled(3), std::nullopt);  // 2 is still owed
  EXPECT_EQ(settled(0), std::nullopt);
  EXPECT_EQ(settled(2), 2u);
  EXPECT_EQ(settled(4), std::nullopt);  // not published yet
  EXPECT_EQ(settled(3), 3u);
  EXPECT_EQ(settled(3), std::nullopt);
  // Seven calls were made, but only the three accepted ones count; a refused settlement leaves the
  // counter alone.
  EXPECT_EQ(shell::read_live_pump_run_status(*run).counter(LivePumpCounter::presentedFrames), 3u);

  // The candidate names the settled frame; a given one is resolved, also when not accepted.
  auto mismatch = settle(7, 4, "live-render-pump:7:3");
  // Run 7 is not registered, yet the answer is an error and not an empty result: the candidate is
  // compared with the request before the run is looked up. Here it names frame 3 while the request
  // names 4.
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "Live render pump settlement candidate identity mismatch");
  run->posted_frames.store(4);
  const std::string four = "live-render-pump:" + std::to_string(id) + ":4";
  auto accepted = settle(id, 4, four);
  ASSERT_TRUE(accepted && *accepted);
  EXPECT_EQ((*accepted)->realtime_output_resolved, true);
  // A shared-buffer run has no held frame to hand back, unlike the native run further down.
  EXPECT_FALSE((*accepted)->next_frame);
  const std::string five = "live-render-pump:" + std::to_string(id) + ":5";
  // Frame 5 is past the 4 posted, so nothing settles, but its candidate is still resolved, with
  // false. Comparing the whole result with nullopt also fails on an error, so this checks for a
  // quiet refusal.
  EXPECT_EQ(settle(id, 5, five), std::nullopt);
  const std::vector<std::pair<std::string, bool>> resolved{{four, true}, {five, false}};
  EXPECT_EQ(resolved_, resolved);
}

TEST_F(Steering, APreparedRunCountsStaleOutputs) {
  auto run = register_run(LivePumpPhase::prepared);
  run->posted_frames.store(1);
  const std::string candidate = "live-render-pump:" + std::to_string(run->run_id) + ":1";
  auto answer = settle(run->run_id, 1, candidate);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  // The empty answer differs from an ordinary refusal: the frame is consumed and settled_frames
  // moves from 0 to 1. It counts as stale and not as presented, and its candidate is resolved with
  // false.
  EXPECT_EQ(run->settled_frames.load(), 1u);
  const auto status = shell::read_live_pump_run_status(*run);
  EXPECT_EQ(status.counter(LivePumpCounter::staleOutputs), 1u);
  EXPECT_EQ(status.counter(LivePumpCounter::presentedFrames), 0u);
  const std::vector<std::pair<std::string, bool>> resolved{{candidate, false}};
  EXPECT_EQ(resolved_, resolved);
}

TEST_F(Steering, ANativeRunHandsOutTheNextFrameItHolds) {
  auto run = register_run(LivePumpPhase::running, shell::NativePresentTransport{5, 0, 9});
  live::LiveRenderPumpFrameReport report;
  report.runId = run->run_id;
  report.sequence = 1;
  ASSERT_TRUE(live::publish_native_terminal_frame(*run, report));
  report.sequence = 4;
  // Frame 1 is posted and not yet acknowledged, so frame 4 is held back and the call returns
  // false. The settlement of frame 1 delivers it.
  EXPECT_FALSE(live::publish_native_terminal_frame(*run, report));  // waits for the page

  EXPECT_EQ(settle(run->run_id, 4), std::nullopt);  // 1 is awaited
  auto first = settle(run->run_id, 1);
  ASSERT_TRUE(first && *first);
  // Settling frame 1 releases the held report as JSON and moves posted_frames to 4, so the page
  // gets its next frame in the answer itself.
  ASSERT_TRUE((*first)->next_frame);
  EXPECT_NE((*first)->next_frame->find(R"("sequence":4)"), std::string::npos) << *(*first)->next_frame;
  // No candidate was given, so this stays unset, which is different from a candidate resolved with
  // false.
  EXPECT_FALSE((*first)->realtime_output_resolved);
  EXPECT_EQ(run->posted_frames.load(), 4u);
  // Native runs may skip numbers: after 1 the awaited frame is the posted one, 4, and not 2. The
  // settled_frames value is therefore the last sequence here and not a count of settled frames.
  auto second = settle(run->run_id, 4);
  ASSERT_TRUE(second && *second);
  EXPECT_FALSE((*second)->next_frame);
  EXPECT_EQ(run->settled_frames.load(), 4u);

  // The candidate matches the run and sequence of the request, so the identity check passes and
  // the transport is the reason for the refusal.
  auto candidate = settle(run->run_id, 5, "live-render-pump:" + std::to_string(run->run_id) + ":5");
  ASSERT_FALSE(candidate);
  EXPECT_EQ(candidate.error(), "native Live observer acknowledgements cannot resolve output candidates");
}

TEST_F(Steering, FinalisationClosesSettledRunsAndRemembersTheNewestEight) {
  auto first = register_run(LivePumpPhase::running);
  const std::uint64_t id = first->run_id;
  // A running run and an unknown id get the same false, not an error, so the caller can simply try
  // again after the run has stopped.
  EXPECT_EQ(finalize(id), false);  // still running
  EXPECT_EQ(finalize(id + 100), false);
  stop(*first);
  EXPECT_EQ(finalize(id), true);
  // The first call removed the run from the registry, so this true comes from the remembered id.
  // The discard callback must not run again, hence the single entry expected below.
  EXPECT_EQ(finalize(id), true);
  EXPECT_EQ(discarded_, std::vector<std::uint64_t>{id});
  EXPECT_TRUE(*first->finalized.lock_ignoring_poison());
  EXPECT_FALSE(*first->shared_frames_held.lock_ignoring_poison());
  EXPECT_TRUE(state_->registry.lock_ignoring_poison()->runs.empty());

  // Eight more: the ninth finalisation drops the oldest id.
  std::vector<std::uint64_t> ids;
  // With the first run this makes nine finalisations for a memory of eight, so exactly one id has
  // to fall out.
  for (int i = 0; i < 8; ++i) {
    auto run = register_run(LivePumpPhase::running);
    stop(*run);
    ids.push_back(run->run_id);
    ASSERT_EQ(finalize(run->run_id), true);
  }
  // The remembered ids are kept oldest first, in the order of finalisation.
  const std::deque<std::uint64_t> newest(ids.begin(), ids.end());
  EXPECT_EQ(state_->registry.lock_ignoring_poison()->finalized_run_ids, newest);
  // Once forgotten, a finalised id is answered like an unknown one. The oldest id still remembered
  // keeps answering true.
  EXPECT_EQ(finalize(id), false);
  EXPECT_EQ(finalize(ids.front()), true);
}

// A presentation that ended in error keeps its run open on every attempt.
TEST_F(Steering, FinalisationKeepsARunWhosePresentationFailed) {
  auto run = register_run(LivePumpPhase::running, shell::NativePresentTransport{5, 0, 9});
  *run->canvas_output_binding.lock_ignoring_poison() =
      std::make_shared<FixedDrain>(std::string("present failed"));
  stop(*run);
  // The failure is reported as false and not as an error, and the second call shows that the first
  // did not mark the run as finalised.
  EXPECT_EQ(finalize(run->run_id), false);
  EXPECT_EQ(finalize(run->run_id), false);
  EXPECT_FALSE(*run->finalized.lock_ignoring_poison());
  // The run was stopped as requested, but the drain's error takes over as the stop reason.
  EXPECT_EQ(shell::read_live_pump_run_status(*run).stopReason, shell::LivePumpStopReason::presentFailed);
  EXPECT_TRUE(state_->registry.lock_ignoring_poison()->runs.contains(run->run_id));
  // The run stays registered and its frames are not discarded, so nothing is released while the
  // presentation counts as failed.
  EXPECT_TRUE(discarded_.empty());

  *run->canvas_output_binding.lock_ignoring_poison() = std::make_shared<FixedDrain>(std::nullopt);
  // The outcome is read afresh on each attempt: with a drain that reports no error, the same run
  // can now be finalised.
  EXPECT_EQ(finalize(run->run_id), true);
}

// Every body refuses another window, after its arguments and before anything else.
TEST_F(Steering, EveryCommandAnswersOnlyTheMainWindow) {
  auto run = register_run(LivePumpPhase::running);
  // One posted frame makes the settlement below valid in everything but its window, so a missing
  // window check would show as a changed counter.
  run->posted_frames.store(1);
  const std::uint64_t id = run->run_id;
  using Body = std::function<std::optional<std::string>(std::string_view)>;
  // Drops the differing success types, so all five functions fit one table. A call that wrongly
  // succeeds yields nullopt and fails the comparison.
  const auto error_of = [](const auto& answer) -> std::optional<std::string> {
    if (answer) return std::nullopt;
    return answer.error();
  };
  const std::pair<const char*, Body> bodies[] = {
      {"overrides", [&](std::string_view w) { return error_of(overrides(id, 1, {}, w)); }},
      {"parameters", [&](std::string_view w) { return error_of(parameters(id, 1, {change("a", "{}")}, w)); }},
      {"settlement", [&](std::string_view w) { return error_of(settle(id, 1, {}, w)); }},
      {"finalisation", [&](std::string_view w) { return error_of(finalize(id, w)); }},
      {"status", [&](std::string_view w) { return error_of(get_live_render_pump_status(*state_, w)); }},
  };
  for (const auto& [what, body] : bodies) {
    // The name has to match exactly: a capital letter, a trailing space and an empty name are all
    // refused, and the error repeats the name as it was given.
    for (std::string_view window : {"realtime-output", "Main", "main ", ""}) {
      EXPECT_EQ(body(window), std::string(kWindowText) + std::string(window)) << what << " " << window;
    }
  }
  EXPECT_FALSE(stored_overrides(*run).values);
  EXPECT_EQ(run->live_parameters.lock_ignoring_poison()->revision, 0u);
  EXPECT_EQ(run->settled_frames.load(), 0u);
  EXPECT_TRUE(resolved_.empty());
}

// Locks left poisoned by a failed holder are used as they are.
TEST_F(Steering, PoisonedLocksNeitherFailNorBlock) {
  auto run = register_run(LivePumpPhase::running);
  run->posted_frames.store(1);
  const std::uint64_t id = run->run_id;
  // Both the shared locks of the state and the run's own are poisoned before the first call, so
  // every step below has to get through at least one of them.
  poison(state_->registry);
  poison(state_->slots);
  poison(run->audio_overrides);
  poison(run->live_parameters);
  poison(run->finalized);
  poison(run->shared_frames_held);

  EXPECT_EQ(overrides(id, 1, {{"t", "gain", 1}}), true);
  EXPECT_EQ(parameters(id, 1, {change("a", R"({"amount":2})")}), true);
  auto settled = settle(id, 1);
  ASSERT_TRUE(settled && *settled);
  auto status = get_live_render_pump_status(*state_, "main");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find(R"("presentedFrames":1)"), std::string::npos) << *status;
  stop(*run);
  EXPECT_EQ(finalize(id), true);
  // Using a poisoned lock does not clear its mark, even after the calls have completed normally.
  EXPECT_TRUE(state_->registry.is_poisoned());
}

// The wrappers: arguments in order, their errors, both forms of the records, and the answers.
TEST_F(Steering, WrappersTakeTheirArgumentsFirst) {
  shell::Dispatcher dispatcher;
  register_live_render_pump_update_commands(dispatcher, state_,
                                            [this](std::uint64_t id) { discarded_.push_back(id); });
  // The settlement command gets an empty callback; the settlement rows below carry no candidate
  // that would need one.
  register_live_render_pump_settle_command(dispatcher, state_, {});
  auto run = register_run(LivePumpPhase::running);
  run->posted_frames.store(1);
  const std::string id = std::to_string(run->run_id);
  // The resolver writes into a local promise by reference, so the wait on the future has to finish
  // before this lambda returns.
  const auto call = [&](std::string name, const std::string& args, std::string window = "main") {
    std::promise<shell::CommandResult> done;
    auto answered = done.get_future();
    shell::Invoke invoke{std::move(name), std::move(window), args,
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    auto result = answered.get();
    return result ? result->json : "error: " + result.error();
  };
  // Left without its closing brace on purpose: each row appends the remaining fields, or just the
  // brace, to complete the object.
  const std::string runs = R"({"runId":)" + id;

  struct Row {
    const char* name;
    std::string args;
    const char* window;
    std::string answer;
  };
  // The rows share one run and go in order. A missing runId is reported even from the wrong
  // window, while complete arguments from there get the window error. Neither refusal uses up
  // revision 1, so the later valid row can still take it. Records may be arrays or objects, and
  // the extra unit field is ignored.
  const Row rows[] = {
      {"update_live_render_pump_audio_overrides", runs + R"(,"revision":1,"overrides":[{"targetId":"t","parameterPath":"p"}]})",
       "main",
       "error: invalid args `overrides` for command `update_live_render_pump_audio_overrides`: missing field `value`"},
      {"update_live_render_pump_audio_overrides", R"({"revision":1,"overrides":[]})", "realtime-output",
       "error: invalid args `runId` for command `update_live_render_pump_audio_overrides`: "
       "command update_live_render_pump_audio_overrides missing required key runId"},
      {"update_live_render_pump_audio_overrides", runs + R"(,"revision":1,"overrides":[]})", "realtime-output",
       "error: " + std::string(kWindowText) + "realtime-output"},
      {"update_live_render_pump_audio_overrides",
       runs + R"(,"revision":1,"overrides":[["t","gain",1.5],{"targetId":"u","parameterPath":"mix","value":2,"unit":"db"}]})",
       "main", "true"},
      {"update_live_render_pump_parameters", runs + R"(,"revision":1,"changes":[{"id":"a"}]})", "main",
       "error: invalid args `changes` for command `update_live_render_pump_parameters`: missing field `parameters`"},
      {"update_live_render_pump_parameters", runs + R"(,"revision":1,"changes":[["a",{"amount":3}]]})", "main", "true"},
      {"update_live_render_pump_parameters", R"({"runId":999,"revision":1,"changes":[]})", "main", "false"},
      {"settle_live_render_pump_presentation", runs + R"(,"sequence":1,"disposition":"shown"})", "main",
       "error: invalid args `disposition` for command `settle_live_render_pump_presentation`: "
       "unknown variant `shown`, expected `presented` or `dropped`"},
      {"settle_live_render_pump_presentation", runs + R"(,"sequence":1,"disposition":{"dropped":null}})", "main",
       R"({"status":{"runId":)" + id},
      {"finalize_live_render_pump_presentation", runs + "}", "main", "false"},
      {"finalize_live_render_pump_presentation", R"({"runId":"1"})", "main",
       "error: invalid args `runId` for command `finalize_live_render_pump_presentation`: "
       "invalid type: string \"1\", expected u64"},
  };
  for (const Row& row : rows) {
    const std::string answer = call(row.name, row.args, row.window);
    // Only the start is compared, because a successful settlement answers with a whole status
    // object. An answer shorter than expected fails as well.
    EXPECT_EQ(answer.substr(0, row.answer.size()), row.answer) << row.name << " " << row.args;
  }
  // Both record forms end up in one table: t/gain came from the array and u/mix from the object.
  const shell::LiveAudioOverrideTable stored{{"t", {{"gain", 1.5}}}, {"u", {{"mix", 2}}}};
  EXPECT_EQ(*stored_overrides(*run).values, stored);
  EXPECT_EQ(effect_parameters(*run->live_parameters.lock_ignoring_poison()->items, "a"),
            json::Value::parse(R"({"amount":3})"));
  // The object form {"dropped":null} was read as dropped, so the settlement raised this counter.
  EXPECT_EQ(shell::read_live_pump_run_status(*run).counter(LivePumpCounter::droppedPresentations), 1u);
  stop(*run);
  // The same arguments answered false in the table while the run was going; stopping it is the
  // only change in between.
  EXPECT_EQ(call("finalize_live_render_pump_presentation", runs + "}"), "true");
}

}  // namespace
}  // namespace quorvane::commands
