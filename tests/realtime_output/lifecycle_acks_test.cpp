/*
 * Tests how acknowledgements from the page complete the waits of native commands. There are two
 * such handshakes: readiness, matched by generations, document and nonce, and the presentation
 * flush, matched by request id and session. In both, the waiting side holds a ReplyReceiver whose
 * future the acknowledgement or a failure call fulfils; the tests poll it with a zero wait, so a
 * missing reply shows as a timeout. The acknowledging side gets true, or false when nothing
 * matched or the waiter had gone, and an error for a wrong window. The last test covers the
 * start-up wiring that connects these functions to the shell.
 */
#include "realtime_output/lifecycle_acks.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/unicode_text.h"
#include "realtime_output/clock.h"
#include "shell/framework.h"
#include "stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using testing::ImmediatePresenter;
using testing::kDocument;
using testing::kNonce;

// Builds the whole expected reply, so one comparison checks both that the reply is a failure and
// that its text is exact.
ReplyResult error_of(std::string text) { return std::unexpected(std::move(text)); }

// The reply already sent to `receiver`.
ReplyResult sent(ReplyReceiver& receiver) {
  // The zero wait demands that the reply was sent before this call. get() consumes the future, so
  // a receiver can be read this way only once.
  EXPECT_EQ(receiver.reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  return receiver.reply.get();
}

bool ready(RealtimeOutputState& state) { return state.lock_main()->ready; }

// An activation the page has not acknowledged yet: open, the document and nonce claimed, a
// presenter bound and the activation command waiting.
class ReadinessAckTest : public ::testing::Test {
protected:
  void SetUp() override {
    {
      // The waiter is armed while the main record is locked, and arming sets the activation
      // generation, so `generation` is read afterwards. The block ends the lock before
      // install_native_presenter, which is handed the whole state.
      auto core = state.lock_main();
      core->open = true;
      core->document_generation = kDocument;
      core->transport_nonce = kNonce;
      waiting = arm_readiness_waiter(state, *core);
      generation = core->activation_generation;
    }
    ASSERT_FALSE(install_native_presenter(
        state, generation, kDocument, kNonce,
        NativePresenterBinding{nullptr, std::make_shared<ImmediatePresenter>(), generation}));
  }
  // Right after arming, the activation and readiness generations are equal, so the same number
  // fills both fields.
  shell::RealtimeOutputReadiness matching() const {
    return {generation, generation, kDocument, kNonce, "realtime-output"};
  }

  RealtimeOutputState state;
  // Stands for the waiting command. Overwriting it is how a test lets that command give up.
  ReplyReceiver waiting;
  uint64_t generation = 0;
};

TEST_F(ReadinessAckTest, AnotherIdentityAnswersFalseAndLeavesTheWaiterWaiting) {
  struct Row {
    const char* name;
    void (*change)(shell::RealtimeOutputReadiness&);
  };
  const Row rows[] = {
      {"another nonce", [](auto& a) { a.transport_nonce += 1; }},
      {"another document", [](auto& a) { a.document_generation = "doc-2"; }},
      {"another activation", [](auto& a) { a.activation_generation += 1; }},
      {"another readiness generation", [](auto& a) { a.readiness_generation += 1; }},
  };
  // Each row spoils one field of a fresh matching acknowledgement, so a failing row names the
  // comparison that is missing. The waiter must survive all of them, as the right acknowledgement
  // may still come.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto ack = matching();
    row.change(ack);
    EXPECT_EQ(acknowledge_realtime_output_readiness(state, ack), false);
    EXPECT_FALSE(ready(state));
    EXPECT_EQ(waiting.reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  // No presenter serving the activation: false as well.
  state.lock_native_presenter()->reset();
  // The acknowledgement matches in every field here; only the missing presenter binding makes it
  // false.
  EXPECT_EQ(acknowledge_realtime_output_readiness(state, matching()), false);
  EXPECT_FALSE(ready(state));
}

TEST_F(ReadinessAckTest, TheMatchingAckAnswersTheWaiterAndASecondAckAnswersTrue) {
  EXPECT_EQ(acknowledge_realtime_output_readiness(state, matching()), true);
  EXPECT_EQ(sent(waiting), ReplyResult{});
  EXPECT_TRUE(ready(state));
  // Answering removes the waiter. The repeat below therefore finds a ready activation with nobody
  // waiting and answers true without sending a second reply.
  EXPECT_FALSE(state.lock_readiness()->waiter);
  EXPECT_EQ(acknowledge_realtime_output_readiness(state, matching()), true);
  EXPECT_TRUE(ready(state));
}

TEST_F(ReadinessAckTest, AnAckAfterTheWaiterGaveUpAnswersFalseAndStaysNotReady) {
  // Drops the listening end while the waiter stays armed in the state. The acknowledgement finds
  // it, cannot deliver, clears it and must not mark ready an activation whose command has already
  // given up.
  waiting = {};
  EXPECT_EQ(acknowledge_realtime_output_readiness(state, matching()), false);
  EXPECT_FALSE(ready(state));
  EXPECT_FALSE(state.lock_readiness()->waiter);
}

TEST_F(ReadinessAckTest, WithoutAWaiterTheAckMakesReadyAndAWaiterOfAnotherGenerationRefuses) {
  // Only the stored waiter is moved on; the acknowledgement still matches the main record. A
  // waiter of another generation blocks it, whereas no waiter at all, as below, does not.
  state.lock_readiness()->waiter->generation = generation + 1;
  EXPECT_EQ(acknowledge_realtime_output_readiness(state, matching()), false);
  EXPECT_FALSE(ready(state));

  state.lock_readiness()->waiter.reset();
  EXPECT_EQ(acknowledge_realtime_output_readiness(state, matching()), true);
  EXPECT_TRUE(ready(state));
}

TEST_F(ReadinessAckTest, AnotherWindowIsRefusedAndNothingChanges) {
  // A foreign window gets an error where a mismatched identity gets false, even though everything
  // else in this acknowledgement is right.
  auto ack = matching();
  ack.window_label = "main";
  EXPECT_EQ(acknowledge_realtime_output_readiness(state, ack),
            std::unexpected(std::string(
                "window main is not allowed to use this canvas output command")));
  EXPECT_FALSE(ready(state));
  EXPECT_EQ(waiting.reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(ReadinessAckTest, ANewWaiterTellsTheOldOneAndTakesTheNextGeneration) {
  ReplyReceiver next;
  {
    // Arming again raises both generations together and replaces the stored waiter. The old one is
    // told at once, so its command does not wait for an acknowledgement that can no longer match.
    auto core = state.lock_main();
    next = arm_readiness_waiter(state, *core);
    EXPECT_EQ(core->activation_generation, generation + 1);
    EXPECT_EQ(core->readiness_generation, generation + 1);
  }
  EXPECT_EQ(sent(waiting), error_of("Canvas Output readiness generation changed"));
  EXPECT_EQ(state.lock_readiness()->waiter->generation, generation + 1);
  EXPECT_EQ(next.reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

TEST_F(ReadinessAckTest, AFailureReachesOnlyTheCurrentGenerationsWaiter) {
  // The failure names a generation other than the waiter's, so it is ignored. This keeps a late
  // failure of one activation from ending the wait of another.
  fail_realtime_output_readiness(state, generation + 1, "moved on");
  EXPECT_EQ(waiting.reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  fail_realtime_output_readiness(state, generation, "Canvas Output closed before it became ready");
  EXPECT_EQ(sent(waiting), error_of("Canvas Output closed before it became ready"));
  EXPECT_FALSE(state.lock_readiness()->waiter);
  // The failure removed the waiter but left the claim and the presenter in place, so the page can
  // still become ready.
  EXPECT_EQ(acknowledge_realtime_output_readiness(state, matching()), true);
}

// An open, ready activation in presentation session 1.
class FlushAckTest : public ::testing::Test {
protected:
  void SetUp() override { testing::open_activation(state, nullptr); }
  // Stores a flush for session 1 and returns its listening end. The listener is connected before
  // the flush is moved into the state. The caller must keep the receiver, since dropping it counts
  // as the waiter having gone.
  ReplyReceiver pend(uint64_t request_id) {
    PendingFlush pending{request_id, 1, {}, {}};
    ReplyReceiver receiver = listen_to(pending.reply, pending.listener);
    *state.lock_flush() = std::move(pending);
    return receiver;
  }
  static shell::RealtimeOutputFlushResult result(uint64_t request_id, uint64_t session) {
    return {request_id, session, true, std::nullopt, "realtime-output"};
  }
  RealtimeOutputState state;
};

TEST_F(FlushAckTest, OnlyThePendingRequestOfTheSessionIsAnswered) {
  // No flush is pending yet, so even a well-formed result is answered false.
  EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, result(4, 1)), false);
  auto receiver = pend(4);
  // Wrong request, then wrong session: each alone is enough to refuse, and neither uses up the
  // pending flush.
  EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, result(5, 1)), false);
  EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, result(4, 2)), false);
  EXPECT_EQ(receiver.reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, result(4, 1)), true);
  EXPECT_EQ(sent(receiver), ReplyResult{});
  // The accepted result emptied the slot, so the same result no longer finds anything to answer.
  EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, result(4, 1)), false);

  // Not ready: false, the flush stays pending.
  auto later = pend(6);
  state.lock_main()->ready = false;
  EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, result(6, 1)), false);
  EXPECT_TRUE(state.lock_flush()->has_value());
}

TEST_F(FlushAckTest, AFailedFlushDeliversItsTextAndAGoneWaiterAnswersFalse) {
  auto receiver = pend(1);
  auto failed = result(1, 1);
  // No error text is given, so the waiter receives the default one checked below.
  failed.success = false;
  EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, failed), true);
  EXPECT_EQ(sent(receiver), error_of("Canvas Output telemetry flush failed"));

  pend(2);  // its receiver is dropped at once
  failed.request_id = 2;
  failed.error = "page gone";
  EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, failed), false);
  // The flush is removed even though nobody could be told; otherwise it would stay pending with no
  // one to collect it.
  EXPECT_FALSE(state.lock_flush()->has_value());
}

TEST_F(FlushAckTest, ALongErrorIsCutAtACharacterBoundary) {
  // 600 characters of one, two, three and four bytes.
  std::string error;
  // Each round adds four characters in 1 + 2 + 3 + 4 = 10 bytes. The limit of 512 characters is
  // 128 rounds, or 1280 bytes. A limit counted in bytes would end after 51 rounds, the next "a"
  // and half of the two-byte character, which is invalid UTF-8.
  for (int i = 0; i < 150; ++i) error += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string first512;
  for (int i = 0; i < 128; ++i) first512 += "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  auto receiver = pend(1);
  auto failed = result(1, 1);
  failed.success = false;
  failed.error = error;
  EXPECT_EQ(acknowledge_realtime_output_presentation_flush(state, failed), true);
  auto reply = sent(receiver);
  ASSERT_FALSE(reply);
  EXPECT_TRUE(base::is_valid_utf8(reply.error()));
  EXPECT_EQ(reply.error(), first512);
}

TEST(FirstCharacters, KeepsWholeCharacters) {
  struct Row {
    std::string text;
    std::size_t max;
    std::string kept;
  };
  // The limit counts characters, not bytes: with a limit of 1, the four-byte character is kept
  // whole. Text exactly at the limit comes back unchanged, and a limit of 0 gives an empty string.
  const Row rows[] = {
      {std::string(600, 'x'), 512, std::string(512, 'x')},
      {std::string(512, 'x'), 512, std::string(512, 'x')},
      {"", 512, ""},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},
      {"ab\xC3\xA9", 2, "ab"},
      {"ab\xC3\xA9", 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(first_characters(row.text, row.max), row.kept);
  }
}

TEST_F(FlushAckTest, AFailureAnswersAPendingFlushAndOtherwiseDoesNothing) {
  // With nothing pending the call must leave the slot empty and not store the failure for a later
  // flush.
  fail_presentation_flush(state, "Canvas Output closed before telemetry drained");
  EXPECT_FALSE(state.lock_flush()->has_value());
  auto receiver = pend(3);
  fail_presentation_flush(state, "Canvas Output closed before telemetry drained");
  EXPECT_EQ(sent(receiver), error_of("Canvas Output closed before telemetry drained"));
  EXPECT_FALSE(state.lock_flush()->has_value());
}

TEST(RealtimeOutputStartUp, TheRecordTakesTheSlotRightBeforeTheClockAndAnswersTheAcks) {
  // States are registered by position, so the slot number has to agree with the entry in the
  // shell's type list, and the clock has to follow directly.
  EXPECT_EQ(shell::kManagedStateTypes[kRealtimeOutputStateSlot],
            "realtime_output::RealtimeOutputState");
  EXPECT_EQ(kLivePerformanceClockStateSlot, kRealtimeOutputStateSlot + 1);

  auto record = std::make_shared<RealtimeOutputState>();
  shell::StartupConfig config;
  install_realtime_output_state(config, record);
  shell::Builder builder;
  // Runs just this slot's registration, which is enough to build an app that holds the record.
  config.states[kRealtimeOutputStateSlot](builder);
  shell::App app(std::move(builder), shell::AppContext{});
  // Comparing addresses shows that the app serves the shared record itself. With a copy,
  // acknowledgements would change a state that the commands never look at.
  EXPECT_EQ(&app.state<RealtimeOutputState>(), record.get());

  shell::InlineServices services;
  install_realtime_output_acknowledgements(services, record);
  // Both hooks must hold a callable before they are called below, which is why the checks are
  // fatal.
  ASSERT_TRUE(services.record_realtime_output_readiness);
  ASSERT_TRUE(services.record_realtime_output_flush_result);
  // Nothing is active: both answer false.
  EXPECT_EQ(services.record_realtime_output_readiness({1, 1, kDocument, kNonce, "realtime-output"}),
            false);
  EXPECT_EQ(services.record_realtime_output_flush_result({1, 1, true, {}, "realtime-output"}),
            false);
}

}  // namespace
}  // namespace quorvane::realtime_output
