/*
 * Checks how a rendered live frame gets from the pump to the native presenter, and how reports
 * about frames reach an observer. A frame goes either as the GPU buffer itself or as bytes read
 * back from it, and the bytes wait in an optional slot that the hand-off consumes. Results have
 * three outcomes: a frame, a skip that is not an error, and a failure with a message and a stop
 * reason. The fixture first opens a session, admits a nonce and makes a run current; tests then
 * disturb one of these and look at both the result and the mailbox. Tests that need a GPU skip
 * themselves when there is none.
 */
#include "live/live_handoff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gpu/context/gpu_context.h"
#include "native_present/resident_attachment.h"

namespace quorvane::live {
namespace {

namespace np = native_present;
using shell::LivePumpPhase;
using shell::LivePumpStopReason;

// ---------------------------------------------------------------------------------------
// Candidate identity and the settlement's candidate check.

TEST(LiveFrameCandidate, IdentityAndSettlementChecks) {
  // The identity joins a fixed prefix, the run id and the frame sequence with colons.
  EXPECT_EQ(live_frame_candidate_identity(12, 340), "live-render-pump:12:340");
  EXPECT_EQ(live_frame_candidate_identity(UINT64_MAX, 1), "live-render-pump:18446744073709551615:1");

  struct Row {
    const char* candidate;
    bool native_run;
    std::optional<std::string> error;
  };
  // The whole string has to match. The rows include a trailing space and 7:1, which is a mere
  // prefix of the expected 7:12, so a comparison by prefix would let the wrong frame settle.
  const Row rows[] = {
      {"live-render-pump:7:12", false, std::nullopt},
      {"live-render-pump:7:13", false, "Live render pump settlement candidate identity mismatch"},
      {"live-render-pump:7:12 ", false, "Live render pump settlement candidate identity mismatch"},
      {"live-render-pump:7:1", false, "Live render pump settlement candidate identity mismatch"},
      {"", false, "Live render pump settlement candidate identity mismatch"},
      // A mismatch is reported before the transport is looked at.
      {"live-render-pump:7:13", true, "Live render pump settlement candidate identity mismatch"},
      {"live-render-pump:7:12", true,
       "native Live observer acknowledgements cannot resolve output candidates"},
  };
  for (const Row& row : rows) {
    // Run 7 and sequence 12 are the expected pair. An error of nullopt means the candidate may
    // settle the frame.
    EXPECT_EQ(settlement_candidate_error(7, 12, row.candidate, row.native_run), row.error)
        << row.candidate << " native " << row.native_run;
  }
}

// ---------------------------------------------------------------------------------------
// The observer slot.

LiveRenderPumpFrameReport report_of(std::uint64_t sequence) {
  // Reports differ only in their sequence, which is what the slot orders them by.
  LiveRenderPumpFrameReport r;
  r.runId = 2;
  r.sequence = sequence;
  r.nativePresented = true;
  return r;
}

// Reduces a report to its sequence, keeping an absent report as nullopt so that a single
// comparison covers both.
std::optional<std::uint64_t> sequence_of(const std::optional<LiveRenderPumpFrameReport>& r) {
  if (!r) return std::nullopt;
  return r->sequence;
}

// At most one report is out at a time, and at most one waits behind it. A newer report replaces
// the waiting one, so a slow observer skips frames instead of building a queue: 5 is emitted, 6 is
// replaced, and settling 5 emits 7.
TEST(LiveObserverSlot, OneReportInFlightAndTheNewestNext) {
  LiveObserverSlot slot;
  EXPECT_EQ(sequence_of(publish_observer_frame(slot, report_of(5))), 5u);  // emitted, awaited
  EXPECT_EQ(publish_observer_frame(slot, report_of(6)), std::nullopt);    // waits
  EXPECT_EQ(publish_observer_frame(slot, report_of(7)), std::nullopt);    // replaces 6
  // Publishing while 5 is unsettled changes the last report but not the awaited sequence.
  EXPECT_EQ(slot.awaiting_sequence, 5u);
  EXPECT_EQ(sequence_of(slot.last_report), 7u);

  auto settled = acknowledge_observer_frame(slot, 5);
  EXPECT_TRUE(settled.awaited);
  EXPECT_EQ(sequence_of(settled.next_frame), 7u);
  // Handing out 7 makes it the awaited one at once, so it needs its own acknowledgement before
  // anything else is emitted.
  EXPECT_EQ(slot.awaiting_sequence, 7u);

  // A late 6 is dropped: the slot keeps 7.
  EXPECT_EQ(publish_observer_frame(slot, report_of(6)), std::nullopt);
  EXPECT_EQ(sequence_of(slot.last_report), 7u);
  // So is a second 7.
  EXPECT_EQ(publish_observer_frame(slot, report_of(7)), std::nullopt);

  // Settling 7 with nothing newer leaves nothing awaited; the next report is emitted at once.
  settled = acknowledge_observer_frame(slot, 7);
  EXPECT_TRUE(settled.awaited);
  EXPECT_EQ(settled.next_frame, std::nullopt);
  EXPECT_EQ(slot.awaiting_sequence, std::nullopt);
  EXPECT_EQ(sequence_of(slot.last_report), 7u);  // still the terminal frame
  // With nothing awaited, publishing returns the report itself without waiting for an
  // acknowledgement.
  EXPECT_EQ(sequence_of(publish_observer_frame(slot, report_of(8))), 8u);
}

TEST(LiveObserverSlot, NativeSettlementOfTenToTwelve) {
  LiveObserverSlot slot;
  EXPECT_EQ(sequence_of(publish_observer_frame(slot, report_of(10))), 10u);
  EXPECT_EQ(publish_observer_frame(slot, report_of(11)), std::nullopt);
  EXPECT_EQ(publish_observer_frame(slot, report_of(12)), std::nullopt);

  auto ten = acknowledge_observer_frame(slot, 10);
  EXPECT_TRUE(ten.awaited);
  EXPECT_EQ(sequence_of(ten.next_frame), 12u);
  EXPECT_EQ(slot.awaiting_sequence, 12u);

  // Report 11 was replaced by 12 before it was ever emitted, so acknowledging it matches nothing.
  // It must not release 12, which is still out.
  auto eleven = acknowledge_observer_frame(slot, 11);
  EXPECT_FALSE(eleven.awaited);
  EXPECT_EQ(eleven.next_frame, std::nullopt);
  EXPECT_EQ(slot.awaiting_sequence, 12u);  // unchanged
}

// Once the worker has exited, the slot is frozen for new reports: 3 is neither emitted nor stored,
// and 2 stays the last report.
TEST(LiveObserverSlot, NothingIsHandedOutAfterTheWorkerExited) {
  LiveObserverSlot slot;
  publish_observer_frame(slot, report_of(1));
  publish_observer_frame(slot, report_of(2));
  slot.worker_exited = true;
  EXPECT_EQ(publish_observer_frame(slot, report_of(3)), std::nullopt);
  EXPECT_EQ(sequence_of(slot.last_report), 2u);

  // The acknowledgement of 1 still counts and clears the wait, but the waiting 2 is not emitted in
  // its place.
  auto settled = acknowledge_observer_frame(slot, 1);
  EXPECT_TRUE(settled.awaited);
  EXPECT_EQ(settled.next_frame, std::nullopt);
  EXPECT_EQ(slot.awaiting_sequence, std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Materialisation and the hand-off.

constexpr std::uint64_t kSession = 5;
// The session, nonce and run id differ from each other, so two of them swapped by mistake would
// not match. The rejection tests use the nonces on either side of this one.
constexpr std::uint64_t kNonce = 3;
constexpr std::uint64_t kRunId = 9;

// Holds a presentation with an open session and an admitted nonce, a run that is current, and a
// canvas whose generation the frame checks expect.
class LiveHandOffTest : public ::testing::Test {
public:
  void SetUp() override {
    {
      // The lifecycle mutex is held while the session begins, and the inner scope releases it
      // before the handoff is admitted.
      std::lock_guard lifecycle(presentation.identity.lifecycle_mutex);
      np::begin_identity_session(presentation.identity, kSession);
    }
    ASSERT_TRUE(np::admit_native_present_handoff(presentation.identity, kSession, kNonce));
    ASSERT_TRUE(np::rebind_native_present_mailbox(presentation, kSession));

    // The marker and status are created anew on each call, so a test can call SetUp again to get a
    // running run after stop() has ended the previous one.
    run.marker = std::make_shared<shell::PumpGenerationMarker>();
    run.status = std::make_shared<shell::SharedRunStatus>();
    run.generation = kRunId;
    // The run counts as current while the marker holds its generation; stop() ends that by storing
    // another value.
    run.marker->current.store(kRunId);
    run.status->status.runId = kRunId;
    run.status->status.phase = LivePumpPhase::running;

    ASSERT_TRUE(image_state.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt).has_value());
    checks.run = run;
    checks.image_state = &image_state;
    // Must be read after the canvas is set. Replacing the canvas changes the generation, and an
    // older value would make an untouched source look replaced.
    checks.expected_source_generation = image_state.generation();
  }

  // Reads the epoch when called, so the token fits the identity as it is at that moment.
  np::NativePresentAdmissionToken admission() {
    return {kSession, np::snapshot_identity(presentation.identity).epoch, kNonce};
  }
  NativeHandOffRequest request(std::uint32_t width, std::uint32_t height, bool resident) {
    NativeHandOffRequest r;
    r.presentation = &presentation;
    r.admission = admission();
    r.width = width;
    r.height = height;
    r.resident_allowed = resident;
    return r;
  }
  // Changes the marker, phase and reason under the status mutex, so a reader holding it sees them
  // change together. Token 0 stands for no current run, and a token other than kRunId for another
  // run.
  void stop(std::uint64_t token, LivePumpStopReason reason) {
    std::lock_guard lock(run.status->mutex);
    run.marker->current.store(token);
    run.status->status.phase = LivePumpPhase::stopped;
    run.status->status.stopReason = reason;
  }
  // The frame waiting in the mailbox, taken out as the presentation worker takes it.
  std::optional<np::NativePresentFrame> pending_frame() {
    // Looks at the summary first, so take() is called only when a frame is waiting.
    if (!presentation.mailbox()->summary().frame_pending) return std::nullopt;
    auto work = presentation.mailbox()->take();
    if (!work) return std::nullopt;
    return std::move(work->frame);
  }

  static LiveRenderedFrame cpu_frame(std::uint32_t width, std::uint32_t height) {
    // Four bytes a pixel, each set to 7, so a 4 x 2 frame holds 32 bytes. Widening before the
    // multiplication keeps the size from overflowing 32 bits.
    auto bytes = std::make_shared<gpu::Bytes>(std::size_t{width} * height * 4, std::uint8_t{7});
    return {gpu::layer_frame_from_cpu_pixels(std::move(bytes), width, height), 0};
  }

  np::NativePresentation presentation{std::make_shared<np::NativePresentMailbox>()};
  shell::LivePumpRunHandle run;
  image::ImageStateManager image_state;
  LiveFrameChecks checks;
};

// The plain byte path from end to end: read the frame into the slot, hand it off, then check what
// the mailbox received.
TEST_F(LiveHandOffTest, ACpuFrameGoesAsBytesWithAPendingCompletion) {
  LiveRenderedFrame frame = cpu_frame(4, 2);
  std::optional<MaterializedLiveFrame> slot;
  auto materialized = materialize_live_frame_bytes(checks, frame);
  // The outer result tells failure from success and the inner optional tells a skipped frame from
  // bytes, so both are checked before the value is moved out.
  ASSERT_TRUE(materialized.has_value());
  ASSERT_TRUE(materialized->has_value());
  slot = std::move(**materialized);

  auto handed = hand_off_native_live_frame(checks, request(4, 2, false), frame, slot);
  ASSERT_TRUE(handed.has_value()) << handed.error().message;
  ASSERT_TRUE(handed->presented);
  EXPECT_TRUE(handed->presented->by_bytes);
  // The hand-off takes the bytes out of the slot, so the same frame cannot be posted from it
  // twice.
  EXPECT_FALSE(slot.has_value());
  EXPECT_EQ(handed->presented->completion->state(), np::NativePresentCompletion::State::pending);

  auto posted = pending_frame();
  ASSERT_TRUE(posted);
  // The posted frame and the caller's result share one completion, so settling it on the
  // presenter's side is seen by the caller.
  EXPECT_EQ(posted->completion, handed->presented->completion);
  EXPECT_EQ(posted->epoch, admission().epoch);
  EXPECT_EQ(posted->handoff_nonce, kNonce);
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(posted->source));
  EXPECT_EQ(std::get<0>(posted->source), std::vector<std::uint8_t>(32, 7));

  // The frame may be shown while the run is current, and after a stop on request, but not
  // once the run was superseded.
  ASSERT_TRUE(posted->attachment);
  EXPECT_TRUE(posted->attachment->may_show());
  stop(0, LivePumpStopReason::requested);
  // Token 0 is no longer the run's generation, yet the frame may still be shown, because a
  // requested stop lets the last frame through.
  EXPECT_TRUE(posted->attachment->may_show());
  {
    std::lock_guard lock(run.status->mutex);
    // Only the reason changes here, with the marker left at 0, which shows that the stop reason
    // decides the answer.
    run.status->status.stopReason = LivePumpStopReason::superseded;
  }
  EXPECT_FALSE(posted->attachment->may_show());
}

// Without permission to go resident, an empty slot means there is nothing to present, which is a
// success and not an error. With permission, a frame that has no GPU buffer is a failure. Its 64
// pixels make a 256-byte row, so the row size is not what rules it out.
TEST_F(LiveHandOffTest, AnEmptyByteSlotIsSkippedAndACpuFrameCannotGoResident) {
  LiveRenderedFrame frame = cpu_frame(64, 1);
  std::optional<MaterializedLiveFrame> slot;
  auto skipped = hand_off_native_live_frame(checks, request(64, 1, false), frame, slot);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_FALSE(skipped->presented);
  EXPECT_FALSE(presentation.mailbox()->summary().frame_pending);

  auto resident = hand_off_native_live_frame(checks, request(64, 1, true), frame, slot);
  ASSERT_FALSE(resident.has_value());
  EXPECT_EQ(resident.error(), (LivePumpFailure{"Live render pump marked a CPU frame as GPU-resident",
                                               LivePumpStopReason::renderFailed}));
}

// Session, epoch and nonce must each match the admitted owner exactly. A newer nonce is refused
// just as an older one is.
TEST_F(LiveHandOffTest, AByteFrameOutsideTheOwnerIsRejected) {
  struct Row {
    const char* what;
    np::NativePresentAdmissionToken admission;
  };
  const std::uint64_t epoch = admission().epoch;
  const Row rows[] = {
      {"stale nonce", {kSession, epoch, kNonce - 1}},
      {"newer nonce", {kSession, epoch, kNonce + 1}},
      {"other session", {kSession + 1, epoch, kNonce}},
      {"old epoch", {kSession, epoch - 1, kNonce}},
  };
  for (const Row& row : rows) {
    LiveRenderedFrame frame = cpu_frame(2, 2);
    // 16 bytes are 2 x 2 pixels of four bytes, so the frame itself is well formed and only the
    // admission can be at fault.
    std::optional<MaterializedLiveFrame> slot = MaterializedLiveFrame{std::vector<std::uint8_t>(16), 2, 2, 0};
    NativeHandOffRequest r = request(2, 2, false);
    r.admission = row.admission;
    auto handed = hand_off_native_live_frame(checks, r, frame, slot);
    ASSERT_FALSE(handed.has_value()) << row.what;
    EXPECT_EQ(handed.error(), (LivePumpFailure{"native presenter rejected the Live render pump frame",
                                               LivePumpStopReason::presentFailed}))
        << row.what;
    // The bytes are used up even when the presenter refuses them, so a later attempt cannot find
    // an old frame in the slot.
    EXPECT_FALSE(slot.has_value()) << row.what;
    EXPECT_FALSE(presentation.mailbox()->summary().frame_pending) << row.what;
  }
}

TEST(LiveHandOffNoPresenter, ZeroSessionAndNonceNeverMatchTheEmptyRecord) {
  // No session is begun and no nonce admitted here, unlike in the fixture.
  np::NativePresentation presentation(std::make_shared<np::NativePresentMailbox>());
  shell::LivePumpRunHandle run{std::make_shared<shell::PumpGenerationMarker>(),
                               std::make_shared<shell::SharedRunStatus>(), 1};
  LiveFrameChecks checks;
  checks.run = run;
  LiveRenderedFrame frame;
  std::optional<MaterializedLiveFrame> slot = MaterializedLiveFrame{std::vector<std::uint8_t>(4), 1, 1, 0};
  NativeHandOffRequest r;
  r.presentation = &presentation;
  // The epoch is the current one, which leaves the zero session and zero nonce as the reason for
  // refusal. Comparing for equality alone could take them for a match with a record that was never
  // filled in.
  r.admission = {0, np::snapshot_identity(presentation.identity).epoch, 0};
  r.width = r.height = 1;
  auto handed = hand_off_native_live_frame(checks, r, frame, slot);
  ASSERT_FALSE(handed.has_value());
  EXPECT_EQ(handed.error().message, "native presenter rejected the Live render pump frame");
}

// Reading back takes time, so the run and the source are checked again afterwards. The rows fix
// the order: a replaced source is an error even if the run also stopped, while a stop turns a
// failed download into a skip.
TEST_F(LiveHandOffTest, ReadbackChecks) {
  struct Row {
    const char* what;
    // Runs in place of the readback's work, before it answers.
    std::function<void(LiveHandOffTest&)> during;
    std::optional<std::string> download_error;
    // The width the readback claims. 4 is the true one; 3 makes the result disagree with the 4 x 2
    // frame that was asked for.
    std::uint32_t read_width = 4;
    // none: skipped; "": bytes
    std::optional<std::string> outcome;
  };
  const Row rows[] = {
      {"plain", {}, std::nullopt, 4, ""},
      {"run stopped during the readback", [](LiveHandOffTest& t) { t.stop(0, LivePumpStopReason::requested); },
       std::nullopt, 4, std::nullopt},
      {"source replaced during the readback",
       [](LiveHandOffTest& t) { (void)t.image_state.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt); },
       std::nullopt, 4, "Live render pump canvas source changed during frame materialization"},
      {"source replaced and run stopped",
       [](LiveHandOffTest& t) {
         // Both conditions hold here and the source error wins; if the stop were looked at first,
         // this row would end as a silent skip.
         t.stop(0, LivePumpStopReason::superseded);
         (void)t.image_state.set_blank_canvas(8, 8, image::ColorSpace::Srgb, std::nullopt);
       },
       std::nullopt, 4, "Live render pump canvas source changed during frame materialization"},
      {"download failed", {}, "GPU context unavailable for tail download: no adapter", 4,
       "GPU context unavailable for tail download: no adapter"},
      {"download failed after a stop", [](LiveHandOffTest& t) { t.stop(7, LivePumpStopReason::superseded); },
       "device lost", 4, std::nullopt},
      {"size changed", {}, std::nullopt, 3, "Live render pump materialized dimensions changed from 4x2 to 3x2"},
  };
  for (const Row& row : rows) {
    // The framework has already called this once for the test. It is repeated for each row because
    // an earlier row may have stopped the run or replaced the canvas.
    SetUp();
    // Captures the row by reference, which is valid because the callback is used only within this
    // turn of the loop.
    checks.read = [&](const LiveRenderedFrame& frame) -> std::expected<MaterializedFrame, std::string> {
      // The disturbance happens first and the answer comes second, so it falls between the start
      // of the readback and the checks that follow it.
      if (row.during) row.during(*this);
      if (row.download_error) return std::unexpected(*row.download_error);
      auto read = materialize_frame_to_bytes(frame);
      // Only the reported width changes and the bytes stay those of the real frame, so the size
      // comparison is what has to catch it.
      if (read) read->width = row.read_width;
      return read;
    };
    auto result = materialize_live_frame_bytes(checks, cpu_frame(4, 2));
    // No outcome means a skip: the call succeeds but yields no frame.
    if (!row.outcome) {
      ASSERT_TRUE(result.has_value()) << row.what;
      EXPECT_FALSE(result->has_value()) << row.what;
    } else if (row.outcome->empty()) {
      ASSERT_TRUE(result.has_value() && result->has_value()) << row.what;
      EXPECT_EQ((*result)->bytes, std::vector<std::uint8_t>(32, 7));
      EXPECT_EQ((*result)->width, 4u);
    } else {
      ASSERT_FALSE(result.has_value()) << row.what;
      EXPECT_EQ(result.error(), (LivePumpFailure{*row.outcome, LivePumpStopReason::renderFailed}))
          << row.what;
    }
  }
}

TEST_F(LiveHandOffTest, AStopDuringTheFallbackReadbackSkipsTheFrame) {
  // A variable that is set but empty does not disable the GPU tests.
  if (const char* v = std::getenv("QUORVANE_DISABLE_GPU"); v && *v) GTEST_SKIP() << "GPU disabled";
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << context.error();
  // 100 pixels make a row of 400 bytes, which is not a multiple of 256, so the buffer cannot go
  // resident and the hand-off falls back to reading it.
  LiveRenderedFrame frame{gpu::layer_frame_from_buffer(
                              gpu::create_layer_scratch_buffer(**context, 100, 4, "live.test"), 100, 4),
                          0};
  checks.read = [&](const LiveRenderedFrame& f) {
    // The stop comes just before a readback that can still succeed, so good bytes arrive for a run
    // that is no longer current and have to be dropped.
    stop(0, LivePumpStopReason::superseded);
    return materialize_frame_to_bytes(f);
  };
  std::optional<MaterializedLiveFrame> slot;
  auto handed = hand_off_native_live_frame(checks, request(100, 4, true), frame, slot);
  ASSERT_TRUE(handed.has_value()) << handed.error().message;
  EXPECT_FALSE(handed->presented);
  // No colour space is reported for a frame that was read back but not presented.
  EXPECT_FALSE(handed->materialized_color_space);
  EXPECT_FALSE(presentation.mailbox()->summary().frame_pending);
}

// A buffer goes resident when that is allowed, its rows are a multiple of 256 bytes and its size
// is exactly that of the frame. 1920 pixels make 7680 = 30 x 256 bytes, but 1000 pixels make 4000,
// which is 15.625 x 256.
TEST_F(LiveHandOffTest, ResidentOrBytesByTheFrameAndItsBuffer) {
  if (const char* v = std::getenv("QUORVANE_DISABLE_GPU"); v && *v) GTEST_SKIP() << "GPU disabled";
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << context.error();

  struct Row {
    const char* what;
    std::uint32_t width, height;
    std::uint32_t buffer_height;  // the buffer holds width x 4 x buffer_height bytes
    bool resident_allowed;
    bool by_bytes;
  };
  // In the padded row the buffer holds 1920 x 4 x 9 = 69120 bytes while the frame needs 61440. Its
  // rows are aligned, so the size alone sends it as bytes.
  const Row rows[] = {
      {"1920 wide, rows of 7680 bytes", 1920, 1080, 1080, true, false},
      {"1000 wide, rows of 4000 bytes", 1000, 8, 8, true, true},
      {"padded buffer", 1920, 8, 9, true, true},
      {"64 wide, the narrowest aligned rows", 64, 2, 2, true, false},
      {"resident not allowed", 1920, 8, 8, false, true},
  };
  for (const Row& row : rows) {
    gpu::LayerBuffer buffer =
        gpu::create_layer_scratch_buffer(**context, row.width, row.buffer_height, "live.test");
    LiveRenderedFrame frame{gpu::layer_frame_from_buffer(buffer, row.width, row.height), 1};
    std::optional<MaterializedLiveFrame> slot;
    // When resident is not allowed the hand-off does not read the frame itself, and an empty slot
    // would be skipped, so the bytes are made beforehand.
    if (!row.resident_allowed) {
      auto bytes = materialize_live_frame_bytes(checks, frame);
      ASSERT_TRUE(bytes.has_value() && bytes->has_value()) << row.what;
      slot = std::move(**bytes);
    }
    NativeHandOffRequest r = request(row.width, row.height, row.resident_allowed);
    r.color_space = 1;
    auto handed = hand_off_native_live_frame(checks, r, frame, slot);
    ASSERT_TRUE(handed.has_value()) << row.what << ": " << handed.error().message;
    ASSERT_TRUE(handed->presented) << row.what;
    EXPECT_EQ(handed->presented->by_bytes, row.by_bytes) << row.what;
    // The colour space is reported only when the hand-off had to do the readback, not when the
    // frame went resident or the bytes were supplied.
    EXPECT_EQ(handed->materialized_color_space.has_value(), row.by_bytes && row.resident_allowed)
        << row.what;

    auto posted = pending_frame();
    ASSERT_TRUE(posted) << row.what;
    EXPECT_EQ(posted->completion, handed->presented->completion) << row.what;
    EXPECT_EQ(posted->color_space, 1u);
    if (row.by_bytes) {
      ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(posted->source)) << row.what;
      EXPECT_EQ(std::get<0>(posted->source).size(), std::size_t{row.width} * row.height * 4) << row.what;
    } else {
      EXPECT_TRUE(std::holds_alternative<np::ResidentSource>(posted->source)) << row.what;
      auto* attachment = dynamic_cast<np::ResidentBufferAttachment*>(posted->attachment.get());
      ASSERT_NE(attachment, nullptr) << row.what;
      // The attachment must hold the very same buffer, not a copy of its contents.
      EXPECT_TRUE(attachment->resident_buffer().same_buffer(buffer)) << row.what;
    }
    // Settles the completion so that a row does not leave it pending when the next one starts.
    np::release_present_completion(handed->presented->completion, false);
  }
}

TEST_F(LiveHandOffTest, AStaleNonceFallsBackToBytesAndIsThenRejected) {
  if (const char* v = std::getenv("QUORVANE_DISABLE_GPU"); v && *v) GTEST_SKIP() << "GPU disabled";
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << context.error();
  // The presentation now expects nonce 4, while admission() still builds tokens with 3.
  ASSERT_TRUE(np::admit_native_present_handoff(presentation.identity, kSession, kNonce + 1));

  // The size would qualify for the resident path, so the outdated nonce is what makes that path
  // refuse.
  gpu::LayerBuffer buffer = gpu::create_layer_scratch_buffer(**context, 1920, 8, "live.test");
  LiveRenderedFrame frame{gpu::layer_frame_from_buffer(buffer, 1920, 8), 0};
  std::optional<MaterializedLiveFrame> slot;
  int reads = 0;
  checks.read = [&](const LiveRenderedFrame& f) {
    ++reads;
    return materialize_frame_to_bytes(f);
  };
  auto handed = hand_off_native_live_frame(checks, request(1920, 8, true), frame, slot);
  ASSERT_FALSE(handed.has_value());
  EXPECT_EQ(handed.error(), (LivePumpFailure{"native presenter rejected the Live render pump frame",
                                             LivePumpStopReason::presentFailed}));
  // The refused resident attempt leads to the byte path, which reads the frame and is then refused
  // for the same nonce. The failure is reported without another try.
  EXPECT_EQ(reads, 1);  // the fallback read the frame back once
  EXPECT_FALSE(slot.has_value());
  EXPECT_FALSE(presentation.mailbox()->summary().frame_pending);
}

// Rows of 4000 bytes rule out the resident path, but the slot is already filled, so the fallback
// can post those bytes as they are.
TEST_F(LiveHandOffTest, AFallbackWithBytesAlreadyAtHandDropsTheBufferWithoutAReadback) {
  if (const char* v = std::getenv("QUORVANE_DISABLE_GPU"); v && *v) GTEST_SKIP() << "GPU disabled";
  auto context = gpu::shared_gpu_context();
  if (!context) GTEST_SKIP() << context.error();
  gpu::LayerBuffer buffer = gpu::create_layer_scratch_buffer(**context, 1000, 2, "live.test");
  LiveRenderedFrame frame{gpu::layer_frame_from_buffer(buffer, 1000, 2), 0};
  std::optional<MaterializedLiveFrame> slot =
      MaterializedLiveFrame{std::vector<std::uint8_t>(8000, 9), 1000, 2, 0};
  // Fails the test if it is ever called. ADD_FAILURE does not leave the function, so a result
  // still has to be returned.
  checks.read = [](const LiveRenderedFrame&) -> std::expected<MaterializedFrame, std::string> {
    ADD_FAILURE() << "no readback expected";
    return std::unexpected(std::string("unexpected"));
  };
  auto handed = hand_off_native_live_frame(checks, request(1000, 2, true), frame, slot);
  ASSERT_TRUE(handed.has_value()) << handed.error().message;
  ASSERT_TRUE(handed->presented);
  EXPECT_TRUE(handed->presented->by_bytes);
  // No colour space is reported, because the hand-off did not read anything back.
  EXPECT_FALSE(handed->materialized_color_space);
  // The fallback lets go of the frame's buffer, so the GPU memory is not kept alive by a frame
  // that travels as bytes.
  EXPECT_FALSE(frame.frame.buffer);
  EXPECT_EQ(buffer.use_count(), 1);  // only the test holds the buffer now
  auto posted = pending_frame();
  ASSERT_TRUE(posted);
  // The slot was filled with 9, so finding that value in the mailbox shows that the bytes came
  // from there.
  EXPECT_EQ(std::get<0>(posted->source), std::vector<std::uint8_t>(8000, 9));
}

}  // namespace
}  // namespace quorvane::live
