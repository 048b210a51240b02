// Clearing a pending native frame against the identity and a mailbox whose worker is played
// by the test: the identity checks, the epoch advance, the drain wait and its deadline, and
// changes of the identity while the drain waits.
#include "live/native_present.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "live/blocking_tasks.h"
#include "logging/perf.h"

namespace quorvane::live {
namespace {

using namespace std::chrono_literals;
using Outcome = NativeFrameClear::Outcome;

// The session and nonce are nonzero because the identity checks refuse 0 for either, and all three
// values differ so that a mixed-up field shows.
constexpr std::uint64_t kSession = 5, kEpoch = 9, kNonce = 3;

// The defaults match the identity that SetUp installs, so a plain frame() counts as current. A
// test passes another epoch to get a frame that the drain does not wait for.
PendingNativeFrame frame(std::uint64_t session = kSession, std::uint64_t epoch = kEpoch) {
  return PendingNativeFrame{{session, epoch, kNonce}, std::vector<std::uint8_t>(4, 255), 1, 1, 0};
}

class NativeClear : public ::testing::Test {
protected:
  void SetUp() override {
    presentation_.identity.session = kSession;
    presentation_.identity.epoch = kEpoch;
    presentation_.identity.admitted_handoff_nonce = kNonce;
    // Runs once per epoch advance, so the count is 1 after a single cleared outcome and stays 0
    // when a request is refused or a drain fails.
    presentation_.identity.on_epoch_advanced = [this] { ++queue_drops_; };
    presentation_.set_mailbox(mailbox_);
  }
  // Takes the identity's lock for reading because a draining clear may be changing the epoch on
  // another thread.
  std::uint64_t epoch() {
    std::shared_lock read(presentation_.identity.lock);
    return presentation_.identity.epoch;
  }
  // Starts a draining clear on the blocking pool and returns once it has passed its identity
  // check (the pending slot was emptied), so it is draining or about to.
  std::future<std::expected<NativeFrameClear, std::string>> start_draining_clear(
      std::chrono::steady_clock::duration timeout = kNativeDrainTimeout) {
    // A clear moves the mailbox's generation and a post does not, so a change from this value
    // shows that the slot was emptied. It has to be read before the thread starts, or the change
    // could be missed and the loop below would never end. The loop also never ends for a request
    // that the identity check refuses.
    const std::uint64_t generation = mailbox_->generation();
    auto clear = std::async(std::launch::async, [this, timeout] {
      return clear_native_frame_task(presentation_, {kSession, kEpoch, kNonce, true}, timeout);
    });
    while (mailbox_->generation() == generation) std::this_thread::yield();
    // The caller finishes the frame in flight or closes the mailbox before get(), or else waits
    // out the timeout. A future from std::async also joins in its destructor, so the clear ends
    // before the fixture goes away.
    return clear;
  }

  NativePresentation presentation_;
  std::shared_ptr<PendingFrameMailbox> mailbox_ = std::make_shared<PendingFrameMailbox>();
  // A plain int is enough: where a clear ran on another thread, the test reads this only after
  // clear.get(), which orders the increment before the read.
  int queue_drops_ = 0;
};

TEST_F(NativeClear, IdentityThatIsNotCurrentTouchesNothing) {
  struct Case {
    const char* name;
    NativeFrameClearRequest request;
    NativeFrameClear expected;
  };
  // The epoch in the answer depends on the outcome. not_current hands back the epoch of the
  // request, as the row with epoch 4 shows while the identity is at 9; stale_epoch reports the
  // current one, so a request for 8 is answered with 9.
  const Case cases[] = {
      {"session 0", {0, kEpoch, kNonce, false}, {Outcome::not_current, kEpoch}},
      {"session 0, draining", {0, 4, kNonce, true}, {Outcome::not_current, 4}},
      {"hand-off nonce 0", {kSession, kEpoch, 0, true}, {Outcome::not_current, kEpoch}},
      {"another session", {kSession + 1, kEpoch, kNonce, false}, {Outcome::not_current, kEpoch}},
      {"another nonce, draining",
       {kSession, kEpoch, kNonce + 1, true},
       {Outcome::not_current, kEpoch}},
      {"older epoch", {kSession, kEpoch - 1, kNonce, false}, {Outcome::stale_epoch, kEpoch}},
      {"older epoch, draining",
       {kSession, kEpoch - 1, kNonce, true},
       {Outcome::stale_epoch, kEpoch}},
  };
  // One post serves all rows, since no refused request may drop the frame or move the generation.
  mailbox_->post(frame());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clear_native_frame_task(presentation_, c.request), c.expected);
    EXPECT_EQ(mailbox_->generation(), 0u);
    EXPECT_TRUE(mailbox_->has_pending_frame());
    EXPECT_EQ(epoch(), kEpoch);
  }
  EXPECT_EQ(queue_drops_, 0);
}

TEST_F(NativeClear, SecondClearOfTheSameEpochIsStale) {
  mailbox_->post(frame());
  EXPECT_EQ(clear_native_frame_task(presentation_, {kSession, kEpoch, kNonce, false}),
            (NativeFrameClear{Outcome::cleared, kEpoch + 1}));
  EXPECT_FALSE(mailbox_->has_pending_frame());
  EXPECT_EQ(mailbox_->generation(), 1u);
  EXPECT_EQ(queue_drops_, 1);
  // The same request still names epoch 9 while the identity is now at 10, so a repeated clear can
  // neither empty the slot nor advance a second time.
  EXPECT_EQ(clear_native_frame_task(presentation_, {kSession, kEpoch, kNonce, false}),
            (NativeFrameClear{Outcome::stale_epoch, kEpoch + 1}));
  EXPECT_EQ(mailbox_->generation(), 1u);
  EXPECT_EQ(queue_drops_, 1);
}

TEST_F(NativeClear, ClearWithoutWorkerAdvancesButDrainNeedsTheMailbox) {
  presentation_.set_mailbox(nullptr);
  // A drain without a mailbox fails before the epoch moves. The request after it can therefore
  // still name epoch 9 and take it to 10.
  EXPECT_EQ(clear_native_frame_task(presentation_, {kSession, kEpoch, kNonce, true}),
            (std::expected<NativeFrameClear, std::string>(
                std::unexpected("native presentation mailbox is unavailable"))));
  EXPECT_EQ(epoch(), kEpoch);
  EXPECT_EQ(clear_native_frame_task(presentation_, {kSession, kEpoch, kNonce, false}),
            (NativeFrameClear{Outcome::cleared, kEpoch + 1}));
}

TEST_F(NativeClear, DrainWaitsForTheFrameInFlightThenAdvances) {
  mailbox_->post(frame());
  auto taken = mailbox_->take();  // the worker takes the frame and presents it
  ASSERT_TRUE(taken);
  mailbox_->post(frame());  // the next one waits in the slot
  auto clear = start_draining_clear();
  EXPECT_FALSE(mailbox_->has_pending_frame()) << "the pending frame is dropped before the wait";
  EXPECT_EQ(epoch(), kEpoch) << "no advance while the frame is in flight";
  mailbox_->finish(taken->token);
  EXPECT_EQ(clear.get(), (NativeFrameClear{Outcome::cleared, kEpoch + 1}));
  EXPECT_EQ(queue_drops_, 1);
}

TEST_F(NativeClear, DrainThatMissesItsDeadlineDoesNotAdvance) {
  mailbox_->post(frame());
  auto taken = mailbox_->take();
  ASSERT_TRUE(taken);
  // The taken frame is not finished before this call, so the drain runs into its 20ms limit on the
  // test's own thread.
  auto result = clear_native_frame_task(presentation_, {kSession, kEpoch, kNonce, true}, 20ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "native presentation worker did not drain within 5 seconds");
  EXPECT_EQ(epoch(), kEpoch);
  EXPECT_EQ(queue_drops_, 0);
  // Frames of other sessions and epochs are not waited for.
  mailbox_->finish(taken->token);
  // This frame carries epoch 8 and stays in flight, as its token is not kept. If the drain waited
  // for it, the clear would end in the deadline error instead of advancing from 9 to 10.
  mailbox_->post(frame(kSession, kEpoch - 1));
  ASSERT_TRUE(mailbox_->take());
  EXPECT_EQ(clear_native_frame_task(presentation_, {kSession, kEpoch, kNonce, true}, 20ms),
            (NativeFrameClear{Outcome::cleared, kEpoch + 1}));
}

TEST_F(NativeClear, DeadlineThatCannotBeRepresentedFails) {
  // Adding the longest duration to the current time does not fit the clock's range. The request
  // fails for that alone, although no frame is in flight.
  auto result = clear_native_frame_task(presentation_, {kSession, kEpoch, kNonce, true},
                                        std::chrono::steady_clock::duration::max());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "native presentation drain deadline overflowed");
}

TEST_F(NativeClear, IdentityThatMovesDuringTheDrainIsReported) {
  struct Case {
    const char* name;
    // When null, the test thread makes a second, non-draining clear instead.
    std::function<void(NativePresentIdentity&)> change;
    NativeFrameClear expected;
  };
  const Case cases[] = {
      {"epoch advanced by another clear", nullptr, {Outcome::stale_epoch, kEpoch + 1}},
      {"session uninstalled",
       [](NativePresentIdentity& identity) {
         // The lifecycle mutex is taken before the identity's lock. Both must be free while the
         // drain waits, since this runs before finish(); otherwise the change would block until
         // the drain's deadline.
         std::lock_guard lifecycle(identity.lifecycle_mutex);
         std::unique_lock write(identity.lock);
         identity.session = 0;
       },
       {Outcome::not_current, kEpoch}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the session and epoch that the previous case moved. With the epoch left at 10, the
    // next request for 9 would be refused at once and start_draining_clear would wait forever.
    SetUp();
    mailbox_->post(frame());
    auto taken = mailbox_->take();
    ASSERT_TRUE(taken);
    auto clear = start_draining_clear();
    if (c.change) {
      c.change(presentation_.identity);
    } else {
      EXPECT_EQ(clear_native_frame_task(presentation_, {kSession, kEpoch, kNonce, false}),
                (NativeFrameClear{Outcome::cleared, kEpoch + 1}));
    }
    // Only now can the drain end. It then has to look at the identity again, because the check it
    // passed at its start no longer holds.
    mailbox_->finish(taken->token);
    EXPECT_EQ(clear.get(), c.expected);
  }
}

TEST_F(NativeClear, WorkerThatStopsEndsTheDrain) {
  mailbox_->post(frame());
  ASSERT_TRUE(mailbox_->take());
  auto clear = start_draining_clear();
  // The frame is never finished, so closing the mailbox is what wakes the drain; it reports an
  // error and leaves the epoch alone.
  mailbox_->close();
  EXPECT_EQ(clear.get(), (std::expected<NativeFrameClear, std::string>(
                             std::unexpected("native presentation worker stopped during drain"))));
  EXPECT_EQ(epoch(), kEpoch);
}

TEST_F(NativeClear, DrainDiagnosticsOnlyWhenSwitchedOn) {
  // Perf tracing has to be off so that the switch set below is all that differs between the two
  // passes.
  ASSERT_FALSE(logging::perf_tracing_enabled());
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    logging::set_native_present_diagnostics(on);
    // A new mailbox for each pass starts at generation 0, which the wait below relies on, and
    // holds no diagnostics from the pass before.
    auto fresh = std::make_shared<PendingFrameMailbox>();
    presentation_.set_mailbox(fresh);
    // The first pass advances the epoch from 9 to 10, so the frame and the request take the
    // current value instead of kEpoch.
    fresh->post(frame(kSession, epoch()));
    auto taken = fresh->take();
    ASSERT_TRUE(taken);
    auto clear = std::async(std::launch::async, [&] {
      return clear_native_frame_task(presentation_, {kSession, taken->token.epoch, kNonce, true});
    });
    while (fresh->generation() == 0) std::this_thread::yield();
    fresh->finish(taken->token);
    ASSERT_TRUE(clear.get());
    auto kept = fresh->last_drain_diagnostics();
    ASSERT_EQ(kept.has_value(), on);
    if (on) {
      EXPECT_TRUE(kept->drained);
      EXPECT_EQ(kept->session, kSession);
      EXPECT_EQ(kept->epoch, taken->token.epoch);
    }
  }
  // The switch is global and outlives the test, so it is turned off again for the tests that
  // follow.
  logging::set_native_present_diagnostics(false);
}

}  // namespace
}  // namespace quorvane::live
