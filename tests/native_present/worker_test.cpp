// The presentation worker: frames taken from the mailbox wait for their release, are checked
// against the identity once more and presented through the editor presenter's job interface;
// job results reach the worker through the waiter table; drains wait for frames in flight;
// stopping joins the thread.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

#include "native_present/worker.h"
#include "support/eventually.h"

namespace quorvane::native_present {
namespace {

using namespace std::chrono_literals;

using test_support::eventually;

void advance_epoch(NativePresentIdentity& identity);

// Session `session` installed at epoch 2 with `nonce` admitted.
void install(NativePresentIdentity& identity, std::uint64_t session, std::uint64_t nonce) {
  {
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    begin_identity_session(identity, session);
  }
  while (snapshot_identity(identity).epoch < 2) advance_epoch(identity);
  ASSERT_TRUE(admit_native_present_handoff(identity, session, nonce));
}

void advance_epoch(NativePresentIdentity& identity) {
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  std::unique_lock write(identity.lock);
  advance_native_present_epoch(identity);
}

NativePresentFrame byte_frame(std::uint64_t session, std::uint64_t nonce,
                              std::optional<std::uint64_t> epoch = std::nullopt) {
  NativePresentFrame f;
  f.session = session;
  f.handoff_nonce = nonce;
  f.epoch = epoch;
  f.source = std::vector<std::uint8_t>{1, 2, 3, 4};
  f.width = 1;
  f.height = 1;
  f.color_space = 1;
  return f;
}

class Attachment : public FrameAttachment {
public:
  enum class Answer { yes, no, throws };
  explicit Attachment(Answer answer) : answer_(answer) {}
  bool may_show() const override {
    if (answer_ == Answer::throws) throw std::runtime_error("pump state unreadable");
    return answer_ == Answer::yes;
  }

private:
  Answer answer_;
};

// A stand-in editor presenter: records each job and answers it with `reply` from the
// enqueue (or, with `hold`, leaves the answer to the test).
class StandInPresenter : public NativePresentTarget {
public:
  explicit StandInPresenter(std::uint64_t session, WorkerClock::duration wait_limit = 1s)
      : session_(session), waiters_(wait_limit) {}

  std::uint64_t session() const override { return session_; }
  NativePresentWaiters& waiters() override { return waiters_; }
  std::optional<std::uint64_t> next_frame_sequence() override {
    if (sequence_ == UINT64_MAX) return std::nullopt;
    return ++sequence_;
  }
  // Takes the bytes as the output presenter does and gives the buffer back once "uploaded".
  std::expected<void, std::string> enqueue_present_job(
      const PresentJobRequest& request, NativePresentFrame& frame,
      std::shared_ptr<base::ByteBufferPool> bytes_pool) override {
    if (refuse) return std::unexpected(std::string("QueueFull"));
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      auto taken = std::move(std::get<std::vector<std::uint8_t>>(frame.source));
      bytes.push_back(taken);
      if (bytes_pool) bytes_pool->give_back(std::move(taken));
    }
    if (!hold) waiters_.complete(request.sequence, reply);
    return {};
  }
  ViewportDisposition apply_viewport(const PendingViewport& viewport,
                                     const IdentitySnapshot& identity) override {
    std::lock_guard lock(mutex);
    viewports.emplace_back(viewport.session, identity.epoch);
    return viewport_answer;
  }
  std::size_t job_count() {
    std::lock_guard lock(mutex);
    return requests.size();
  }

  std::uint64_t session_;
  std::uint64_t sequence_ = 0;
  NativePresentWaiters waiters_;
  PresentJobResult reply{PresentJobResult::Kind::presented, WorkerClock::time_point(5s), {}};
  ViewportDisposition viewport_answer = ViewportDisposition::applied;
  bool refuse = false;
  bool hold = false;
  std::mutex mutex;
  std::vector<PresentJobRequest> requests;
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> viewports;
};

// The recorders' view of what the worker did.
struct Outcomes {
  std::mutex mutex;
  std::vector<FrameOutcome> frames;
  std::vector<ViewportDisposition> viewports;
  std::vector<std::uint64_t> viewport_epochs;
  std::size_t frame_count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

NativePresentWorkerHooks hooks_for(std::shared_ptr<StandInPresenter> presenter, Outcomes& outcomes) {
  NativePresentWorkerHooks hooks;
  hooks.active_presenter = [presenter](std::uint64_t session) -> std::shared_ptr<NativePresentTarget> {
    if (!presenter || presenter->session() != session) return nullptr;
    return presenter;
  };
  hooks.record_frame = [&outcomes](const NativePresentFrame&, const FrameOutcome& outcome) {
    std::lock_guard lock(outcomes.mutex);
    outcomes.frames.push_back(outcome);
  };
  hooks.record_viewport = [&outcomes](const PendingViewport&, ViewportDisposition disposition,
                                      std::uint64_t epoch) {
    std::lock_guard lock(outcomes.mutex);
    outcomes.viewports.push_back(disposition);
    outcomes.viewport_epochs.push_back(epoch);
  };
  return hooks;
}

// Whether a thread of this process is named `name`.
bool thread_named(std::string_view name) {
  DIR* dir = ::opendir("/proc/self/task");
  bool found = false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) found = true;
  }
  ::closedir(dir);
  return found;
}

// A worker over a mailbox bound to `session`, installed at epoch 2 with hand-off nonce 3,
// presenting through a stand-in whose waits last `wait_limit` (with `hold`, jobs are left
// unanswered).
struct Running {
  std::shared_ptr<NativePresentMailbox> mailbox = std::make_shared<NativePresentMailbox>();
  NativePresentIdentity identity;
  Outcomes outcomes;
  std::unique_ptr<NativePresentWorker> worker;
  std::shared_ptr<StandInPresenter> presenter;

  Running(std::uint64_t session, WorkerClock::duration wait_limit, bool hold,
          const std::function<void(NativePresentWorkerHooks&)>& adjust = {})
      : presenter(std::make_shared<StandInPresenter>(session, wait_limit)) {
    presenter->hold = hold;
    install(identity, session, 3);
    EXPECT_TRUE(mailbox->rebind(session));
    NativePresentWorkerHooks hooks = hooks_for(presenter, outcomes);
    if (adjust) adjust(hooks);
    auto started = NativePresentWorker::start(mailbox, identity, std::move(hooks));
    EXPECT_TRUE(started) << started.error();
    if (started) worker = std::move(*started);
  }
};

TEST(NativePresentWorker, PresentsAReleasedFrameThroughTheJobInterface) {
  Running run(5, 1s, false);
  auto& presenter = run.presenter;
  EXPECT_TRUE(eventually([] { return thread_named("quorvane-native"); }));

  PendingViewport viewport;
  viewport.session = 5;
  ASSERT_TRUE(run.mailbox->post_viewport(viewport));
  auto completion = std::make_shared<NativePresentCompletion>(5, 2);
  NativePresentFrame frame = byte_frame(5, 3);
  frame.completion = completion;
  ASSERT_FALSE(run.mailbox->enqueue(std::move(frame)));

  // Taken, but held back until its producer releases it; the viewport goes ahead.
  ASSERT_TRUE(eventually([&] { return run.mailbox->summary().frames_in_flight == 1; }));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(run.outcomes.mutex);
    return run.outcomes.viewports.size() == 1;
  }));
  EXPECT_EQ(presenter->job_count(), 0u);
  completion->set_state(NativePresentCompletion::State::released);

  ASSERT_TRUE(eventually([&] { return run.outcomes.frame_count() == 1; }));
  ASSERT_TRUE(eventually([&] { return run.mailbox->summary().frames_in_flight == 0; }));
  EXPECT_EQ(run.outcomes.frames[0],
            (FrameOutcome{FrameOutcome::Kind::presented, WorkerClock::time_point(5s)}));
  EXPECT_EQ(run.outcomes.viewports[0], ViewportDisposition::applied);
  ASSERT_EQ(presenter->requests.size(), 1u);
  const PresentJobRequest& job = presenter->requests[0];
  EXPECT_EQ(std::tie(job.session, job.epoch, job.handoff_nonce, job.sequence, job.width,
                     job.height, job.color_space),
            std::make_tuple(5u, 2u, 3u, 1u, 1u, 1u, 1u));
  EXPECT_EQ(presenter->bytes[0], (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(presenter->viewports, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{5, 2}}));
  // The worker dropped its reference to the completion, and the waiter slot is gone.
  EXPECT_TRUE(eventually([&] { return completion.use_count() == 1; }));
  EXPECT_EQ(presenter->waiters().slots(), 0u);
  // The presented frame's buffer went back to the mailbox for the next post.
  EXPECT_EQ(run.mailbox->frame_buffer(4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// A viewport update is recorded with the epoch it was applied under, and only when it has a
// disposition: not when no presenter of its session is installed, nor when the presenter finds
// that it no longer applies. A frame posted after it marks the end of its step.
TEST(NativePresentWorker, OnlyViewportUpdatesWithADispositionAreRecorded) {
  struct Case {
    const char* name;
    bool presenter_installed;
    ViewportDisposition answer;
    std::size_t recorded;
  };
  const Case cases[] = {
      {"applied", true, ViewportDisposition::applied, 1},
      {"geometry rejected", true, ViewportDisposition::geometry_rejected, 1},
      {"no longer applies", true, ViewportDisposition::none, 0},
      {"no presenter of the session", false, ViewportDisposition::applied, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Running run(5, 1s, false, [&](NativePresentWorkerHooks& hooks) {
      if (!c.presenter_installed) {
        hooks.active_presenter = [](std::uint64_t) -> std::shared_ptr<NativePresentTarget> {
          return nullptr;
        };
      }
    });
    run.presenter->viewport_answer = c.answer;
    PendingViewport viewport;
    viewport.session = 5;
    viewport.handoff_nonce = 3;
    ASSERT_TRUE(run.mailbox->post_viewport(viewport));
    ASSERT_FALSE(run.mailbox->enqueue(byte_frame(5, 3)));
    ASSERT_TRUE(eventually([&] { return run.outcomes.frame_count() == 1; }));
    std::lock_guard lock(run.outcomes.mutex);
    EXPECT_EQ(run.outcomes.viewports.size(), c.recorded);
    if (c.recorded == 1) {
      EXPECT_EQ(run.outcomes.viewports[0], c.answer);
      EXPECT_EQ(run.outcomes.viewport_epochs[0], 2u);
    }
  }
}

TEST(NativePresentWorker, AFrameThatWentStaleBeforeItsReleaseIsRejected) {
  Running run(5, 1s, false);
  auto& presenter = run.presenter;

  // Accepted into the mailbox under epoch 2; the epoch advances before the producer lets go.
  auto completion = std::make_shared<NativePresentCompletion>(5, 2);
  NativePresentFrame stale = byte_frame(5, 3, 2);
  stale.completion = completion;
  ASSERT_FALSE(run.mailbox->enqueue(std::move(stale)));
  ASSERT_TRUE(eventually([&] { return run.mailbox->summary().frames_in_flight == 1; }));
  advance_epoch(run.identity);
  completion->set_state(NativePresentCompletion::State::released);
  ASSERT_TRUE(eventually([&] { return run.outcomes.frame_count() == 1; }));
  EXPECT_EQ(run.outcomes.frames[0].kind, FrameOutcome::Kind::rejected);

  // The worker goes on with the next frame, which names the new epoch.
  ASSERT_FALSE(run.mailbox->enqueue(byte_frame(5, 3, 3)));
  ASSERT_TRUE(eventually([&] { return run.outcomes.frame_count() == 2; }));
  EXPECT_EQ(run.outcomes.frames[1].kind, FrameOutcome::Kind::presented);
  EXPECT_EQ(presenter->job_count(), 1u);
}

// One frame handled by the worker's step against an installed session 5, epoch 2, nonce 3.
TEST(NativePresentWorker, FrameChecksAndJobResultsGiveTheOutcome) {
  using Kind = FrameOutcome::Kind;
  enum class Setup { none, stale_epoch_after_post, abandoned, released, other_presenter, refuse,
                     exhausted, occluded, no_timestamp, job_error };
  struct Case {
    const char* name;
    NativePresentFrame frame;
    Setup setup;
    std::optional<Kind> outcome;  // none: abandoned, nothing recorded
    std::size_t jobs;
  };
  auto with_attachment = [](Attachment::Answer answer) {
    NativePresentFrame f = byte_frame(5, 3);
    f.attachment = std::make_unique<Attachment>(answer);
    return f;
  };
  Case cases[] = {
      {"current", byte_frame(5, 3), Setup::none, Kind::presented, 1},
      {"current epoch", byte_frame(5, 3, 2), Setup::none, Kind::presented, 1},
      {"other session", byte_frame(6, 3), Setup::none, Kind::rejected, 0},
      {"nonce below the admitted", byte_frame(5, 2), Setup::none, Kind::rejected, 0},
      {"nonce above the admitted", byte_frame(5, 4), Setup::none, Kind::rejected, 0},
      {"session 0", byte_frame(0, 3), Setup::none, Kind::rejected, 0},
      {"old epoch", byte_frame(5, 3, 1), Setup::none, Kind::rejected, 0},
      {"epoch advanced after the post", byte_frame(5, 3, 2), Setup::stale_epoch_after_post,
       Kind::rejected, 0},
      {"attachment may show", with_attachment(Attachment::Answer::yes), Setup::none,
       Kind::presented, 1},
      {"attachment refuses", with_attachment(Attachment::Answer::no), Setup::none, Kind::rejected, 0},
      {"attachment throws", with_attachment(Attachment::Answer::throws), Setup::none,
       Kind::rejected, 0},
      {"abandoned by its producer", byte_frame(5, 3), Setup::abandoned, std::nullopt, 0},
      {"released by its producer", byte_frame(5, 3), Setup::released, Kind::presented, 1},
      {"no presenter of the session", byte_frame(5, 3), Setup::other_presenter, Kind::failed, 0},
      {"enqueue refused", byte_frame(5, 3), Setup::refuse, Kind::failed, 0},
      {"sequence exhausted", byte_frame(5, 3), Setup::exhausted, Kind::failed, 0},
      {"occluded", byte_frame(5, 3), Setup::occluded, Kind::occluded, 1},
      {"presented without a timestamp", byte_frame(5, 3), Setup::no_timestamp, Kind::failed, 1},
      {"job failed", byte_frame(5, 3), Setup::job_error, Kind::failed, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativePresentIdentity identity;
    install(identity, 5, 3);
    auto presenter = std::make_shared<StandInPresenter>(c.setup == Setup::other_presenter ? 6 : 5);
    Outcomes outcomes;
    NativePresentWorkerHooks hooks = hooks_for(presenter, outcomes);
    std::shared_ptr<NativePresentCompletion> completion;
    switch (c.setup) {
      case Setup::stale_epoch_after_post: advance_epoch(identity); break;
      case Setup::abandoned:
      case Setup::released:
        completion = std::make_shared<NativePresentCompletion>(5, 2);
        c.frame.completion = completion;
        if (c.setup == Setup::released) {
          completion->set_state(NativePresentCompletion::State::released);
        } else {
          release_present_completion(completion, false);
        }
        break;
      case Setup::refuse: presenter->refuse = true; break;
      case Setup::exhausted: presenter->sequence_ = UINT64_MAX; break;
      case Setup::occluded: presenter->reply = {PresentJobResult::Kind::occluded, {}, {}}; break;
      case Setup::no_timestamp: presenter->reply = {PresentJobResult::Kind::presented, {}, {}}; break;
      case Setup::job_error:
        presenter->reply = {PresentJobResult::Kind::other, {}, "device lost"};
        break;
      default: break;
    }
    std::optional<FrameOutcome> outcome = present_native_frame(identity, hooks, c.frame);
    ASSERT_EQ(outcome.has_value(), c.outcome.has_value());
    if (c.outcome) {
      EXPECT_EQ(outcome->kind, *c.outcome);
    }
    EXPECT_EQ(outcomes.frames.size(), c.outcome ? 1u : 0u);
    EXPECT_EQ(presenter->job_count(), c.jobs);
    EXPECT_EQ(presenter->waiters().slots(), 0u);
    EXPECT_EQ(c.frame.completion, nullptr);
  }
}

TEST(NativePresentWorker, AJobThatNeverAnswersTimesOut) {
  NativePresentIdentity identity;
  install(identity, 5, 3);
  auto presenter = std::make_shared<StandInPresenter>(5, 50ms);
  presenter->hold = true;
  Outcomes outcomes;
  NativePresentFrame frame = byte_frame(5, 3);
  const auto before = WorkerClock::now();
  auto outcome = present_native_frame(identity, hooks_for(presenter, outcomes), frame);
  EXPECT_GE(WorkerClock::now() - before, 50ms);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, FrameOutcome::Kind::failed);
  EXPECT_EQ(presenter->job_count(), 1u);
  // The slot is gone: the late result is dropped.
  EXPECT_EQ(presenter->waiters().slots(), 0u);
  presenter->waiters().complete(1, presenter->reply);
  EXPECT_EQ(presenter->waiters().slots(), 0u);
}

TEST(NativePresentWaiters, RegistrationResultsAndClosing) {
  NativePresentWaiters waiters(10ms);
  EXPECT_TRUE(waiters.register_waiter(1));
  EXPECT_FALSE(waiters.register_waiter(1));  // already registered
  waiters.complete(2, {});                   // no slot: dropped
  EXPECT_EQ(waiters.slots(), 1u);
  waiters.complete(1, {PresentJobResult::Kind::occluded, {}, {}});
  auto result = waiters.wait(1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, PresentJobResult::Kind::occluded);
  EXPECT_EQ(waiters.slots(), 0u);

  EXPECT_TRUE(waiters.register_waiter(3));
  waiters.cancel(3);
  EXPECT_EQ(waiters.slots(), 0u);
  EXPECT_TRUE(waiters.register_waiter(4));
  EXPECT_EQ(waiters.wait(4).error(), NativePresentWaiters::WaitFailure::timed_out);

  waiters.close();
  EXPECT_FALSE(waiters.register_waiter(5));
  EXPECT_EQ(waiters.wait(5).error(), NativePresentWaiters::WaitFailure::closed);
}

TEST(NativePresentWaiters, ClosingEndsAWaitAtOnce) {
  // A wait limit far beyond the test's time: only the close can end the wait.
  NativePresentWaiters waiters(1h);
  ASSERT_TRUE(waiters.register_waiter(1));
  auto waited = std::async(std::launch::async, [&] { return waiters.wait(1); });
  waiters.close();
  EXPECT_EQ(waited.get().error(), NativePresentWaiters::WaitFailure::closed);
}

TEST(NativePresentWorker, ADrainWaitsForTheFrameInFlightThenQuiesces) {
  Running run(5, 1h, true);
  auto& presenter = run.presenter;

  ASSERT_FALSE(run.mailbox->enqueue(byte_frame(5, 3, 2)));
  ASSERT_TRUE(eventually([&] { return presenter->job_count() == 1; }));

  std::atomic<bool> quiesced{false};
  auto drained = std::async(std::launch::async, [&] {
    return drain_native_presentation(run.mailbox.get(), 5, 2, WorkerClock::now() + 10s,
                                     [&](WorkerClock::time_point) -> std::optional<std::string> {
                                       quiesced = true;
                                       return std::nullopt;
                                     });
  });
  ASSERT_TRUE(eventually([&] { return run.mailbox->summary().drain_request.has_value(); }));
  // While the drain runs, the session's frames are refused and the drain has not ended.
  EXPECT_TRUE(run.mailbox->enqueue(byte_frame(5, 3, 2)));
  EXPECT_EQ(drained.wait_for(0s), std::future_status::timeout);
  EXPECT_FALSE(quiesced);

  presenter->waiters().complete(1, presenter->reply);
  EXPECT_EQ(drained.get(), std::nullopt);
  EXPECT_TRUE(quiesced);
  EXPECT_EQ(run.mailbox->summary().frames_in_flight, 0u);
  EXPECT_FALSE(run.mailbox->summary().drain_request);
}

TEST(NativePresentWorker, DrainFailures) {
  EXPECT_EQ(drain_native_presentation(nullptr, 5, 2, WorkerClock::now() + 5s),
            "native presentation worker stopped during drain");

  Running run(8, 1h, true);
  auto& presenter = run.presenter;
  EXPECT_EQ(drain_native_presentation(run.mailbox.get(), 7, 2, WorkerClock::now() + 5s),
            "native presenter session changed during drain");

  // The quiesce's error is the drain's.
  EXPECT_EQ(drain_native_presentation(run.mailbox.get(), 8, 2, WorkerClock::now() + 5s,
                                      [](WorkerClock::time_point) -> std::optional<std::string> {
                                        return "presenter did not quiesce";
                                      }),
            "presenter did not quiesce");

  // A frame that stays in flight past the deadline.
  ASSERT_FALSE(run.mailbox->enqueue(byte_frame(8, 3, 2)));
  ASSERT_TRUE(eventually([&] { return presenter->job_count() == 1; }));
  EXPECT_EQ(drain_native_presentation(run.mailbox.get(), 8, 2, WorkerClock::now() + 20ms),
            "native presentation worker did not drain within 5 seconds");
  EXPECT_FALSE(run.mailbox->summary().drain_request);

  // Stopping the worker during a drain fails the drain; closing the presenter's table lets
  // the worker finish its frame so that the stop can join it.
  auto drained = std::async(std::launch::async, [&] {
    return drain_native_presentation(run.mailbox.get(), 8, 2, WorkerClock::now() + 10s);
  });
  ASSERT_TRUE(eventually([&] { return run.mailbox->summary().drain_request.has_value(); }));
  run.mailbox->close();
  EXPECT_EQ(drained.get(), "native presentation worker stopped during drain");
  presenter->waiters().close();
  run.worker->stop();
}

TEST(NativePresentWorker, StopJoinsTheThreadWithWorkPending) {
  Running run(5, 1h, true);
  auto& presenter = run.presenter;
  ASSERT_TRUE(eventually([] { return thread_named("quorvane-native"); }));

  // One frame waits for its job's answer, the next waits in the slot.
  ASSERT_FALSE(run.mailbox->enqueue(byte_frame(5, 3)));
  ASSERT_TRUE(eventually([&] { return presenter->job_count() == 1; }));
  ASSERT_FALSE(run.mailbox->enqueue(byte_frame(5, 3)));
  EXPECT_TRUE(run.mailbox->summary().frame_pending);

  // The stop closes the mailbox at once and joins the worker once its step ends: here when
  // the presenter retires and its table ends the wait.
  auto stopped = std::async(std::launch::async, [&] { run.worker->stop(); });
  ASSERT_TRUE(eventually([&] { return !run.mailbox->summary().open; }));
  EXPECT_TRUE(run.mailbox->enqueue(byte_frame(5, 3)));  // refused from now on
  presenter->waiters().close();
  stopped.get();
  EXPECT_FALSE(thread_named("quorvane-native"));
  MailboxSummary after = run.mailbox->summary();
  EXPECT_FALSE(after.open);
  EXPECT_FALSE(after.frame_pending);
  EXPECT_EQ(after.frames_in_flight, 0u);
  EXPECT_EQ(presenter->job_count(), 1u);  // the pending frame was dropped, not presented
  run.worker->stop();                     // a second stop does nothing
}

TEST(NativePresentWorker, AStepThatThrowsCostsOnlyThatStep) {
  std::atomic<int> recorded{0};
  Running run(5, 1s, false, [&](NativePresentWorkerHooks& hooks) {
    hooks.record_frame = [&](const NativePresentFrame&, const FrameOutcome&) {
      if (recorded++ == 0) throw std::runtime_error("recorder failed");
    };
  });

  ASSERT_FALSE(run.mailbox->enqueue(byte_frame(5, 3)));
  ASSERT_TRUE(eventually([&] { return recorded == 1; }));
  ASSERT_TRUE(eventually([&] { return run.mailbox->summary().frames_in_flight == 0; }));
  ASSERT_FALSE(run.mailbox->enqueue(byte_frame(5, 3)));
  ASSERT_TRUE(eventually([&] { return recorded == 2; }));
  EXPECT_EQ(run.presenter->job_count(), 2u);
  EXPECT_TRUE(eventually([&] { return run.mailbox->summary().frames_in_flight == 0; }));
}

}  // namespace
}  // namespace quorvane::native_present
