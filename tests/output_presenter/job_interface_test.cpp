// The job interface: admission, completion in sequence order, clears, resizes, the waits and
// the error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "output_presenter/presenter.h"
#include "output_presenter/presenter_test_support.h"
#include "support/log_capture.h"

namespace quorvane::output_presenter {
namespace {

using namespace testing;

// Takes the oldest pending job as the thread would.
PresentJob take_pending(PresenterRecord& record) {
  // The queue must hold a job, because front() on an empty deque is undefined. Taking a job leaves
  // pending_count alone; the count falls when the job completes.
  std::lock_guard lock(record.mutex);
  PresentJob job = std::move(record.pending_jobs.front());
  record.pending_jobs.pop_front();
  return job;
}

// Takes one job from anywhere in the queue, so that a test can finish jobs in another order than
// they were admitted. The sequence must still be pending, since the search result is used without
// a test for the end.
PresentJob take_sequence(PresenterRecord& record, uint64_t sequence) {
  std::lock_guard lock(record.mutex);
  auto found = std::find_if(record.pending_jobs.begin(), record.pending_jobs.end(),
                            [&](const PresentJob& job) { return job.header.sequence == sequence; });
  PresentJob job = std::move(*found);
  record.pending_jobs.erase(found);
  return job;
}

// Finishes a taken job as if it had reached the screen. The job is moved in, so each one can be
// delivered once.
void deliver_presented(PresenterRecord& record, PresentJob job) {
  deliver_present_completion(record, std::move(job),
                             PresentJobOutcome{PresentJobOutcome::Kind::presented, Clock::now(), {}},
                             Clock::now(), {}, Clock::now());
}

// The progress of a record at one moment. `pending` counts the open jobs, including those already
// taken from the queue whose completion still waits for a lower sequence.
struct CompletionCounts {
  uint64_t last_completed;
  uint64_t pending;
};

CompletionCounts counts(const PresenterRecord& record) {
  // Both values are read under one lock, so they belong to the same moment and no completion falls
  // between them.
  std::lock_guard lock(record.mutex);
  return {record.last_completed_sequence, record.pending_count.load()};
}

// Jobs 1, 2, 3 completed as 2 then 1, with the given callback.
std::vector<CompletionCounts> complete_out_of_order(PresentCompletionCallback callback) {
  // The record keeps a pointer to the surface, so the surface is declared first and is destroyed
  // last.
  StandInSurface surface;
  auto record = ready_record(&surface, false, std::move(callback));
  // Sequence 3 is admitted and then never taken, so one job must still be open at the end.
  for (uint64_t sequence : {1, 2, 3}) {
    EXPECT_TRUE(enqueue_present_job(*record, frame_header(sequence), std::nullopt, byte_frame()));
  }
  std::vector<CompletionCounts> seen;
  // Sequence 2 finishes while 1 is still open, so it may not count yet: the last completed
  // sequence stays 0 and all three jobs stay open.
  deliver_presented(*record, take_sequence(*record, 2));
  seen.push_back(counts(*record));
  // Sequence 1 closes the gap and releases the held 2 with it. The last completed sequence goes
  // from 0 straight to 2, and the open jobs drop from 3 to 1.
  deliver_presented(*record, take_sequence(*record, 1));
  seen.push_back(counts(*record));
  return seen;
}

// Runs the same order with and without a throwing callback and expects equal counts. An exception
// that escaped delivery, or cut it short, would leave sequences open and their slots taken.
TEST(PresentJobCompletion, SequencesCompleteInAdmissionOrderEvenWhenTheCallbackThrows) {
  for (bool throwing : {false, true}) {
    SCOPED_TRACE(throwing ? "throwing callback" : "quiet callback");
    test_support::LogCapture log;
    // Stays empty in the quiet run, so this also covers a record without a completion callback.
    PresentCompletionCallback callback;
    if (throwing) callback = [](const PresentJobCompletion&) { throw std::runtime_error("boom"); };
    auto seen = complete_out_of_order(callback);
    EXPECT_EQ(seen[0].last_completed, 0u);
    EXPECT_EQ(seen[0].pending, 3u);
    EXPECT_EQ(seen[1].last_completed, 2u);
    EXPECT_EQ(seen[1].pending, 1u);
    auto panics = log.with_message("Windows Canvas Output completion callback panicked");
    // One log entry for each of the two delivered jobs; sequence 3 was never delivered and so
    // never reached the callback.
    ASSERT_EQ(panics.size(), throwing ? 2u : 0u);
    if (throwing) {
      // The callbacks follow the order of delivery, not of sequence: the one for 2 ran first,
      // although 2 did not count as completed until 1 was delivered.
      EXPECT_EQ(panics[0].field("sequence"), "2");
    }
  }
}

// A job's byte buffer goes to the pool it was enqueued with before the completion callback
// runs, whatever the outcome; a refused job hands its bytes back and the pool gets nothing.
TEST(PresentJobCompletion, ByteBufferGoesBackToItsPoolBeforeTheCallback) {
  auto pool = std::make_shared<base::ByteBufferPool>(4);
  // The pool's size as each callback saw it. The callback holds this vector and the pool by
  // reference, so both are declared before the record.
  std::vector<size_t> kept_in_callback;
  StandInSurface surface;
  auto record = ready_record(&surface, false, [&](const PresentJobCompletion&) {
    kept_in_callback.push_back(pool->kept());
  });
  ASSERT_TRUE(enqueue_present_job(*record, frame_header(1), std::nullopt, byte_frame(), pool));
  ASSERT_TRUE(enqueue_present_job(*record, frame_header(2), std::nullopt, byte_frame(), pool));
  // This job cannot be admitted on two grounds: sequence 2 is already taken, and its 3 x 1 pixels
  // are 12 bytes where the header asks for 4. The odd size also shows below that the caller gets
  // back this very buffer.
  auto refused = enqueue_present_job(*record, frame_header(2), std::nullopt, byte_frame(3, 1), pool);
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::get<0>(refused.error().payload).size(), 12u);
  // Two jobs are open and one was refused, and none of them has given a buffer to the pool so far.
  EXPECT_EQ(pool->kept(), 0u);

  deliver_presented(*record, take_pending(*record));
  // A superseded job was never shown, so it carries no presentation time, yet its buffer must go
  // back just as a presented job's does.
  deliver_present_completion(*record, take_pending(*record),
                             PresentJobOutcome{PresentJobOutcome::Kind::superseded, std::nullopt, {}},
                             Clock::now(), {}, std::nullopt);
  // With the callback run before the return, the list would read 0, 1. Reading 1, 2 shows that
  // each buffer was back in time for its own callback.
  EXPECT_EQ(kept_in_callback, (std::vector<size_t>{1, 2}));
  // The buffer comes out with its old contents: a newly made vector would hold zeros, not 0x80.
  // Whoever takes a buffer from the pool must therefore overwrite all of it.
  EXPECT_EQ(pool->take(4), (std::vector<uint8_t>(4, 0x80)));
}

TEST(PresentJobWaits, RefusalsThatAnswerAtOnce) {
  StandInSurface surface;
  auto record = ready_record(&surface, false);
  ASSERT_TRUE(enqueue_present_job(*record, frame_header(4), std::nullopt, byte_frame()));
  // Waiting for a sequence beyond the last accepted one is refused instead of slept on, as nothing
  // admitted could satisfy it. The one-hour limit would make a real wait here plain to see.
  EXPECT_EQ(wait_presented_through(*record, kActivation, kSession, 5, std::chrono::hours(1)).error(),
            "requested sequence was not accepted; last accepted is 4");
  // No presenter thread runs in this test, so the join slot is empty and closing has nothing to
  // join.
  WindowsOutputPresenter handle{record, std::make_shared<WindowsOutputPresenter::JoinSlot>()};
  close_windows_output_presenter(handle);
  // The presenter is closed by now and the session is wrong as well; the owner mismatch is the
  // answer that wins.
  EXPECT_EQ(wait_presented_through(*record, kActivation, kSession + 1, 1, std::chrono::hours(1)).error(),
            "Windows Canvas Output presenter owner does not match");
  EXPECT_EQ(available_present_slots(*record), 0u) << "slots read 0 right after close";
  // Closing does not complete queued jobs by itself. They stay open until something delivers an
  // outcome for them.
  EXPECT_EQ(record->pending_count.load(), 1u) << "the job is still open";
}

TEST(PresentJobWaits, TimeOutWithoutAThread) {
  StandInSurface surface;
  auto record = ready_record(&surface, false);
  ASSERT_TRUE(enqueue_present_job(*record, frame_header(1), std::nullopt, byte_frame()));
  // Sequence 1 was accepted, so the wait really starts, and with nobody to deliver the job only
  // the time limit can end it.
  EXPECT_EQ(wait_presented_through(*record, kActivation, kSession, 1, std::chrono::milliseconds(5)).error(),
            "Windows Canvas Output presenter wait timed out");
  auto generation = request_output_clear(*record);
  ASSERT_TRUE(generation);
  EXPECT_EQ(wait_output_clear(*record, *generation, std::chrono::milliseconds(5)).error(),
            "Windows Canvas Output presenter wait timed out");
  // The waiter list is shared state, so it is read under the record's mutex, taken only after the
  // wait has returned.
  std::lock_guard lock(record->mutex);
  EXPECT_TRUE(record->clear_waiters.empty()) << "an abandoned clear leaves nothing behind";
}

TEST(PresentJobSlots, FreeSlotsCountOpenJobs) {
  StandInSurface surface;
  auto record = ready_record(&surface, false);
  // Eight is the whole capacity. Each open job uses one slot, so three jobs leave 5.
  EXPECT_EQ(available_present_slots(*record), 8u);
  for (uint64_t sequence = 1; sequence <= 3; ++sequence) {
    ASSERT_TRUE(enqueue_present_job(*record, frame_header(sequence), std::nullopt, byte_frame()));
  }
  EXPECT_EQ(available_present_slots(*record), 5u);
  // Sequence 1 is the lowest open one, so its delivery completes it at once and frees its slot,
  // giving 6.
  deliver_presented(*record, take_pending(*record));
  EXPECT_EQ(available_present_slots(*record), 6u);
}

TEST(PresentJobResize, Refusals) {
  StandInSurface surface;
  // The second argument selects the mode: true makes an editor presenter, which takes no resize
  // requests, and false a Canvas Output presenter.
  auto editor = ready_record(&surface, true);
  EXPECT_EQ(request_output_resize(*editor, 10, 10).error(),
            "Windows presenter mode does not support this command");
  auto output = ready_record(&surface, false);
  EXPECT_EQ(request_output_resize(*output, 0, 10).error(), "Windows Canvas Output size must be nonzero");
  ASSERT_TRUE(request_output_resize(*output, 30, 20));
  // The revision is 1 after two requests, because the refused zero width did not advance it.
  EXPECT_EQ(output->requested_resize_revision, 1u);
  EXPECT_EQ(output->requested_width, 30u);
  close_windows_output_presenter({output, std::make_shared<WindowsOutputPresenter::JoinSlot>()});
  EXPECT_EQ(request_output_resize(*output, 30, 20).error(), "Windows Canvas Output presenter is closed");
  EXPECT_EQ(request_output_clear(*output).error(), "Windows Canvas Output presenter is closed");
}

TEST(PresentErrors, Texts) {
  using E = WindowsPresentEnqueueError;
  EXPECT_EQ((E{E::Kind::queue_full, 0, {}}.debug_text()), "QueueFull");
  EXPECT_EQ((E{E::Kind::closed, 0, {}}.debug_text()), "Closed");
  EXPECT_EQ((E{E::Kind::wrong_owner, 0, {}}.debug_text()), "WrongOwner");
  EXPECT_EQ((E{E::Kind::non_increasing_sequence, 5, {}}.debug_text()),
            "NonIncreasingSequence { last_accepted: 5 }");
  // The detail is printed as a quoted literal: inner quotes and the line break come out escaped,
  // so the text stays on one line.
  EXPECT_EQ((E{E::Kind::invalid_frame, 0, "say \"hi\"\n"}.debug_text()),
            "InvalidFrame(\"say \\\"hi\\\"\\n\")");
  using C = WindowsPresenterCommandError;
  EXPECT_EQ((C{C::Kind::not_accepted, 7, {}}.text()),
            "requested sequence was not accepted; last accepted is 7");
  EXPECT_EQ((C{C::Kind::failed, 0, "it broke"}.text()), "it broke");
}

// ---- admission ----

struct AdmissionCase {
  const char* name;
  // Selects the presenter mode, which decides whether a hand-off is required or forbidden.
  bool editor;
  std::function<void(PresenterRecord&)> prepare;  // before the job
  PresentFrameHeader header;
  std::optional<uint64_t> handoff;
  // Builds the payload when its row runs, so the table itself holds no frame data.
  std::function<PresentPayload()> payload;
  std::string refusal;  // debug text of the error; empty: admitted
};

// Makes a resident frame without any GPU: the buffer handle is empty, and the cases vary just the
// stated size and usage.
std::shared_ptr<const ResidentFrame> resident(uint64_t size, gpu::wgpu::WGPUFlags usage) {
  auto frame = std::make_shared<ResidentFrame>();
  frame->buffer = gpu::LayerBuffer(gpu::BufferHandle(), size);
  frame->usage = usage;
  return frame;
}

// Changes a copy of the header and returns it, so a table row can alter one field inside an
// expression.
PresentFrameHeader with(PresentFrameHeader header, const std::function<void(PresentFrameHeader&)>& change) {
  change(header);
  return header;
}

void admit(PresenterRecord& record, uint64_t sequence, std::optional<uint64_t> handoff = std::nullopt) {
  // A failed ASSERT in a void helper leaves only the helper; the calling test records the failure
  // and carries on.
  ASSERT_TRUE(enqueue_present_job(record, frame_header(sequence), handoff, byte_frame()));
}

void post_viewport(PresenterRecord& record, uint64_t handoff) {
  EditorViewport viewport;
  viewport.handoff = handoff;
  ASSERT_EQ(post_editor_viewport(record, viewport, true).kind, ViewportPosting::Kind::posted);
}

TEST(PresentJobAdmission, ChecksInOrder) {
  using namespace gpu::wgpu;
  auto bytes = [](size_t n) { return [n] { return PresentPayload(std::vector<uint8_t>(n)); }; };
  // Four bytes are one RGBA pixel, which is what frame_header asks for when no size is given.
  auto one = bytes(4);
  // Most rows spoil one thing in an otherwise acceptable job. The numbers sit at the edges: 2^31 x
  // 2^31 pixels of 4 bytes are 2^64, one more than 64 bits hold; 16 x 16 x 4 is 1024 against a
  // limit of 1000; 16385 is one past 16384, and its payload has the matching length so that only
  // the dimension is refused.
  const std::vector<AdmissionCase> cases = {
      {"admitted", false, {}, frame_header(1), std::nullopt, one, ""},
      {"zero sequence", false, {}, frame_header(0), std::nullopt, one,
       "InvalidFrame(\"frame activation, session, and sequence must be positive\")"},
      {"zero width", false, {}, frame_header(1, 0, 3), std::nullopt, one,
       "InvalidFrame(\"frame dimensions must be nonzero: 0x3\")"},
      {"colour space 2", false, {}, with(frame_header(1), [](auto& h) { h.color_space = 2; }),
       std::nullopt, one, "InvalidFrame(\"unsupported frame color-space tag 2\")"},
      {"editor without hand-off", true, {}, frame_header(1), std::nullopt, one,
       "InvalidFrame(\"editor frame handoff must be positive\")"},
      {"editor without epoch", true, {}, with(frame_header(1), [](auto& h) { h.epoch.reset(); }), 3,
       one, "InvalidFrame(\"editor frame must carry its exact native-present epoch\")"},
      {"overflow", false, {}, frame_header(1, 1u << 31, 1u << 31), std::nullopt, one,
       "InvalidFrame(\"packed RGBA byte count overflows: 2147483648x2147483648\")"},
      {"frame limit", false, [](auto& r) { r.device_frame_limit = 1000; }, frame_header(1, 16, 16),
       std::nullopt, bytes(1024), "InvalidFrame(\"packed frame needs 1024 bytes, device frame limit is 1000\")"},
      {"no frame limit yet", false, [](auto& r) { r.device_frame_limit = 0; }, frame_header(1),
       std::nullopt, one, "InvalidFrame(\"packed frame needs 4 bytes, device frame limit is 0\")"},
      {"texture limit", false, {}, frame_header(1, 16385, 1), std::nullopt, bytes(16385 * 4),
       "InvalidFrame(\"frame 16385x1 exceeds texture dimension limit 16384\")"},
      {"resident size", false, {}, frame_header(1, 2, 2), std::nullopt,
       [] { return PresentPayload(resident(12, BufferUsage::CopySrc)); },
       "InvalidFrame(\"resident buffer size 12 does not match 16\")"},
      {"resident without copy source", false, {}, frame_header(1, 2, 2), std::nullopt,
       [] { return PresentPayload(resident(16, BufferUsage::Storage)); },
       "InvalidFrame(\"resident buffer is missing COPY_SRC usage\")"},
      {"byte length", false, {}, frame_header(1), std::nullopt, bytes(5),
       "InvalidFrame(\"byte frame length 5 does not match 4\")"},
      {"closed", false,
       [](auto& r) { r.closed = true; }, frame_header(1), std::nullopt, one, "Closed"},
      {"wrong owner", false, {}, with(frame_header(1), [](auto& h) { h.session = 99; }),
       std::nullopt, one, "WrongOwner"},
      {"Canvas Output with hand-off", false, {}, frame_header(1), 3, one,
       "InvalidFrame(\"frame enqueue does not match the presenter mode\")"},
      {"editor before any viewport", true, {}, frame_header(1), 3, one,
       "InvalidFrame(\"editor frame handoff does not match the latest viewport\")"},
      {"editor with another hand-off", true, [](auto& r) { post_viewport(r, 4); }, frame_header(1), 3,
       one, "InvalidFrame(\"editor frame handoff does not match the latest viewport\")"},
      {"editor admitted", true, [](auto& r) { post_viewport(r, 3); }, frame_header(1), 3, one, ""},
      {"sequence 5 after 5", false, [](auto& r) { admit(r, 5); }, frame_header(5), std::nullopt, one,
       "NonIncreasingSequence { last_accepted: 5 }"},
      {"ninth job", false,
       [](auto& r) {
         // Fills all eight slots. Sequence 9 would be valid otherwise, so fullness is the only
         // ground left for refusing it.
         for (uint64_t s = 1; s <= 8; ++s) admit(r, s);
       },
       frame_header(9), std::nullopt, one, "QueueFull"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInSurface surface;
    // A fresh record for each row keeps the closed flags, limits and jobs set by one row away from
    // the next.
    auto record = ready_record(&surface, c.editor);
    if (c.prepare) c.prepare(*record);
    // Read after the preparation, which may itself admit jobs, so the checks below measure this
    // one enqueue.
    uint64_t full_before = record->queue_full_refusals.load();
    uint64_t pending_before = record->pending_count.load();
    auto queued = enqueue_present_job(*record, c.header, c.handoff, c.payload());
    if (c.refusal.empty()) {
      EXPECT_TRUE(queued);
      EXPECT_EQ(record->pending_count.load(), pending_before + 1);
      continue;
    }
    ASSERT_FALSE(queued);
    EXPECT_EQ(queued.error().error.debug_text(), c.refusal);
    EXPECT_EQ(queued.error().header.sequence, c.header.sequence) << "the job goes back to the caller";
    EXPECT_EQ(record->pending_count.load(), pending_before);
    // The counter is for refusals by a full queue alone; a refusal for any other reason must leave
    // it unchanged.
    EXPECT_EQ(record->queue_full_refusals.load() - full_before, c.refusal == "QueueFull" ? 1u : 0u);
  }
}

TEST(PresentJobAdmission, OutputFrameRouteNamesThePayload) {
  StandInSurface surface;
  auto record = ready_record(&surface, false);
  EXPECT_EQ(enqueue_output_frame(*record, frame_header(1), std::vector<uint8_t>(5)).error(),
            "native byte enqueue rejected: InvalidFrame(\"byte frame length 5 does not match 4\")");
  EXPECT_EQ(enqueue_output_frame(*record, frame_header(1, 2, 2),
                                 resident(12, gpu::wgpu::BufferUsage::CopySrc))
                .error(),
            "native resident enqueue rejected: InvalidFrame(\"resident buffer size 12 does not match 16\")");
  EXPECT_TRUE(enqueue_output_frame(*record, frame_header(1), byte_frame()));
  // The refused 5-byte frame was not counted; only the admitted one was.
  EXPECT_EQ(record->byte_jobs.load(), 1u);
}

// ---- editor viewports ----

std::vector<uint64_t> pending_sequences(const PresenterRecord& record) {
  // Copies the sequences under the lock. The tests call this before they take the same mutex for
  // their own reads.
  std::lock_guard lock(record.mutex);
  std::vector<uint64_t> out;
  for (const auto& job : record.pending_jobs) out.push_back(job.header.sequence);
  return out;
}

TEST(EditorViewportPosting, HandoffBackwardKeepsTheQueue) {
  StandInSurface surface;
  auto record = ready_record(&surface, true);
  post_viewport(*record, 9);
  admit(*record, 1, 9);
  admit(*record, 2, 9);
  EditorViewport older;
  older.handoff = 7;
  // Hand-off 7 is older than the posted 9, so the viewport is turned away whole: both frames stay
  // queued and the revision stays at 1.
  EXPECT_EQ(post_editor_viewport(*record, older, true).kind, ViewportPosting::Kind::handoff_backward);
  EXPECT_EQ(pending_sequences(*record), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(record->viewport_revision, 1u);
}

TEST(EditorViewportPosting, NewHandoffRetiresOlderFramesInOrder) {
  StandInSurface surface;
  auto record = ready_record(&surface, true);
  post_viewport(*record, 3);
  admit(*record, 1, 3);
  admit(*record, 2, 3);
  uint64_t generation = record->generation;
  // Moving from hand-off 3 to 4 makes frames 1 and 2 obsolete. They leave the queue, the
  // generation goes up by one, and a clear is requested for that new generation.
  post_viewport(*record, 4);
  EXPECT_EQ(record->generation, generation + 1);
  EXPECT_EQ(record->requested_clear_generation, generation + 1);
  admit(*record, 3, 4);
  post_viewport(*record, 4);  // the same hand-off keeps the queue and the generation
  EXPECT_EQ(record->generation, generation + 1);
  EXPECT_EQ(pending_sequences(*record), (std::vector<uint64_t>{3}));
  std::lock_guard lock(record->mutex);
  // The retired frames wait here as superseded outcomes, lowest sequence first, which fits the
  // rule that completions count in sequence order.
  ASSERT_EQ(record->outcomes.size(), 2u);
  EXPECT_EQ(record->outcomes[0].job.header.sequence, 1u);
  EXPECT_EQ(record->outcomes[1].job.header.sequence, 2u);
  EXPECT_EQ(record->outcomes[0].outcome.kind, PresentJobOutcome::Kind::superseded);
  // Each accepted posting adds a revision, including the repeated hand-off 4: the postings were 3,
  // 4 and 4.
  EXPECT_EQ(record->pending_revisions.size(), 3u);
}

// ---- the health read ----

TEST(PresenterLayerState, BusyWhenALockIsHeld) {
  StandInSurface surface;
  auto record = ready_record(&surface, true);
  PresenterIdentityValues values{5, 2, true, true, 1, 3, 3, true};
  EditorPresentStateSnapshot visible{true, 800.0, 600.0, 3, 640, 360, 3};
  // The surface state comes through a callback that may return nothing, so the read can report a
  // surface it could not look at.
  auto state = presenter_layer_state(*record, [&] { return std::optional(visible); }, values);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->healthy);
  EXPECT_TRUE(state->layer_attached);
  EXPECT_TRUE(state->layer_visible);
  EXPECT_FALSE(state->layer_busy);
  EXPECT_EQ(state->owner_session, 5u);

  // No snapshot means the layer is busy. The read still answers, but it does not claim that the
  // layer is visible.
  auto busy_state = presenter_layer_state(*record, [] { return std::optional<EditorPresentStateSnapshot>(); }, values);
  ASSERT_TRUE(busy_state);
  EXPECT_TRUE(busy_state->layer_busy);
  EXPECT_FALSE(busy_state->layer_visible);

  // The layer counts as visible only while the frame on it belongs to the current hand-off; a
  // frame from hand-off 2 does not.
  auto other_frame = visible;
  other_frame.frame_handoff = 2;
  EXPECT_FALSE(presenter_layer_state(*record, [&] { return std::optional(other_frame); }, values)->layer_visible);

  // With the record's own mutex held there is no answer at all, rather than a busy one. The read
  // runs on another thread because a thread must not try a standard mutex it already holds, and it
  // has to return without waiting: this thread keeps the lock until get() is done.
  std::unique_lock held(record->mutex);
  EXPECT_FALSE(std::async(std::launch::async, [&] {
                 return presenter_layer_state(*record, {}, values).has_value();
               }).get());
}

}  // namespace
}  // namespace quorvane::output_presenter
