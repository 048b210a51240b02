// The page's acknowledgements of live frames: in-order settlement of shared-buffer frames
// with their ring slots and Canvas Output candidates, the observer hand-out of native
// reports, the counters, the ignored cases and the refusals.
#include "live/live_settlement.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "live_test_ring.h"
#include "shared_frames/shared_frame_ring.h"

namespace quorvane::live {
namespace {

using shell::LivePumpCounter;
using shell::LivePumpPhase;
using shared_frames::SharedFrameSlotStatus;

constexpr std::string_view kDocument = "doc-1";

// Each test sets up one run on the fixture's own ring and pump state, then acknowledges frames
// through settle. Runs have no worker here: the helpers post frames, publish reports and raise the
// posted count by hand, so a test fixes exactly what the page may acknowledge.
class LiveSettlementTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(test_ring_.install(kDocument)); }

  // Registers a run of `transport` and sets it running.
  std::shared_ptr<shell::LivePumpRun> running(shell::LivePumpTransport transport) {
    auto registered = shell::register_live_pump_run(state_, std::move(transport));
    EXPECT_TRUE(registered.has_value());
    auto run = registered->run;
    // The phase is written under the status mutex, held until the helper returns. Registration
    // alone leaves a run prepared, and an acknowledgement would then count as a stale output
    // instead of a presented frame.
    std::lock_guard lock(run->status().mutex);
    run->status().status.phase = LivePumpPhase::running;
    return run;
  }

  // A shared-buffer run that posted `frames` frames (sequences 1..frames) into the ring.
  std::shared_ptr<shell::LivePumpRun> shared_run_with_posts(std::uint64_t frames) {
    auto run = running(shell::WindowsSharedBufferTransport{std::string(kDocument)});
    EXPECT_TRUE(shared_frames::claim_shared_frame_ring(*ring_, kDocument, run->run_id));
    // One 4 x 4 frame at 4 bytes a pixel is 64 bytes, well inside the 4096 bytes of the test
    // ring's buffers.
    const std::vector<std::uint8_t> pixels(4 * 4 * 4, 9);
    for (std::uint64_t sequence = 1; sequence <= frames; ++sequence) {
      auto posted = shared_frames::post_live_frame_bytes(*ring_, kDocument, run->run_id, sequence,
                                                         4, 4, 0, pixels);
      EXPECT_TRUE(posted && posted->post.outcome == shared_frames::kLivePostPosted);
      // Settlement ignores a sequence above this count, so it must follow each post: after three
      // posts, 3 can settle in its turn but 4 cannot.
      run->posted_frames.store(sequence);
    }
    return run;
  }

  // The answer has three forms: an error is a refusal, an empty optional is an ignored
  // acknowledgement, and a value is a frame that was settled. Tests therefore check the outer
  // result before the inner one.
  std::expected<std::optional<PresentationSettlement>, std::string> settle(
      std::uint64_t run_id, std::uint64_t sequence,
      PresentationDisposition disposition = PresentationDisposition::presented,
      std::optional<std::string> candidate = std::nullopt, std::string_view window = "main") {
    // The callback stands in for the Canvas Output side. It records each candidate with its
    // verdict, in call order, and hands the verdict back as the result of resolving.
    return settle_live_render_pump_presentation(
        state_, window, {run_id, sequence, disposition, std::move(candidate)},
        [this](std::string_view c, bool accepted) {
          resolved_.emplace_back(std::string(c), accepted);
          return accepted;
        });
  }

  std::vector<SharedFrameSlotStatus> slot_statuses() { return test_ring_.slot_statuses(); }

  // A native run's observer slot holding report `awaited` (awaited) and `newest` (waiting).
  void observe(shell::LivePumpRun& run, std::uint64_t awaited, std::uint64_t newest) {
    // Only the first report is emitted, as nothing is awaited yet; later ones wait, and a newer
    // one replaces the older. With 10 to 12, report 10 goes out, 11 is overwritten and 12 is left
    // waiting.
    for (std::uint64_t sequence = awaited; sequence <= newest; ++sequence) {
      LiveRenderPumpFrameReport report;
      report.runId = run.run_id;
      report.sequence = sequence;
      report.nativePresented = true;
      const auto emitted = publish_native_terminal_frame(run, report);
      EXPECT_EQ(emitted.has_value(), sequence == awaited) << sequence;
    }
    // Only the awaited report has reached the page, so the posted count stops there even though
    // newer ones were published.
    run.posted_frames.store(awaited);
  }

  // Declaration order matters: ring_ copies the pointer held by test_ring_, and state_ is built
  // from ring_.
  testing::TestEditorRing test_ring_{4096};
  std::shared_ptr<shared_frames::SharedFrameRingState> ring_ = test_ring_.ring;
  shell::LiveRenderPumpRuntimeState state_{ring_};
  std::vector<std::pair<std::string, bool>> resolved_;
};

// The settled count moves by one frame at a time and never passes the posted count. With three
// posts, 2 is ignored before 1, then 1 settles, and 1 again, 4 and 0 are all ignored without
// touching counters or slots.
TEST_F(LiveSettlementTest, SharedFramesSettleOnceInOrderAndNeverAheadOfThePosts) {
  auto run = shared_run_with_posts(3);
  const std::uint64_t id = run->run_id;

  auto early = settle(id, 2);
  ASSERT_TRUE(early);
  EXPECT_FALSE(*early) << "2 before 1";

  auto first = settle(id, 1);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->settled_sequence, 1u);
  EXPECT_EQ((*first)->status.counter(LivePumpCounter::presentedFrames), 1u);
  EXPECT_FALSE((*first)->next_frame);
  EXPECT_FALSE((*first)->realtime_output_resolved);
  EXPECT_EQ(run->settled_frames.load(), 1u);
  // Fields without a value are left out of the JSON, so with no next frame and no candidate the
  // text ends right after the disposition.
  const std::string json = write_presentation_settlement(**first);
  EXPECT_EQ(json.rfind("{\"status\":{\"runId\":", 0), 0u) << json;
  EXPECT_TRUE(json.ends_with(",\"settledSequence\":1,\"disposition\":\"presented\"}")) << json;

  auto again = settle(id, 1);
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again) << "1 twice";
  auto beyond = settle(id, 4);
  ASSERT_TRUE(beyond);
  EXPECT_FALSE(*beyond) << "4 was never posted";
  EXPECT_FALSE(*settle(id, 0));

  EXPECT_EQ(shell::read_live_pump_run_status(*run).counter(LivePumpCounter::presentedFrames), 1u);
  // Slots fill in posting order, so index 0 holds frame 1. The ignored acknowledgements of 2 and 4
  // left frames 2 and 3 in flight.
  const auto statuses = slot_statuses();
  EXPECT_EQ(statuses[0], SharedFrameSlotStatus::on_screen);
  EXPECT_EQ(statuses[1], SharedFrameSlotStatus::in_flight);
  EXPECT_EQ(statuses[2], SharedFrameSlotStatus::in_flight);
}

// Frames 1 to 3 are presented and 4 and 5 dropped, giving counters of 3 and 2. A drop uses up its
// place in the order like a presentation, but the last presented frame keeps its slot because the
// page still shows it.
TEST_F(LiveSettlementTest, ADroppedFrameFreesItsSlotAndEarlierInFlightOnesButNotTheOnScreenOne) {
  auto run = shared_run_with_posts(5);
  const std::uint64_t id = run->run_id;
  for (std::uint64_t s = 1; s <= 3; ++s) ASSERT_TRUE(*settle(id, s));
  auto dropped_four = settle(id, 4, PresentationDisposition::dropped);
  ASSERT_TRUE(dropped_four && *dropped_four);
  auto dropped_five = settle(id, 5, PresentationDisposition::dropped);
  ASSERT_TRUE(dropped_five && *dropped_five);
  EXPECT_EQ((*dropped_five)->status.counter(LivePumpCounter::droppedPresentations), 2u);
  EXPECT_EQ((*dropped_five)->status.counter(LivePumpCounter::presentedFrames), 3u);
  const auto statuses = slot_statuses();
  EXPECT_EQ(statuses[2], SharedFrameSlotStatus::on_screen) << "frame 3 stays on screen";
  EXPECT_EQ(statuses[3], SharedFrameSlotStatus::free);
  EXPECT_EQ(statuses[4], SharedFrameSlotStatus::free);
}

TEST_F(LiveSettlementTest, CandidatesAreCheckedAndResolved) {
  auto run = shared_run_with_posts(2);
  const std::uint64_t id = run->run_id;
  const std::string good = live_frame_candidate_identity(id, 1);

  // Sequence 1 comes with the identity of frame 2. The refusal comes before any state changes, so
  // the same sequence can still settle below, and the callback is not called.
  auto mismatch = settle(id, 1, PresentationDisposition::presented, live_frame_candidate_identity(id, 2));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(), "Live render pump settlement candidate identity mismatch");
  EXPECT_EQ(run->settled_frames.load(), 0u) << "a refusal changes nothing";

  auto settled = settle(id, 1, PresentationDisposition::presented, good);
  ASSERT_TRUE(settled && *settled);
  EXPECT_EQ((*settled)->realtime_output_resolved, true);
  EXPECT_NE(write_presentation_settlement(**settled).find(",\"realtimeOutputResolved\":true}"),
            std::string::npos);

  // An ignored acknowledgement and an unknown run resolve their candidate as not accepted.
  EXPECT_FALSE(*settle(id, 1, PresentationDisposition::presented, good));
  EXPECT_FALSE(*settle(999, 3, PresentationDisposition::presented, "live-render-pump:999:3"));
  // The refused mismatch is absent from this list; only the settled, the repeated and the
  // unknown-run acknowledgements reached the callback.
  const std::vector<std::pair<std::string, bool>> expected{
      {good, true}, {good, false}, {"live-render-pump:999:3", false}};
  EXPECT_EQ(resolved_, expected);

  // Sequence 2 is posted and next in order, so the window name alone causes this refusal.
  auto other_window = settle(id, 2, PresentationDisposition::presented, std::nullopt, "realtime-output");
  ASSERT_FALSE(other_window);
  EXPECT_EQ(other_window.error(), "Live render pump commands require the main window, got realtime-output");
}

TEST_F(LiveSettlementTest, NativeAcknowledgementHandsOutTheNewestWaitingReport) {
  auto run = running(shell::NativePresentTransport{5, 0, 9});
  const std::uint64_t id = run->run_id;
  observe(*run, 10, 12);

  // The identity matches frame 10, yet a native run refuses any candidate. Report 10 stays awaited
  // and settles below.
  auto candidate = settle(id, 10, PresentationDisposition::presented, live_frame_candidate_identity(id, 10));
  ASSERT_FALSE(candidate);
  EXPECT_EQ(candidate.error(), "native Live observer acknowledgements cannot resolve output candidates");

  EXPECT_FALSE(*settle(id, 11)) << "11 is not awaited";
  auto ten = settle(id, 10);
  ASSERT_TRUE(ten && *ten);
  ASSERT_TRUE((*ten)->next_frame);
  auto next = qj::from_text<LiveRenderPumpFrameReport>(*(*ten)->next_frame);
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(next->sequence, 12u);
  // Handing out report 12 makes it the awaited one and lifts the posted count from 10 to 12, while
  // the settled count stays at 10. Native sequences may thus skip numbers, unlike shared-buffer
  // ones.
  EXPECT_EQ(run->posted_frames.load(), 12u);
  EXPECT_EQ(run->settled_frames.load(), 10u);
  EXPECT_EQ((*ten)->status.counter(LivePumpCounter::presentedFrames), 1u);
  EXPECT_NE(write_presentation_settlement(**ten).find(",\"nextFrame\":{\"runId\":"), std::string::npos);

  EXPECT_FALSE(*settle(id, 11)) << "11 was passed over";
  // A drop also settles the awaited report. Nothing newer was published after 12, so no next frame
  // follows.
  auto twelve = settle(id, 12, PresentationDisposition::dropped);
  ASSERT_TRUE(twelve && *twelve);
  EXPECT_FALSE((*twelve)->next_frame);
  EXPECT_EQ((*twelve)->status.counter(LivePumpCounter::droppedPresentations), 1u);
}

TEST_F(LiveSettlementTest, NothingIsHandedOutAfterTheWorkerLeft) {
  auto run = running(shell::NativePresentTransport{5, 0, 9});
  observe(*run, 3, 4);
  // The guard is a temporary released at the end of this statement, before settle runs. Report 4
  // is still waiting, but the exit flag keeps it from being handed out while report 3 settles
  // normally.
  run->terminal_frame.lock_ignoring_poison()->worker_exited = true;
  auto settled = settle(run->run_id, 3);
  ASSERT_TRUE(settled && *settled);
  EXPECT_FALSE((*settled)->next_frame);
}

TEST_F(LiveSettlementTest, ARunStillPreparedCountsAStaleOutputAndAnswersNull) {
  auto registered = shell::register_live_pump_run(state_, shell::WindowsSharedBufferTransport{std::string(kDocument)});
  ASSERT_TRUE(registered);
  // The run never enters the running phase. Its frame is still marked settled, so the order moves
  // on, but it counts as stale and not as presented.
  registered->run->posted_frames.store(1);
  auto settled = settle(registered->run_id, 1);
  ASSERT_TRUE(settled);
  EXPECT_FALSE(*settled);
  EXPECT_EQ(registered->run->settled_frames.load(), 1u);
  const auto status = shell::read_live_pump_run_status(*registered->run);
  EXPECT_EQ(status.counter(LivePumpCounter::staleOutputs), 1u);
  EXPECT_EQ(status.counter(LivePumpCounter::presentedFrames), 0u);
}

// Names match exactly: an empty text, a capital letter or a trailing space is refused.
TEST(LivePresentationDisposition, OnlyTheTwoNames) {
  EXPECT_EQ(read_presentation_disposition("presented"), PresentationDisposition::presented);
  EXPECT_EQ(read_presentation_disposition("dropped"), PresentationDisposition::dropped);
  for (std::string_view bad : {"", "Presented", "shown", "dropped "}) {
    EXPECT_FALSE(read_presentation_disposition(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane::live
