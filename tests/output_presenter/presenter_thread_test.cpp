// Start-up, the job loop's order and shutdown of the presenter thread, over a scripted
// surface presenter.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "output_presenter/presenter.h"
#include "output_presenter/presenter_test_support.h"
#include "support/thread_count.h"

namespace quorvane::output_presenter {
namespace {

using namespace testing;
using std::chrono::milliseconds;

// Checks the thread by comparing the script's call log, the delivered completions and the record's
// counters with exact values. Some tests start the thread through start_native_surface_presenter
// and queue work while the loop runs. Others queue work on a ready record first and start a
// BodyThread afterwards, so the loop finds all of it waiting. A started presenter logs one clear
// during start-up and another for the close item, which is why so many expected logs hold two.
// Most waits allow 30 seconds, a bound that only a stuck thread should reach.
WindowsPresenterStartRequest start_request(PresentSurface* host, bool editor = false) {
  WindowsPresenterStartRequest request;
  request.timeout_seconds = 10;
  request.host = host;
  request.activation = kActivation;
  request.session = kSession;
  request.initial_width = 1;
  request.initial_height = 1;
  request.editor_mode = editor;
  return request;
}

// A start-up that reports only once the presenter is closed.
SurfacePresenterFactory silent_until_closed(std::shared_ptr<Script> script) {
  // The script is held by value, since the returned function runs later, on the presenter thread.
  return [script](const PresenterRecord& record)
             -> std::expected<std::unique_ptr<SurfacePresenterOps>, std::string> {
    std::unique_lock lock(record.mutex);
    while (!record.closed) {
      // The wake value is read while the mutex is still held. If the close comes between the
      // unlock and the wait, the value no longer equals `seen` and the wait returns, so the close
      // can't be missed.
      uint32_t seen = record.wake.read();
      lock.unlock();
      // No deadline: nothing but a change of the wake value ends this wait, and the loop then
      // checks `closed` again under the lock.
      record.wake.wait_changed(seen, std::nullopt);
      lock.lock();
    }
    return std::make_unique<ScriptedOps>(script);
  };
}

bool thread_ended(const WindowsOutputPresenter& presenter) {
  // Two things must hold: the join slot no longer keeps a thread, and the body has set `exited`.
  // The slot's mutex is taken before the record's; code that needs both locks must keep to one
  // order to avoid a deadlock.
  std::lock_guard lock(presenter.join->mutex);
  std::lock_guard record_lock(presenter.record->mutex);
  return !presenter.join->thread && presenter.record->exited;
}

// Each case spoils one field of an otherwise good request and expects its own text. Malformed
// requests are reported as invalid, while a well-formed request for a dead window is reported as
// failed.
TEST(PresenterStart, RequestChecks) {
  auto script = std::make_shared<Script>();
  StandInSurface surface;
  StandInSurface dead;
  dead.live = false;
  struct Case {
    const char* name;
    std::function<void(WindowsPresenterStartRequest&)> change;
    WindowsPresenterStartError::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no host", [](auto& r) { r.host = nullptr; }, WindowsPresenterStartError::Kind::invalid,
       "native presenter host is invalid or no longer live"},
      {"zero session", [](auto& r) { r.session = 0; }, WindowsPresenterStartError::Kind::invalid,
       "Windows Canvas Output activation and session must be positive"},
      {"zero height", [](auto& r) { r.initial_height = 0; }, WindowsPresenterStartError::Kind::invalid,
       "Windows Canvas Output initial size must be nonzero"},
      {"0 s 0 ns", [](auto& r) { r.timeout_seconds = 0; r.timeout_nanoseconds = 0; },
       WindowsPresenterStartError::Kind::invalid, "Windows Canvas Output startup timeout must be positive"},
      {"dead window", [&](auto& r) { r.host = &dead; }, WindowsPresenterStartError::Kind::failed,
       "native presenter surface window is not a live window"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so a change made by one case doesn't reach the next.
    auto request = start_request(&surface);
    c.change(request);
    auto started = start_native_surface_presenter(request, {}, scripted_factory(script));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, c.kind);
    EXPECT_EQ(started.error().text(), c.text);
  }
  // A thread that got as far as its start-up clear would have left "clear" in this log.
  EXPECT_TRUE(script->seen().empty()) << "no thread ran";
}

// The factory blocks until the record is closed, so the start can end only by its timeout. One
// nanosecond covers a deadline that has passed almost at once, and 200 ms one that really has to
// be waited for.
TEST(PresenterStart, SilentThreadTimesOutNoEarlierThanTheTimeoutAndIsJoined) {
  StandInSurface surface;
  struct Case {
    int64_t seconds;
    uint32_t nanoseconds;
  };
  for (Case c : {Case{0, 1}, Case{0, 200'000'000}}) {
    SCOPED_TRACE(c.nanoseconds);
    auto request = start_request(&surface);
    request.timeout_seconds = c.seconds;
    request.timeout_nanoseconds = c.nanoseconds;
    auto script = std::make_shared<Script>();
    auto factory = silent_until_closed(script);
    auto began = Clock::now();
    // Capturing `factory` by reference is enough here, because the start joins the thread before
    // it returns the timeout.
    auto started = start_native_surface_presenter(
        request, {}, [&](const PresenterRecord& record) { return factory(record); });
    auto took = Clock::now() - began;
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "Windows Canvas Output presenter initialization timed out");
    EXPECT_GE(took, std::chrono::nanoseconds(c.nanoseconds));
    // The thread was closed and joined: it reached the loop's close item.
    EXPECT_EQ(script->seen(), (std::vector<std::string>{"clear", "clear"}));
  }
}

// Three ways to fail: the factory returns an error, the initial clear fails, or the failure
// carries no text. A factory error is passed on unchanged, while a failed clear gets a prefix.
TEST(PresenterStart, FailedStartUpReportsItsMessageAndJoins) {
  StandInSurface surface;
  auto started = start_native_surface_presenter(
      start_request(&surface), {},
      [](const PresenterRecord&) -> std::expected<std::unique_ptr<SurfacePresenterOps>, std::string> {
        return std::unexpected(std::string("shared GPU context: no adapter"));
      });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, WindowsPresenterStartError::Kind::failed);
  EXPECT_EQ(started.error().text(), "shared GPU context: no adapter");

  // The initial clear fails the start-up whether it returns its error or throws.
  const std::pair<std::function<std::expected<void, std::string>()>, std::string> clears[] = {
      {[] { return std::expected<void, std::string>(std::unexpected("device lost")); },
       "initial native canvas clear failed: device lost"},
      {[]() -> std::expected<void, std::string> { throw std::runtime_error("device lost"); },
       "initial native canvas clear failed: Windows presentation worker panicked while clearing "
       "the canvas: device lost"},
  };
  for (const auto& [clear, text] : clears) {
    SCOPED_TRACE(text);
    auto script = std::make_shared<Script>();
    script->clear = clear;
    // Reuses `started`, so the result of the previous case is replaced each time.
    started = start_native_surface_presenter(start_request(&surface), {}, scripted_factory(script));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, WindowsPresenterStartError::Kind::failed);
    EXPECT_EQ(started.error().text(), text);
  }

  // A failure without a text is still a failure: the thread never serves jobs without a
  // presenter.
  using Built = std::expected<std::unique_ptr<SurfacePresenterOps>, std::string>;
  const std::pair<const char*, SurfacePresenterFactory> silent[] = {
      {"empty error", [](const PresenterRecord&) -> Built { return std::unexpected(std::string()); }},
      {"empty exception", [](const PresenterRecord&) -> Built { throw std::runtime_error(""); }},
  };
  for (const auto& [name, factory] : silent) {
    SCOPED_TRACE(name);
    // With no message to compare, the missing value and the kind are what show the failure.
    started = start_native_surface_presenter(start_request(&surface), {}, factory);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, WindowsPresenterStartError::Kind::failed);
    EXPECT_EQ(started.error().text(), "");
  }
}

// Shutdown joins the thread in both runs. A missed deadline changes the returned result, not the
// state the presenter is left in.
TEST(PresenterShutdown, ThreadEndingInTimeAndLate) {
  StandInSurface surface;
  for (bool late : {false, true}) {
    SCOPED_TRACE(late ? "late" : "in time");
    auto script = std::make_shared<Script>();
    // A plain int is enough, as only the presenter thread calls the clear that counts it. It
    // starts at zero for each run, so the start-up clear makes it 1 and the close item's clear 2.
    int clears = 0;
    script->clear = [&] {
      // The second clear is the close item's; a slow one keeps the thread past the deadline.
      if (++clears == 2 && late) std::this_thread::sleep_for(milliseconds(300));
      return std::expected<void, std::string>{};
    };
    auto started = start_native_surface_presenter(start_request(&surface), {}, scripted_factory(script));
    ASSERT_TRUE(started) << started.error().text();
    // In the late run the deadline is 20 ms against a clear that sleeps 300 ms, so the wait times
    // out well before the thread can end.
    auto done = shutdown_windows_output_presenter(*started, late ? milliseconds(20) : std::chrono::seconds(30));
    EXPECT_TRUE(thread_ended(*started)) << "shutdown returns with the thread joined";
    if (late) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().text(), "Windows Canvas Output presenter wait timed out");
    } else {
      EXPECT_TRUE(done);
    }
    join_windows_output_presenter(*started);  // a second join does nothing
  }
}

TEST(PresenterShutdown, ThreadIsNamedAndGone) {
  StandInSurface surface;
  // The software driver's threads that an earlier presenter thread of this program started
  // carry its name and live on with the GPU device: only this presenter's thread is counted.
  constexpr std::string_view kName = "quorvane-window";
  // The count is taken relative to this value, before the start: one thread more while the
  // presenter runs, and the same number again after the shutdown.
  const std::size_t before = test_support::settled_thread_count(kName);
  auto script = std::make_shared<Script>();
  auto started = start_native_surface_presenter(start_request(&surface), {}, scripted_factory(script));
  ASSERT_TRUE(started);
  EXPECT_EQ(test_support::thread_count(kName), before + 1);
  // ScriptedOps doesn't touch the window, so this counter moves only when the presenter code
  // itself clears the surface. It stays 0 through the start-up and becomes 1 by the end of the
  // shutdown.
  EXPECT_EQ(surface.clears, 0);
  ASSERT_TRUE(shutdown_windows_output_presenter(*started, std::chrono::seconds(30)));
  // Polled rather than read once, because a joined thread may take a moment to vanish from the
  // system's list.
  EXPECT_TRUE(test_support::thread_count_reaches(kName, before))
      << test_support::thread_count(kName) << " threads named after the presenter";
  EXPECT_EQ(surface.clears, 1) << "the window paints nothing once the presenter stopped";
}

// ---- the job loop ----

TEST(PresenterLoop, PresentsJobsInOrderAndWaitsSeeThem) {
  StandInSurface surface;
  auto script = std::make_shared<Script>();
  CompletionLog log;
  auto started = start_native_surface_presenter(start_request(&surface), log.callback(), scripted_factory(script));
  ASSERT_TRUE(started);
  auto& record = *started->record;
  // The sequences leave out 5: they have to rise, but a gap is accepted, and waiting for 6 covers
  // 3 and 4 as well.
  for (uint64_t sequence : {3, 4, 6}) {
    ASSERT_TRUE(enqueue_present_job(record, frame_header(sequence), std::nullopt, byte_frame()));
  }
  ASSERT_TRUE(wait_presented_through(record, kActivation, kSession, 6, std::chrono::seconds(30)));
  // Read straight after the wait, so this also checks that a job's completion is delivered before
  // a waiter for its sequence is released.
  auto entries = log.all();
  ASSERT_EQ(entries.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].header.sequence, (std::array<uint64_t, 3>{3, 4, 6})[i]);
    EXPECT_EQ(entries[i].outcome.kind, PresentJobOutcome::Kind::presented);
    EXPECT_TRUE(entries[i].presented_at);
    EXPECT_TRUE(entries[i].byte_payload);
    EXPECT_GE(entries[i].completed_at, entries[i].started_at);
  }
  EXPECT_EQ(record.presented_count.load(), 3u);
  // All eight slots are free again: a finished job gives its slot back.
  EXPECT_EQ(available_present_slots(record), 8u);
  ASSERT_TRUE(shutdown_windows_output_presenter(*started, std::chrono::seconds(30)));
}

TEST(PresenterLoop, ClearDeliversQueuedJobsSupersededBeforeItsResult) {
  StandInSurface surface;
  auto script = std::make_shared<Script>();
  // Declared ahead of its value because the callback refers to it. The assignment is done before
  // the body thread exists, so no delivery can see an empty pointer.
  std::shared_ptr<PresenterRecord> record;
  std::vector<bool> result_recorded_at_delivery;
  record = ready_record(&surface, false, [&](const PresentJobCompletion&) {
    // Taking the record's mutex inside the callback works only because completions are delivered
    // with that mutex released; std::mutex can't be locked twice by one thread.
    std::lock_guard lock(record->mutex);
    result_recorded_at_delivery.push_back(!record->clear_results.empty());
  });
  for (uint64_t sequence : {1, 2, 3}) {
    ASSERT_TRUE(enqueue_present_job(*record, frame_header(sequence), std::nullopt, byte_frame()));
  }
  // Both requests are made before the thread starts, so one clear of the surface presenter can
  // answer the two generations.
  auto first = request_output_clear(*record);
  auto second = request_output_clear(*record);
  ASSERT_TRUE(first && second);
  BodyThread thread(record, scripted_factory(script));
  EXPECT_TRUE(wait_output_clear(*record, *first, std::chrono::seconds(30)));
  EXPECT_TRUE(wait_output_clear(*record, *second, std::chrono::seconds(30)));
  EXPECT_EQ(record->superseded_count.load(), 3u);
  // One false for each of the three jobs: no clear result had been recorded when it was delivered.
  // A caller released by the wait can therefore rely on the older frames being reported already.
  EXPECT_EQ(result_recorded_at_delivery, (std::vector<bool>{false, false, false}));
  // The start-up clear and one clear for both requests; no job ran.
  EXPECT_EQ(script->seen(), (std::vector<std::string>{"clear", "clear"}));
  // The record didn't come from a start, so an empty join slot is passed and the thread is left to
  // BodyThread. The close is what lets the destructor's join finish.
  close_windows_output_presenter({record, std::make_shared<WindowsOutputPresenter::JoinSlot>()});
}

// Everything is pending before the thread starts: a job, a clear, another job and then the close.
// The close is served first, so the clear gets an error and the jobs end as closed in the order
// they were queued.
TEST(PresenterLoop, CloseBeatsAPendingClearAndJobs) {
  StandInSurface surface;
  auto script = std::make_shared<Script>();
  CompletionLog log;
  auto record = ready_record(&surface, false, log.callback());
  ASSERT_TRUE(enqueue_present_job(*record, frame_header(1), std::nullopt, byte_frame()));
  auto generation = request_output_clear(*record);
  ASSERT_TRUE(enqueue_present_job(*record, frame_header(2), std::nullopt, byte_frame()));
  close_windows_output_presenter({record, std::make_shared<WindowsOutputPresenter::JoinSlot>()});
  BodyThread thread(record, scripted_factory(script));
  EXPECT_EQ(wait_output_clear(*record, *generation, std::chrono::seconds(30)).error(),
            "Windows Canvas Output presenter is closed");
  // Joined before the log is read. The failed clear wait says nothing about the deliveries, but
  // after the join none can still be under way.
  thread.join();
  auto entries = log.all();
  ASSERT_EQ(entries.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(entries[i].header.sequence, i + 1);
    EXPECT_EQ(entries[i].outcome.kind, PresentJobOutcome::Kind::closed);
  }
  // These are the start-up clear and the close item's. The requested clear would have made a third
  // entry, and a job that ran would show as "present".
  EXPECT_EQ(script->seen(), (std::vector<std::string>{"clear", "clear"}));
  EXPECT_EQ(record->pending_count.load(), 0u);
}

TEST(PresenterLoop, ThrowingClearAndPollFailWithoutLosingWork) {
  StandInSurface surface;
  auto script = std::make_shared<Script>();
  std::atomic<int> clears{0}, polls{0};
  script->clear = [&]() -> std::expected<void, std::string> {
    // fetch_add returns the value before the addition: 0 is the start-up clear, which must
    // succeed, and 1 is the requested clear, which throws.
    if (clears.fetch_add(1) == 1) throw std::runtime_error("device lost");
    return {};
  };
  // The host grew: every poll resizes the surface; the first one throws.
  script->poll = [&]() -> std::expected<bool, std::string> {
    // Only the first poll throws. The later ones return true, which says that the surface was
    // resized.
    if (polls.fetch_add(1) == 0) throw std::runtime_error("host gone");
    return true;
  };
  CompletionLog log;
  auto record = ready_record(&surface, false, log.callback());
  for (uint64_t sequence : {1, 2}) {
    ASSERT_TRUE(enqueue_present_job(*record, frame_header(sequence), std::nullopt, byte_frame()));
  }
  auto generation = request_output_clear(*record);
  ASSERT_TRUE(generation);
  BodyThread thread(record, scripted_factory(script));
  auto cleared = wait_output_clear(*record, *generation, std::chrono::seconds(30));
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(),
            "Windows presentation worker panicked while clearing the canvas: device lost");
  // The jobs were taken out for a clear that then threw. They are still delivered, as superseded,
  // and not dropped or put back.
  auto entries = log.all();
  ASSERT_EQ(entries.size(), 2u) << "the jobs the clear took out are delivered";
  for (const auto& entry : entries)
    EXPECT_EQ(entry.outcome.kind, PresentJobOutcome::Kind::superseded);
  // The loop goes on past the throwing clear and the throwing poll.
  for (int i = 0; i < 3000 && polls.load() < 3; ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_GE(polls.load(), 3);
  ASSERT_TRUE(enqueue_present_job(*record, frame_header(3), std::nullopt, byte_frame()));
  ASSERT_TRUE(wait_presented_through(*record, kActivation, kSession, 3, std::chrono::seconds(30)));
  // Each later poll reported a resize and the counter is still 0, so it counts other resizes than
  // those that follow the window.
  EXPECT_EQ(record->surface_resize_count.load(), 0u)
      << "the surface following its host is not a requested resize";
  close_windows_output_presenter({record, std::make_shared<WindowsOutputPresenter::JoinSlot>()});
}

// One job for each way a present can end, with the script choosing by sequence: not shown, a
// returned error, an exception, a clear asked for during the present, and a plain success.
TEST(PresenterLoop, JobOutcomesOfOneTurn) {
  StandInSurface surface;
  auto script = std::make_shared<Script>();
  std::shared_ptr<PresenterRecord> record;
  // Stage timings reach the completion of a presented job only.
  const PresentStageTimings stages{milliseconds(2), milliseconds(3), std::nullopt};
  script->present = [&](const PresentFrameHeader& header) -> std::expected<PresentResult, std::string> {
    switch (header.sequence) {
      case 1: return PresentResult{false, {}, {}, stages};
      case 2: return std::unexpected(std::string("native surface acquisition failed: Validation"));
      // The exception's own text isn't passed on: the completion below carries only the fixed
      // sentence, unlike a throwing clear, whose message is appended.
      case 3: throw std::runtime_error("boom");
      // Runs on the presenter thread in the middle of the job, so the clear is already requested
      // when the successful result comes back. The job then counts as superseded although its
      // pixels were presented.
      case 4: (void)request_output_clear(*record); return PresentResult{true, Clock::now(), {}, stages};
      default: return PresentResult{true, Clock::now(), {}, stages};
    }
  };
  CompletionLog log;
  auto started = start_native_surface_presenter(start_request(&surface), log.callback(), scripted_factory(script));
  ASSERT_TRUE(started);
  // The script reads this pointer by reference. It is set before the first job is queued, so the
  // fourth job finds it filled.
  record = started->record;
  for (uint64_t sequence = 1; sequence <= 5; ++sequence) {
    ASSERT_TRUE(enqueue_present_job(*record, frame_header(sequence), std::nullopt, byte_frame()));
    // The wait succeeds for failed and unshown jobs too: it means that the sequence is finished,
    // not that it was seen. Waiting each time also means job 5 isn't queued yet when job 4 asks
    // for its clear.
    ASSERT_TRUE(wait_presented_through(*record, kActivation, kSession, sequence, std::chrono::seconds(30)));
  }
  using K = PresentJobOutcome::Kind;
  auto entries = log.all();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].outcome.kind, K::not_presented);
  EXPECT_EQ(entries[1].outcome.kind, K::failed);
  EXPECT_EQ(entries[1].outcome.message, "native surface acquisition failed: Validation");
  EXPECT_EQ(entries[2].outcome.kind, K::failed);
  EXPECT_EQ(entries[2].outcome.message, "Windows presentation worker panicked while presenting a frame");
  EXPECT_EQ(entries[3].outcome.kind, K::superseded) << "a clear during the present supersedes it";
  EXPECT_EQ(entries[4].outcome.kind, K::presented) << "the loop goes on after a throwing present";
  // The first and fourth jobs returned stage timings and the second and third had none to return;
  // all four completions come without them.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(entries[i].timings, std::nullopt) << i;
  EXPECT_EQ(entries[4].timings, stages);
  ASSERT_TRUE(shutdown_windows_output_presenter(*started, std::chrono::seconds(30)));
}

TEST(PresenterLoop, ResizeAndViewportRevisions) {
  StandInSurface surface;
  auto script = std::make_shared<Script>();
  script->viewport = [](const EditorViewport& viewport, bool) -> std::expected<ViewportApplication, std::string> {
    // Hand-off 9 stands for a viewport the surface presenter refuses. Its text must reach the
    // waiter unchanged.
    if (viewport.handoff == 9) return std::unexpected(std::string("editor presenter surface 0x0 exceeds adapter limit 16384"));
    return ViewportApplication{true, Clock::now(), true};
  };
  auto started = start_native_surface_presenter(start_request(&surface, true), {}, scripted_factory(script));
  ASSERT_TRUE(started);
  auto& record = *started->record;
  EditorViewport viewport;
  viewport.handoff = 3;
  auto posted = post_editor_viewport(record, viewport, true);
  ASSERT_EQ(posted.kind, ViewportPosting::Kind::posted);
  auto waited = wait_editor_viewport_outcome(record, posted.revision, std::chrono::seconds(30));
  ASSERT_EQ(waited.kind, ViewportWait::Kind::outcome);
  EXPECT_EQ(waited.outcome.kind, ViewportRevisionOutcome::Kind::presented);
  // The application returned for hand-off 3 also reports a resize, and that one does count.
  EXPECT_EQ(record.surface_resize_count.load(), 1u);
  viewport.handoff = 9;
  posted = post_editor_viewport(record, viewport, true);
  waited = wait_editor_viewport_outcome(record, posted.revision, std::chrono::seconds(30));
  EXPECT_EQ(waited.outcome.kind, ViewportRevisionOutcome::Kind::failed);
  EXPECT_EQ(waited.outcome.message, "editor presenter surface 0x0 exceeds adapter limit 16384");
  {
    // Both outcomes have been waited for and nothing is left over: a wait takes its outcome out of
    // the record, so the lists don't grow with each viewport.
    std::lock_guard lock(record.mutex);
    EXPECT_TRUE(record.pending_revisions.empty());
    EXPECT_TRUE(record.revision_outcomes.empty());
  }
  ASSERT_TRUE(shutdown_windows_output_presenter(*started, std::chrono::seconds(30)));
  // Revision 77 was never posted. Since the thread is gone, the answer is `exited` and not an
  // unknown revision or a wait of 30 seconds.
  EXPECT_EQ(wait_editor_viewport_outcome(record, 77, std::chrono::seconds(30)).kind, ViewportWait::Kind::exited);
}

TEST(PresenterLoop, OlderViewportRevisionsAreSuperseded) {
  StandInSurface surface;
  auto script = std::make_shared<Script>();
  auto record = ready_record(&surface, true);
  EditorViewport viewport;
  viewport.handoff = 3;
  // Both revisions are posted before the thread runs, so it finds the second already in place and
  // applies only that one. The first still gets an outcome, so a caller waiting for it isn't left
  // hanging.
  auto first = post_editor_viewport(*record, viewport, true);
  auto second = post_editor_viewport(*record, viewport, false);
  BodyThread thread(record, scripted_factory(script));
  EXPECT_EQ(wait_editor_viewport_outcome(*record, first.revision, std::chrono::seconds(30)).outcome.kind,
            ViewportRevisionOutcome::Kind::superseded);
  EXPECT_EQ(wait_editor_viewport_outcome(*record, second.revision, std::chrono::seconds(30)).outcome.kind,
            ViewportRevisionOutcome::Kind::applied);
  // The first clear is the start-up's and the second comes with the new hand-off. A single
  // "viewport 3" shows that the older revision never reached the surface presenter.
  EXPECT_EQ(script->seen(), (std::vector<std::string>{"clear", "clear", "viewport 3"}))
      << "the hand-off's clear comes before its one viewport application";
  close_windows_output_presenter({record, std::make_shared<WindowsOutputPresenter::JoinSlot>()});
}

// Frames queued for an older hand-off are delivered as superseded by the hand-off's clear,
// before the new viewport is applied and before any frame of the new hand-off is presented.
TEST(PresenterLoop, HandoffChangeRetiresOlderFramesBeforeTheNewOnes) {
  StandInSurface surface;
  auto script = std::make_shared<Script>();
  std::vector<std::pair<uint64_t, std::vector<std::string>>> deliveries;
  auto record = ready_record(&surface, true, [&](const PresentJobCompletion& completion) {
    // Stores a copy of the call log with each completion, which fixes what the surface presenter
    // had done by the moment of the delivery.
    deliveries.push_back({completion.header.sequence, script->seen()});
  });
  EditorViewport viewport;
  viewport.handoff = 3;
  ASSERT_EQ(post_editor_viewport(*record, viewport, true).kind, ViewportPosting::Kind::posted);
  for (uint64_t sequence : {1, 2}) {
    // The third argument ties the frame to hand-off 3, which is replaced by 4 before the thread
    // starts.
    ASSERT_TRUE(enqueue_present_job(*record, frame_header(sequence), 3, byte_frame()));
  }
  viewport.handoff = 4;
  ASSERT_EQ(post_editor_viewport(*record, viewport, true).kind, ViewportPosting::Kind::posted);
  ASSERT_TRUE(enqueue_present_job(*record, frame_header(3), 4, byte_frame()));
  BodyThread thread(record, scripted_factory(script));
  ASSERT_TRUE(wait_presented_through(*record, kActivation, kSession, 3, std::chrono::seconds(30)));
  // The log as frames 1 and 2 must find it: the hand-off's clear has run, but viewport 4 isn't
  // applied yet. Frame 3 finds the whole sequence, its own present included.
  const std::vector<std::string> cleared{"clear", "clear"};
  const std::vector<std::string> all{"clear", "clear", "viewport 4", "present 3"};
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[0], (std::pair<uint64_t, std::vector<std::string>>{1, cleared}));
  EXPECT_EQ(deliveries[1], (std::pair<uint64_t, std::vector<std::string>>{2, cleared}));
  EXPECT_EQ(deliveries[2], (std::pair<uint64_t, std::vector<std::string>>{3, all}));
  EXPECT_EQ(record->superseded_count.load(), 2u);
  EXPECT_EQ(record->presented_count.load(), 1u);
  close_windows_output_presenter({record, std::make_shared<WindowsOutputPresenter::JoinSlot>()});
}

TEST(PresenterLoop, ResizeRequestReachesTheSurfacePresenter) {
  StandInSurface surface;
  auto script = std::make_shared<Script>();
  auto started = start_native_surface_presenter(start_request(&surface), {}, scripted_factory(script));
  ASSERT_TRUE(started);
  auto& record = *started->record;
  ASSERT_TRUE(request_output_resize(record, 30, 20));
  {
    std::unique_lock lock(record.mutex);
    // `applied_resize_revision` is reread under the lock on each turn. The wait is limited to 50
    // ms, so the loop looks again even without a wake.
    while (record.applied_resize_revision < 1) {
      uint32_t seen = record.wake.read();
      lock.unlock();
      record.wake.wait_changed(seen, Clock::now() + milliseconds(50));
      lock.lock();
    }
  }
  EXPECT_EQ(record.surface_resize_count.load(), 1u);
  ASSERT_TRUE(shutdown_windows_output_presenter(*started, std::chrono::seconds(30)));
  // Read after the shutdown, so the close item's clear is in the log as well.
  EXPECT_EQ(script->seen(), (std::vector<std::string>{"clear", "resize 30x20", "clear"}));
}

}  // namespace
}  // namespace quorvane::output_presenter
