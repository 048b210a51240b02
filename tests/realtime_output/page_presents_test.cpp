#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "realtime_output/activation.h"
#include "realtime_output/captured_logs.h"
#include "realtime_output/command_fixture.h"
#include "realtime_output/diagnostics_commands.h"
#include "realtime_output/flush.h"
#include "realtime_output/frame_take.h"
#include "realtime_output/lifecycle_acks.h"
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

// Only the candidate name varies between calls, so tests tell frames apart by it. Each frame is 2
// by 1 pixels of 4 bytes, which gives the 8 bytes that the take test adds to the 18-byte header.
StagingResult stage(RealtimeOutputState& state, const char* candidate) {
  auto bytes = rgba(2, 1);
  return stage_realtime_output_frame_copy(&state, kGeneration, candidate, Origin::EditorRender, 0,
                                          2, 1, 1, bytes);
}

// Reads the sequence back from a taken frame: eight bytes from offset 9, least significant first,
// so 7, 1 and six zeros give 7 + 256 = 263. The caller must check the size beforehand, as fewer
// than 17 bytes would be indexed past the end.
uint64_t sequence_of(const std::vector<uint8_t>& answer) {
  uint64_t value = 0;
  // The byte is widened before the shift; left as a promoted int, a shift by 32 or more would be
  // undefined.
  for (size_t i = 0; i < 8; ++i) value |= uint64_t{answer[9 + i]} << (8 * i);
  return value;
}

TEST(RealtimeOutputPagePresents, AnAcceptedEditorFrameWaitsForThePagesTakeAndThePageHearsIt) {
  RealtimeOutputState state;
  auto events = std::make_shared<FrameEvents>();
  state.set_lifecycle(events);
  state.page_presents.store(true);
  testing::open_activation(state, nullptr);
  // Both candidates are pending together, so that accepting "b" has an older frame to discard.
  ASSERT_EQ(stage(state, "a"), Outcome::Staged);
  ASSERT_EQ(stage(state, "b"), Outcome::Staged);

  EXPECT_TRUE(resolve_realtime_output_frame(&state, "b", true));
  // The older frame went with the acceptance of the newer one.
  EXPECT_FALSE(resolve_realtime_output_frame(&state, "a", true));
  // One event for two resolutions: the refused acceptance of "a" must not reach the page. The
  // check also guards the index into `frames` below.
  ASSERT_EQ(events->frames.size(), 1u);

  const FrameIdentity identity{kGeneration, kDocument, kNonce};
  auto answer = take_realtime_output_frame(state, kCanvasOutputWindow, identity, 0, false);
  ASSERT_TRUE(answer) << answer.error();
  ASSERT_EQ(answer->size(), 18u + 2 * 1 * 4);
  // Byte 17 follows the eight sequence bytes and says how the pixels travel; here they come
  // inline, right after the header.
  EXPECT_EQ((*answer)[17], 0);
  EXPECT_EQ(sequence_of(*answer), events->frames[0]);
  // Asking again after sequence 0 rules out a sequence comparison as the cause: the answer is
  // empty because the first take removed the frame.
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
  // The result equals a plain bool only when it holds a value, so an error would fail this line as
  // well as a false.
  EXPECT_EQ(invalidate_realtime_output_frames(state, "main"), true);
  const FrameIdentity identity{kGeneration, kDocument, kNonce};
  auto answer = take_realtime_output_frame(state, kCanvasOutputWindow, identity, 0, false);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->empty());
  // A record that is not ready is no error for the editor: the call still succeeds and answers
  // false.
  state.lock_main()->ready = false;
  EXPECT_EQ(invalidate_realtime_output_frames(state, "main"), false);
}

TEST(RealtimeOutputPagePresents, WithoutAPresenterOrAPaintingPageNothingIsStaged) {
  RealtimeOutputState state;
  testing::open_activation(state, nullptr);
  // The activation is open, but it has no presenter and `page_presents` keeps its initial value,
  // which is enough to refuse the frame.
  EXPECT_EQ(stage(state, "a"), Outcome::Inactive);
}

// A page that answers each flush request as `answer` says (or not at all when it is empty).
class FlushingPage final : public CanvasOutputLifecycle {
public:
  struct Request {
    uint64_t request_id, session;
    std::optional<uint64_t> accepted;
  };
  explicit FlushingPage(RealtimeOutputState& state) : state_(state) {}
  bool retire_realtime_output_activation(uint64_t) override { return false; }
  void begin_canvas_output_window_close() override {}
  void emit_realtime_output_state(bool) override {}
  void emit_realtime_output_frame(uint64_t sequence) override { frames.push_back(sequence); }
  // Acknowledges before returning, so the flush must have registered its request by the time it
  // calls this. The id and session are copied from the request onto a copy of the scripted answer,
  // because they are not known when the test writes it. With no answer the request still counts as
  // delivered, and the flush runs into its timeout.
  bool emit_presentation_flush(uint64_t request_id, uint64_t session,
                               std::optional<uint64_t> accepted) override {
    requests.push_back({request_id, session, accepted});
    if (answer) {
      shell::RealtimeOutputFlushResult ack = *answer;
      ack.request_id = request_id;
      ack.session = session;
      acknowledged.push_back(acknowledge_realtime_output_presentation_flush(state_, ack).value());
    }
    return true;
  }
  std::optional<shell::RealtimeOutputFlushResult> answer;
  std::vector<Request> requests;
  std::vector<bool> acknowledged;
  std::vector<uint64_t> frames;

private:
  // Borrowed from the test, which declares the record before the page.
  RealtimeOutputState& state_;
};

// The id and session are left unset here; whoever sends the acknowledgement has to fill them in
// from the request.
shell::RealtimeOutputFlushResult page_answer(bool success, std::optional<std::string> error = {}) {
  shell::RealtimeOutputFlushResult ack;
  ack.success = success;
  ack.error = std::move(error);
  ack.window_label = std::string(kCanvasOutputWindow);
  return ack;
}

struct PageFlushCase {
  const char* name;
  std::optional<shell::RealtimeOutputFlushResult> answer;
  std::optional<std::string> error;  // none: the flush answers the session
};

TEST(RealtimeOutputPagePresents, AFlushAsksThePageForItsTelemetryAndAnswersWithItsAcknowledgement) {
  const PageFlushCase cases[] = {
      {"acknowledged", page_answer(true), std::nullopt},
      {"failed with a text", page_answer(false, "paint lost"), "paint lost"},
      {"failed without a text", page_answer(false), std::string(kFlushFailedText)},
      {"never answered", std::nullopt, std::string(kFlushTimedOutText)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RealtimeOutputState state;
    auto page = std::make_shared<FlushingPage>(state);
    page->answer = c.answer;
    state.set_lifecycle(page);
    state.page_presents.store(true);
    testing::open_activation(state, nullptr);
    ASSERT_EQ(stage(state, "a"), Outcome::Staged);
    ASSERT_TRUE(resolve_realtime_output_frame(&state, "a", true));
    // Read before the flush, to show that flushing asks about and answers for the session already
    // running.
    const uint64_t session = realtime_output_presentation_session(state);

    auto flushed = flush_realtime_output_presentation_metrics(state, "main");
    ASSERT_EQ(page->requests.size(), 1u);
    EXPECT_EQ(page->requests[0].session, session);
    ASSERT_EQ(page->frames.size(), 1u);
    EXPECT_EQ(page->requests[0].accepted, page->frames[0]);
    if (c.error) {
      ASSERT_FALSE(flushed);
      EXPECT_EQ(flushed.error(), *c.error);
    } else {
      ASSERT_TRUE(flushed) << flushed.error();
      EXPECT_EQ(page->acknowledged, std::vector<bool>{true});
      EXPECT_EQ(flushed->session, session);
      EXPECT_TRUE(flushed->drained);
    }
    // The request is answered once: a repeated (or late) acknowledgement finds nothing.
    auto late = page_answer(true);
    // Addressed exactly like the real request, so the false below can only mean that nothing is
    // pending any more, whether the flush succeeded, failed or timed out.
    late.request_id = page->requests[0].request_id;
    late.session = session;
    EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, late), false);
  }
}

TEST(RealtimeOutputPagePresents, AFlushBeforeAnyAcceptedFrameAsksThePageNothing) {
  RealtimeOutputState state;
  // The page has no scripted answer, so a request sent to it would end in the timeout text instead
  // of a success.
  auto page = std::make_shared<FlushingPage>(state);
  state.set_lifecycle(page);
  state.page_presents.store(true);
  testing::open_activation(state, nullptr);
  auto flushed = flush_realtime_output_presentation_metrics(state, "main");
  ASSERT_TRUE(flushed) << flushed.error();
  EXPECT_EQ(flushed->session, realtime_output_presentation_session(state));
  EXPECT_TRUE(page->requests.empty());
}

TEST(RealtimeOutputPagePresents, AFrameEventThatCannotBeDeliveredIsLogged) {
  auto messages = testing::capture_logs();
  auto state = std::make_shared<RealtimeOutputState>();
  auto framework = std::make_shared<testing::RecordingFramework>();
  framework->refused_label = "realtime-output";
  CanvasOutputWindowLifecycle lifecycle(state, *state, {nullptr, framework, {}});
  lifecycle.emit_realtime_output_frame(7);
  EXPECT_EQ(messages->count(logging::Level::debug, "could not notify realtime output window"), 1u);
  framework->refused_label.reset();
  // Delivery works again for the next frame. The log count stays at one, and frame 7 is not sent a
  // second time.
  lifecycle.emit_realtime_output_frame(8);
  EXPECT_EQ(messages->count(logging::Level::debug, "could not notify realtime output window"), 1u);
  EXPECT_EQ(framework->events(), (std::vector<testing::RecordingFramework::Event>{
                                     {"quorvane:realtime-output-frame", "8", "realtime-output"}}));
  // Puts a fresh pipeline in place so that later tests do not log into this test's messages.
  logging::install_pipeline(std::make_shared<logging::Pipeline>());
}

TEST(RealtimeOutputPagePresents, TheFlushRequestCarriesItsIdSessionAndAcceptedFrame) {
  EXPECT_EQ(presentation_flush_request_json(3, 7, 12),
            R"({"requestId":3,"session":7,"acceptedSequence":12})");
  // A missing sequence is written as null and its key is kept.
  EXPECT_EQ(presentation_flush_request_json(1, 2, std::nullopt),
            R"({"requestId":1,"session":2,"acceptedSequence":null})");
}

}  // namespace
}  // namespace quorvane::realtime_output
