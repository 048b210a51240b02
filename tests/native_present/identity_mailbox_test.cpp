// The identity's admission and the mailbox's slots: hand-off nonces against the admitted one,
// tokens that are never current, the binding and drain refusals, displacement and rebinding.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "native_present/lifecycle.h"
#include "native_present/presentation.h"

namespace quorvane::native_present {
namespace {

using namespace std::chrono_literals;

// Keeps what the mailbox reports as (session, epoch) pairs in call order. The vectors have no
// lock, so a Counter goes only to mailboxes that the test uses from its own thread.
class Counter : public MailboxCounter {
public:
  void submission(std::uint64_t session, std::optional<std::uint64_t> epoch) override {
    // A missing epoch is stored as 0 and then looks the same as a real epoch 0. Tests that compare
    // pairs therefore give the frame or its completion a nonzero epoch, such as 3 or 11.
    submissions.emplace_back(session, epoch.value_or(0));
  }
  void displacement(std::uint64_t session, std::optional<std::uint64_t> epoch) override {
    displacements.emplace_back(session, epoch.value_or(0));
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> submissions, displacements;
};

// One pixel of four equal bytes, so a single fill value tells which frame came back out of the
// mailbox. The session and the optional epoch are what the mailbox tests vary; the hand-off nonce
// stays 1.
NativePresentFrame byte_frame(std::uint64_t session, std::uint8_t fill = 7,
                              std::optional<std::uint64_t> epoch = std::nullopt) {
  NativePresentFrame f;
  f.session = session;
  f.handoff_nonce = 1;
  f.epoch = epoch;
  f.source = std::vector<std::uint8_t>(4, fill);
  f.width = 1;
  f.height = 1;
  return f;
}

// Puts an identity into a known state. The lifecycle mutex is taken first and the identity's own
// lock second, after begin_identity_session has returned. Epoch and nonce are written last,
// because beginning a session leaves the nonce at 0 and would undo an earlier write.
void install(NativePresentIdentity& identity, std::uint64_t session, std::uint64_t epoch,
             std::uint64_t nonce) {
  std::lock_guard lifecycle(identity.lifecycle_mutex);
  begin_identity_session(identity, session);
  std::unique_lock write(identity.lock);
  identity.epoch = epoch;
  identity.admitted_handoff_nonce = nonce;
}

TEST(NativePresentIdentity, HandoffNonceAgainstTheAdmittedOne) {
  struct Case {
    std::uint64_t session, nonce;
    bool admitted;
    // Checked for refusals too: a refused hand-off must leave the admitted nonce at 4, even when
    // the refused nonce was the higher 9.
    std::uint64_t admitted_after;
  };
  const Case cases[] = {
      {5, 3, false, 4},  // below
      {5, 4, true, 4},   // equal
      {5, 9, true, 9},   // above: raised
      {6, 9, false, 4},  // another session
      {0, 4, false, 4},
      {5, 0, false, 4},
  };
  for (const Case& c : cases) {
    NativePresentIdentity identity;
    // Each row starts from a fresh identity. Were it shared, the row that raises the nonce to 9
    // would turn a later {5, 4} from equal into below.
    install(identity, 5, 2, 4);
    EXPECT_EQ(admit_native_present_handoff(identity, c.session, c.nonce), c.admitted)
        << c.session << "/" << c.nonce;
    EXPECT_EQ(snapshot_identity(identity).admitted_handoff_nonce, c.admitted_after);
  }
}

TEST(NativePresentIdentity, SessionOrNonceZeroIsNeverCurrent) {
  // Here a token of zeros equals the identity field by field, so a plain comparison would call it
  // current. The three expectations require session 0 and nonce 0 to be ruled out separately.
  NativePresentIdentity zero;  // all zero
  EXPECT_FALSE(native_present_token_is_current(zero, {0, 0, 0}));
  EXPECT_FALSE(admit_native_present_handoff(zero, 0, 0));
  EXPECT_FALSE(native_present_identity_if_current(zero, 0, 0));

  NativePresentIdentity identity;
  install(identity, 5, 2, 4);
  EXPECT_TRUE(native_present_token_is_current(identity, {5, 2, 4}));
  // This token and the next differ from the current {5, 2, 4} in one field each, so epoch and
  // nonce are both shown to count.
  EXPECT_FALSE(native_present_token_is_current(identity, {5, 1, 4}));
  EXPECT_FALSE(native_present_token_is_current(identity, {5, 2, 3}));
  // The caller names session and nonce, and the lookup fills in the epoch, here 2.
  EXPECT_EQ(native_present_identity_if_current(identity, 5, 4),
            (NativePresentAdmissionToken{5, 2, 4}));
  // Nonce 5 lies above the admitted 4. Admission would accept it and raise the nonce, but this
  // lookup wants an exact match and changes nothing.
  EXPECT_FALSE(native_present_identity_if_current(identity, 5, 5));
}

TEST(NativePresentIdentity, SessionsCarryTheEpochOnAndEndingAdvancesIt) {
  NativePresentIdentity identity;
  int advanced = 0;
  // Counts epoch advances. install writes the epoch directly, so the single call expected further
  // down belongs to the switch from session 5 to session 6.
  identity.on_epoch_advanced = [&] { ++advanced; };
  install(identity, 5, 7, 4);
  {
    // Ending the old session and beginning the next happen under one hold of the lifecycle mutex,
    // so no other holder of it can see the gap between them.
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    // Ending moves epoch 7 to 8, and session 6 then starts at 8 instead of 0. The admitted nonce
    // is not carried over: it drops from 4 to 0, so the new session must admit its own hand-off.
    EXPECT_EQ(end_identity_session(identity), 8u);
    begin_identity_session(identity, 6);
  }
  const IdentitySnapshot s = snapshot_identity(identity);
  EXPECT_EQ(s.session, 6u);
  EXPECT_EQ(s.lifecycle_owner_session, 6u);
  EXPECT_EQ(s.epoch, 8u);
  EXPECT_EQ(s.admitted_handoff_nonce, 0u);
  EXPECT_EQ(advanced, 1);
  // advance_native_present_epoch is called with the identity's lock held for writing, whereas
  // end_identity_session above was called with just the lifecycle mutex. Adding 1 to UINT64_MAX
  // wraps to 0, and the result expected is 1.
  std::unique_lock write(identity.lock);
  identity.epoch = UINT64_MAX;
  EXPECT_EQ(advance_native_present_epoch(identity), 1u);  // 0 is skipped
}

TEST(NativePresentLifecycle, FromTheIdentity) {
  struct Case {
    IdentityValues values;  // session, epoch, nonce, owner, revealed, sequence, last nonce
    NativePresentLifecycle expected;
  };
  // A lifecycle is initialized when session and owner agree and are not 0. In the last row session
  // 6 meets owner 5, so sequence 4 and nonce 3 are reported as 0 while epoch 7 stays. With no
  // session at all even the epoch reads 0, although the identity still holds 7.
  const Case cases[] = {
      {{0, 7, 0, 0, 0, 0, 0}, {0, 0, false, false, 0, 0}},          // nothing installed
      {{5, 7, 0, 5, 0, 0, 0}, {5, 7, true, false, 0, 0}},           // a fresh session
      {{5, 7, 3, 5, 5, 1, 3}, {5, 7, true, true, 1, 3}},            // first frame presented
      {{6, 7, 3, 5, 5, 4, 3}, {6, 7, true, false, 0, 0}},           // owner of another session
  };
  for (const Case& c : cases) EXPECT_EQ(lifecycle_from(c.values), c.expected);

  NativePresentIdentity identity;
  {
    std::lock_guard lifecycle(identity.lifecycle_mutex);
    begin_identity_session(identity, 9);
  }
  EXPECT_EQ(json::to_value(native_present_lifecycle(identity)),
            json::Value::parse(R"({"session":9,"epoch":0,"initialized":true,"revealed":false,)"
                               R"("presentSequence":0,"handoffNonce":0})"));
}

TEST(NativePresentMailbox, RefusesOtherSessionsAndADrainOfTheSameSession) {
  NativePresentMailbox mailbox;
  // Bound to no session, the mailbox admits nothing, not even what names session 0.
  EXPECT_TRUE(mailbox.enqueue(byte_frame(0)).has_value());
  // The two posts answer in opposite senses: enqueue returns a value when it refuses, while
  // post_viewport returns true when it accepts. The expectations in the tests below read
  // accordingly.
  EXPECT_FALSE(mailbox.post_viewport(PendingViewport{0, 1, {}}));
  EXPECT_FALSE(mailbox.summary().frame_pending);
  ASSERT_TRUE(mailbox.rebind(6));
  // The fill of 42 shows that a refusal hands the frame's own source back, so the caller keeps its
  // pixels and can use the buffer again.
  auto refused = mailbox.enqueue(byte_frame(5, 42));
  ASSERT_TRUE(refused);  // session 6 is bound
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*refused), std::vector<std::uint8_t>(4, 42));

  ASSERT_TRUE(mailbox.rebind(5));
  // Nothing is in flight, so the drain gets to its last step, the callback. The callback calls
  // enqueue and summary on the same mailbox, so drain must not hold a non-recursive lock that
  // those two need while it runs.
  std::thread drain([&] {
    (void)mailbox.drain(5, 0, std::chrono::steady_clock::now() + 5s,
                        [&](auto) -> std::optional<std::string> {
                          // The drain request stands while the presenter quiesces.
                          EXPECT_TRUE(mailbox.enqueue(byte_frame(5)).has_value());
                          EXPECT_TRUE(mailbox.summary().drain_request.has_value());
                          return std::nullopt;
                        });
  });
  drain.join();
  EXPECT_FALSE(mailbox.summary().drain_request.has_value());
  EXPECT_FALSE(mailbox.enqueue(byte_frame(5)).has_value());  // admitted again
}

TEST(NativePresentMailbox, TheFirstOfTwoFramesIsDisplacedAndCountedOnce) {
  Counter counter;
  NativePresentMailbox mailbox(&counter);
  ASSERT_TRUE(mailbox.rebind(5));
  ASSERT_FALSE(mailbox.enqueue(byte_frame(5, 1, 3)));
  // Both frames carry epoch 3, so the pair {5, 3} cannot say which of them was displaced. The fill
  // byte 2 read from the taken work does.
  ASSERT_FALSE(mailbox.enqueue(byte_frame(5, 2, 3)));
  EXPECT_EQ(counter.submissions.size(), 2u);
  EXPECT_EQ(counter.displacements, (decltype(counter.displacements){{5, 3}}));
  auto work = mailbox.take();
  ASSERT_TRUE(work && work->frame);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(work->frame->source)[0], 2);
  // take turns the pending frame into one in flight, and it stays counted until finish is called
  // with the same work. A worker that skipped finish would keep a drain waiting.
  EXPECT_EQ(mailbox.summary().frames_in_flight, 1u);
  mailbox.finish(*work);
  EXPECT_EQ(mailbox.summary().frames_in_flight, 0u);
}

TEST(NativePresentMailbox, DisplacedCompletionsByState) {
  using State = NativePresentCompletion::State;
  struct Case {
    State state;
    bool displaced;
    std::size_t counted;
  };
  // Displacing a pending completion marks it displaced but counts nothing, a released one is both
  // marked and counted, and an abandoned one is neither.
  const Case cases[] = {
      {State::pending, true, 0}, {State::released, true, 1}, {State::abandoned, false, 0}};
  for (const Case& c : cases) {
    Counter counter;
    NativePresentMailbox mailbox(&counter);
    ASSERT_TRUE(mailbox.rebind(5));
    // The frame itself has no epoch and the completion carries 11, so a reported pair of {5, 11}
    // can only have come from the completion.
    auto completion = std::make_shared<NativePresentCompletion>(5, 11);
    completion->set_state(c.state);
    NativePresentFrame first = byte_frame(5);
    first.completion = completion;
    ASSERT_FALSE(mailbox.enqueue(std::move(first)));
    EXPECT_TRUE(counter.submissions.empty());  // a frame with a completion is not counted
    ASSERT_FALSE(mailbox.enqueue(byte_frame(5)));
    EXPECT_EQ(completion->displaced(), c.displaced);
    EXPECT_EQ(counter.displacements.size(), c.counted);
    if (c.counted) {
      EXPECT_EQ(counter.displacements[0], (std::pair<std::uint64_t, std::uint64_t>{5, 11}));
    }
    EXPECT_EQ(completion.use_count(), 1);  // the displaced frame's reference is dropped
  }
}

TEST(NativePresentMailbox, DisplacementWaitsWhileTheProducerSettles) {
  NativePresentMailbox mailbox;
  ASSERT_TRUE(mailbox.rebind(5));
  auto completion = std::make_shared<NativePresentCompletion>(5, 1);
  // A settling completion belongs to its producer for the moment: the post that would displace it
  // has to wait for the next state.
  completion->set_state(NativePresentCompletion::State::settling);
  NativePresentFrame first = byte_frame(5);
  first.completion = completion;
  ASSERT_FALSE(mailbox.enqueue(std::move(first)));
  // Read before the second thread starts. Read afterwards, it could already include that thread's
  // wake, and the wait below would time out even though the post had gone through.
  const std::uint32_t before = mailbox.wake_word();
  std::thread second([&] { EXPECT_FALSE(mailbox.enqueue(byte_frame(5))); });
  // The second post cannot finish (raise the wake word) until the producer settles.
  EXPECT_FALSE(mailbox.wait_wake(before, std::chrono::steady_clock::now() + 50ms));
  // Releases the waiting post, which then finds the completion pending and marks it displaced.
  // Without this change of state the join below would hang.
  completion->set_state(NativePresentCompletion::State::pending);
  second.join();
  EXPECT_TRUE(completion->displaced());
}

TEST(NativePresentMailbox, RebindDropsThePendingFrameAndViewportAndWakes) {
  NativePresentMailbox mailbox;
  ASSERT_TRUE(mailbox.rebind(5));
  ASSERT_FALSE(mailbox.enqueue(byte_frame(5)));
  ASSERT_TRUE(mailbox.post_viewport(PendingViewport{5, 1, {}}));
  EXPECT_FALSE(mailbox.post_viewport(PendingViewport{6, 1, {}}));
  // Taken after the posts, which raise the wake word themselves, so the difference seen below
  // comes from the rebind alone.
  const std::uint32_t before = mailbox.wake_word();
  ASSERT_TRUE(mailbox.rebind(6));
  EXPECT_NE(mailbox.wake_word(), before);
  const MailboxSummary s = mailbox.summary();
  EXPECT_FALSE(s.frame_pending);
  EXPECT_FALSE(s.viewport_pending);
  EXPECT_EQ(s.bound_session, 6u);
}

// Frame buffers come back to the mailbox (a presented frame's from the worker, a displaced
// one's from the post) and the next frame reuses the last one handed back, old pixels and
// all; a fresh buffer reads zero. Unbinding and closing free them.
TEST(NativePresentMailbox, FrameBuffersAreReusedWhileBound) {
  using Bytes = std::vector<std::uint8_t>;
  // What happens between handing a buffer back and asking for the next one. Going straight from
  // session 5 to 6 keeps the buffer, while binding to 0 frees it.
  enum class After { nothing, unbind, close, rebind_other };
  struct Case {
    const char* name;
    After after;
    std::uint8_t fill;  // of the next frame buffer; 0: a fresh one
  };
  const Case cases[] = {{"kept while bound", After::nothing, 3},
                        {"kept across a rebind to another session", After::rebind_other, 3},
                        {"unbinding frees them", After::unbind, 0},
                        {"closing frees them", After::close, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativePresentMailbox mailbox;
    ASSERT_TRUE(mailbox.rebind(5));
    // The value 3 marks this buffer: reading 3 from frame_buffer means the same bytes came back,
    // and reading 0 means a fresh buffer was made.
    mailbox.recycle(Bytes(4, 3));
    if (c.after == After::unbind) {
      ASSERT_TRUE(mailbox.rebind(0));
    }
    if (c.after == After::rebind_other) {
      ASSERT_TRUE(mailbox.rebind(6));
    }
    if (c.after == After::close) mailbox.close();
    // After close the mailbox still provides a buffer of the requested size; it is just a zeroed
    // new one.
    EXPECT_EQ(mailbox.frame_buffer(4), Bytes(4, c.fill));
  }

  NativePresentMailbox mailbox;
  mailbox.recycle(Bytes(4, 1));  // unbound: not kept
  EXPECT_EQ(mailbox.frame_buffer(4), Bytes(4, 0));
  ASSERT_TRUE(mailbox.rebind(5));
  ASSERT_FALSE(mailbox.enqueue(byte_frame(5, 3)));
  ASSERT_FALSE(mailbox.enqueue(byte_frame(5, 4)));  // displaces the first, whose buffer returns
  // frame_buffer takes the kept buffer out of the mailbox. That is why the same call after the
  // next recycle, which adds nothing, reads zeros and not 3 again.
  EXPECT_EQ(mailbox.frame_buffer(4), Bytes(4, 3));
  mailbox.recycle(ResidentSource{});  // nothing to keep
  EXPECT_EQ(mailbox.frame_buffer(4), Bytes(4, 0));
}

// An attachment that counts its own destruction through a pointer. The int must outlive any frame
// or work that still owns the attachment, since the destructor writes to it.
struct Resident : FrameAttachment {
  explicit Resident(int* released) : released(released) {}
  ~Resident() override { ++*released; }
  bool may_show() const override { return true; }
  int* released;
};

// Only a byte frame of the session without attachment or completion, large enough, lends its
// buffer to the post that displaces it; any other pending frame stays pending as it was.
TEST(NativePresentMailbox, WhichPendingFrameLendsItsBufferToABytePost) {
  using Bytes = std::vector<std::uint8_t>;
  enum class Pending { bytes, too_small, with_completion, with_attachment, resident };
  struct Case {
    const char* name;
    Pending pending;
    bool lent;
  };
  const Case cases[] = {{"a byte frame", Pending::bytes, true},
                        {"a smaller one", Pending::too_small, false},
                        {"one with a completion", Pending::with_completion, false},
                        {"one with an attachment", Pending::with_attachment, false},
                        {"a resident frame", Pending::resident, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counter counter;
    NativePresentMailbox mailbox(&counter);
    ASSERT_TRUE(mailbox.rebind(5));
    int released = 0;
    NativePresentFrame first = byte_frame(5, 1, 3);
    // The post below asks for 4 bytes, which a buffer of 2 cannot hold, so the post has to get
    // another buffer.
    if (c.pending == Pending::too_small) first.source = Bytes(2, 1);
    if (c.pending == Pending::with_completion) {
      // The completion carries the same (5, 3) as the frame, so one expected pair fits all rows.
      // It is set to released because a completion still pending would be marked displaced without
      // being counted.
      first.completion = std::make_shared<NativePresentCompletion>(5, 3);
      first.completion->set_state(NativePresentCompletion::State::released);
    }
    if (c.pending == Pending::with_attachment) {
      first.attachment = std::make_unique<Resident>(&released);
    }
    if (c.pending == Pending::resident) first.source = ResidentSource{};
    const auto* first_bytes = std::get_if<Bytes>(&first.source);
    // Moving a vector keeps its heap buffer, so equal addresses later prove that this very buffer
    // was lent. A frame that does not lend stays pending with its buffer still allocated, so a new
    // buffer cannot have the same address by chance.
    const std::uint8_t* first_buffer = first_bytes != nullptr ? first_bytes->data() : nullptr;
    ASSERT_FALSE(mailbox.enqueue(std::move(first)));

    auto post = mailbox.begin_byte_post(5, 4);
    EXPECT_EQ(post.buffer().size(), 4u);
    EXPECT_EQ(post.buffer().data() == first_buffer, c.lent);
    // Beginning the post displaces nothing yet: the first frame still reads as pending and is
    // counted once the post ends.
    EXPECT_TRUE(mailbox.summary().frame_pending);
    EXPECT_TRUE(counter.displacements.empty());
    std::ranges::fill(post.buffer(), std::uint8_t{2});
    NativePresentFrame second = byte_frame(5, 0);
    // The pixels move from the post into the frame before the post itself is handed to
    // end_byte_post. The other way round, the buffer would be read from a post already moved away.
    second.source = std::move(post.buffer());
    ASSERT_FALSE(mailbox.end_byte_post(std::move(post), std::move(second)));

    EXPECT_EQ(counter.displacements, (decltype(counter.displacements){{5, 3}}));
    // The displaced frame's attachment is destroyed by the time the post has ended, and exactly
    // once.
    EXPECT_EQ(released, c.pending == Pending::with_attachment ? 1 : 0);
    auto work = mailbox.take();
    ASSERT_TRUE(work && work->frame);
    EXPECT_EQ(std::get<Bytes>(work->frame->source), Bytes(4, 2));
  }
}

// While a post holds the frame it displaces, that frame counts as pending: what comes in the
// meantime ends as if the post had come at its end, with every displaced frame counted once.
TEST(NativePresentMailbox, APostHoldingTheFrameItDisplaces) {
  using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  enum class Meanwhile { nothing, another_frame, rebind_same, rebind_other, close, drain };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
    // What the summary says after the interruption but before the post ends. The admitted field
    // also gives the pending state afterwards, since an admitted post leaves its own frame
    // waiting.
    bool pending_before_the_end;
    bool admitted;
    Pairs displacements;
  };
  // With another frame, {5, 4} displaces the held {5, 3} and is displaced in turn when the post
  // ends, which gives two pairs in that order. A frame dropped by a rebind or by closing is not
  // counted. After a rebind to the same session the post is still admitted, because session 5 is
  // bound when it ends.
  const Case cases[] = {
      {"nothing", Meanwhile::nothing, true, true, {{5, 3}}},
      {"another frame is posted", Meanwhile::another_frame, true, true, {{5, 3}, {5, 4}}},
      {"a rebind to the session drops the held frame", Meanwhile::rebind_same, false, true, {}},
      {"a rebind to another session", Meanwhile::rebind_other, false, false, {}},
      {"the mailbox closes", Meanwhile::close, false, false, {}},
      {"a drain cannot start", Meanwhile::drain, true, true, {{5, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counter counter;
    NativePresentMailbox mailbox(&counter);
    ASSERT_TRUE(mailbox.rebind(5));
    ASSERT_FALSE(mailbox.enqueue(byte_frame(5, 1, 3)));
    auto post = mailbox.begin_byte_post(5, 4);
    switch (c.meanwhile) {
      case Meanwhile::nothing:
        break;
      case Meanwhile::another_frame:
        ASSERT_FALSE(mailbox.enqueue(byte_frame(5, 9, 4)));
        break;
      case Meanwhile::rebind_same:
        ASSERT_TRUE(mailbox.rebind(5));
        break;
      case Meanwhile::rebind_other:
        ASSERT_TRUE(mailbox.rebind(6));
        break;
      case Meanwhile::close:
        mailbox.close();
        break;
      case Meanwhile::drain:
        // This thread holds the post and also waits in the drain, so the post cannot end and the
        // drain must time out. The message speaks of 5 seconds although the deadline passed here
        // is 20 ms.
        EXPECT_EQ(mailbox.drain(5, 0, std::chrono::steady_clock::now() + 20ms),
                  "native presentation worker did not drain within 5 seconds");
        EXPECT_FALSE(mailbox.summary().drain_request.has_value());
        break;
    }
    EXPECT_EQ(mailbox.summary().frame_pending, c.pending_before_the_end);
    // The post's buffer stays writable even if the mailbox was closed or bound elsewhere
    // meanwhile. The outcome is decided at the end of the post.
    std::ranges::fill(post.buffer(), std::uint8_t{2});
    NativePresentFrame frame = byte_frame(5, 0);
    frame.source = std::move(post.buffer());
    auto refused = mailbox.end_byte_post(std::move(post), std::move(frame));
    EXPECT_EQ(!refused.has_value(), c.admitted);
    EXPECT_EQ(counter.displacements, c.displacements);
    EXPECT_EQ(mailbox.summary().frame_pending, c.admitted);
    if (c.admitted) {
      auto work = mailbox.take();
      ASSERT_TRUE(work && work->frame);
      EXPECT_EQ(std::get<std::vector<std::uint8_t>>(work->frame->source),
                std::vector<std::uint8_t>(4, 2));
    }
  }
}

TEST(NativePresentMailbox, TheWorkerWaitsForAPostHoldingTheFrameItDisplaces) {
  NativePresentMailbox mailbox;
  ASSERT_TRUE(mailbox.rebind(5));
  ASSERT_FALSE(mailbox.enqueue(byte_frame(5, 1)));
  auto post = mailbox.begin_byte_post(5, 4);
  ASSERT_TRUE(mailbox.post_viewport(PendingViewport{5, 1, {}}));
  const std::uint32_t before = mailbox.wake_word();
  // Written by the worker thread and read after join, which orders the two accesses without a
  // lock.
  std::optional<MailboxWork> work;
  std::thread worker([&] {
    work = mailbox.take();
    mailbox.finish(*work);  // raises the wake word
  });
  // The worker takes nothing (not the viewport alone either) until the post ends.
  EXPECT_FALSE(mailbox.wait_wake(before, std::chrono::steady_clock::now() + 50ms));
  NativePresentFrame frame = byte_frame(5, 0);
  std::ranges::fill(post.buffer(), std::uint8_t{2});
  frame.source = std::move(post.buffer());
  ASSERT_FALSE(mailbox.end_byte_post(std::move(post), std::move(frame)));
  worker.join();
  // The viewport that was posted while the worker waited comes out together with the new frame, in
  // one piece of work.
  ASSERT_TRUE(work && work->frame && work->viewport);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(work->frame->source),
            std::vector<std::uint8_t>(4, 2));
}

TEST(NativePresentMailbox, ClosedMailboxRefusesAndCannotBeBound) {
  NativePresentMailbox mailbox;
  ASSERT_TRUE(mailbox.rebind(5));
  mailbox.close();
  EXPECT_TRUE(mailbox.enqueue(byte_frame(5)).has_value());
  // Closing is final for sessions, but unbinding to 0 still succeeds, so a shutdown may close
  // first and unbind afterwards.
  EXPECT_FALSE(mailbox.rebind(5));
  EXPECT_TRUE(mailbox.rebind(0));
  // take returns empty on a closed mailbox instead of waiting for work; if it waited, this
  // single-threaded test would hang.
  EXPECT_FALSE(mailbox.take().has_value());
}

TEST(NativePresentMailbox, DrainFailures) {
  NativePresentMailbox mailbox;
  ASSERT_TRUE(mailbox.rebind(8));
  const auto soon = std::chrono::steady_clock::now() + 5s;
  // Session 7 is not the bound session 8, so the drain fails for that reason and not by using up
  // its deadline.
  EXPECT_EQ(mailbox.drain(7, 0, soon), "native presenter session changed during drain");

  ASSERT_FALSE(mailbox.enqueue(byte_frame(8, 1, 2)));
  auto work = mailbox.take();  // in flight under (8, 2)
  EXPECT_EQ(mailbox.drain(8, 2, std::chrono::steady_clock::now() + 20ms),
            "native presentation worker did not drain within 5 seconds");
  // A drain that timed out withdraws its request, so session 8 can post again further down.
  EXPECT_FALSE(mailbox.summary().drain_request.has_value());

  // Starts with a text so that the nullopt expected later proves that drain returned success and
  // that the variable was really assigned.
  std::optional<std::string> result = "unset";
  std::thread drain([&] { result = mailbox.drain(8, 2, std::chrono::steady_clock::now() + 5s); });
  while (!mailbox.summary().drain_request) std::this_thread::yield();
  // The loop above has seen the drain request, so the drain is under way when the frame finishes
  // and not merely started afterwards with nothing left to wait for.
  mailbox.finish(*work);
  drain.join();
  EXPECT_EQ(result, std::nullopt);

  ASSERT_FALSE(mailbox.enqueue(byte_frame(8, 1, 2)));
  work = mailbox.take();
  std::thread stopped([&] { result = mailbox.drain(8, 2, std::chrono::steady_clock::now() + 5s); });
  while (!mailbox.summary().drain_request) std::this_thread::yield();
  // The second frame is never finished. Closing has to end the waiting drain, and with an error of
  // its own instead of the timeout text.
  mailbox.close();
  stopped.join();
  EXPECT_EQ(result, "native presentation worker stopped during drain");
}

TEST(NativePresentMailbox, ADrainWhoseLastStepThrowsStillEndsItsRequest) {
  NativePresentMailbox mailbox;
  ASSERT_TRUE(mailbox.rebind(8));
  const auto soon = std::chrono::steady_clock::now() + 5s;
  // Stands in for the drain's last step. Nothing is in flight, so the drain reaches it, and the
  // exception passes out through drain to the caller.
  auto throws = [](std::chrono::steady_clock::time_point) -> std::optional<std::string> {
    throw std::runtime_error("quiesce failed");
  };
  EXPECT_THROW((void)mailbox.drain(8, 2, soon, throws), std::runtime_error);
  // The session's frames are admitted again and the next drain runs.
  EXPECT_FALSE(mailbox.summary().drain_request.has_value());
  ASSERT_FALSE(mailbox.enqueue(byte_frame(8, 1, 2)));
  auto work = mailbox.take();
  mailbox.finish(*work);
  EXPECT_EQ(mailbox.drain(8, 2, soon), std::nullopt);
}

TEST(NativePresentation, ResidentFramesPostOnlyWhileTheirTokenIsCurrent) {
  NativePresentation presentation(std::make_shared<NativePresentMailbox>());
  install(presentation.identity, 5, 2, 4);
  ASSERT_TRUE(rebind_native_present_mailbox(presentation, 5));
  int released = 0;
  // The token names epoch 1 while the identity is at 2. The refusal returns the source, but the
  // attachment is destroyed, which is why the count becomes 1.
  auto refused = enqueue_resident_native_frame(presentation, {5, 1, 4},
                                               std::make_unique<Resident>(&released),
                                               ResidentSource{}, 8, 8, 0);
  EXPECT_EQ(refused, FrameSource(ResidentSource{}));
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(enqueue_resident_native_frame(presentation, {5, 2, 4},
                                             std::make_unique<Resident>(&released),
                                             ResidentSource{}, 8, 8, 0));
  auto work = presentation.mailbox()->take();
  ASSERT_TRUE(work && work->frame);
  // The posted frame carries epoch 2, the one in its token, although the call has no separate
  // epoch argument.
  EXPECT_EQ(work->frame->epoch, 2u);
  EXPECT_TRUE(work->frame->attachment->may_show());
}

}  // namespace
}  // namespace quorvane::native_present
