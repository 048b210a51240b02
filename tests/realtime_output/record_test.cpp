/*
 * Tests the shared output record and its helpers directly, without going through commands. One
 * group checks identities: which document generations and nonces are valid, when a transport
 * matches, and when a native presenter may be installed. Another covers counters at their limits
 * and locks whose holder failed. Such a lock throws its own text on every later use, apart from
 * the take guard, which goes on working. The last test follows a permit as it is handed from one
 * waiter to the next.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "realtime_output/realtime_output_state.h"
#include "realtime_output/staging.h"
#include "realtime_output/stand_ins.h"

namespace quorvane::realtime_output {
namespace {

using testing::ImmediatePresenter;
using testing::kDocument;
using testing::kGeneration;
using testing::kNonce;

TEST(RealtimeOutputRecord, FreshRecordIsClosedAtGenerationZeroWithDiagnosticsOff) {
  RealtimeOutputState state;
  EXPECT_FALSE(realtime_output_enabled(state));
  // Generation 0 marks a record that was never opened; `next_generation` wraps past it to 1.
  EXPECT_EQ(realtime_output_activation_generation(state), 0u);
  EXPECT_EQ(realtime_output_presentation_session(state), 0u);
  EXPECT_EQ(diagnostics_mode(state), OutputDiagnosticsMode::off);
  EXPECT_FALSE(state.live.load());
  EXPECT_FALSE(state.native_window_closing.load());
  EXPECT_FALSE(state.shutting_down.load());
}

TEST(RealtimeOutputRecord, DocumentGenerationsAreOneTo128BytesWithoutControlCharacters) {
  std::string four_byte;
  // 33 characters of 4 bytes are 132 bytes. That is over the limit of 128 although the character
  // count is small, which shows that bytes are what is counted.
  for (int i = 0; i < 33; ++i) four_byte += "\xF0\x9F\x98\x80";  // U+1F600
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {four_byte, false},
      {four_byte.substr(4), true},  // 32 characters, 128 bytes
      {"", false},
      {"doc\xC2\x85", false},  // U+0085
      {"doc\xC2\x9F", false},  // U+009F
      {"doc\xC2\xA0", true},   // U+00A0
      {"doc\x7F", false},
      {"doc\tone", false},
      {"doc \xE2\x82\xAC", true},
      {"doc\xFF", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    // The table puts U+009F, the last of the second control range, next to U+00A0, the first
    // character after it, which is allowed. Invalid UTF-8 is refused with the same text as a wrong
    // length.
    auto result = validate_document_generation(c.text);
    EXPECT_EQ(result.has_value(), c.valid) << c.text.size() << " bytes: " << c.text;
    if (!result) {
      EXPECT_EQ(result.error(), "invalid Canvas Output document generation");
    }
  }
}

TEST(RealtimeOutputRecord, TransportNoncesLieInOneTo2To53Minus1) {
  // 9007199254740991 is 2 to the 53rd minus 1, the largest integer JavaScript treats as safe. One
  // more could be confused with its neighbour once the number is held as a double.
  struct Case {
    uint64_t nonce;
    bool valid;
  } cases[] = {{1, true},
               {9007199254740991ull, true},
               {9007199254740992ull, false},
               {0, false},
               {std::numeric_limits<uint64_t>::max(), false}};
  for (const auto& c : cases) {
    auto result = validate_transport_nonce(c.nonce);
    EXPECT_EQ(result.has_value(), c.valid) << c.nonce;
    if (!result) {
      EXPECT_EQ(result.error(), "invalid Canvas Output transport nonce");
    }
  }
}

TEST(RealtimeOutputRecord, TransportMatchNeedsTheStoredDocumentAndNonce) {
  RealtimeOutputState state;
  {
    auto core = state.lock_main();
    core->open = true;
    core->activation_generation = kGeneration;
  }
  // Being open at the right generation is not enough while no document or nonce is stored. From
  // here each step changes one condition, so each answer has a single cause.
  EXPECT_FALSE(realtime_output_transport_matches(state, kGeneration, kDocument, kNonce));
  state.lock_main()->document_generation = kDocument;
  EXPECT_FALSE(realtime_output_transport_matches(state, kGeneration, kDocument, kNonce));
  state.lock_main()->transport_nonce = kNonce;
  EXPECT_TRUE(realtime_output_transport_matches(state, kGeneration, kDocument, kNonce));
  EXPECT_FALSE(realtime_output_transport_matches(state, kGeneration, "doc-2", kNonce));
  EXPECT_FALSE(realtime_output_transport_matches(state, kGeneration, kDocument, kNonce + 1));
  EXPECT_FALSE(realtime_output_transport_matches(state, kGeneration + 1, kDocument, kNonce));
  // Every stored value still agrees; closing the output alone ends the match.
  state.lock_main()->open = false;
  EXPECT_FALSE(realtime_output_transport_matches(state, kGeneration, kDocument, kNonce));
}

TEST(RealtimeOutputRecord, InstallHandsBackABindingThatDoesNotFit) {
  RealtimeOutputState state;
  auto first = std::make_shared<ImmediatePresenter>();
  auto second = std::make_shared<ImmediatePresenter>();
  // Builds a new binding for each attempt, since the call takes the binding over and a refused one
  // comes back in the result.
  auto binding = [](std::shared_ptr<ImmediatePresenter> p) {
    return NativePresenterBinding{nullptr, std::move(p), kGeneration};
  };
  // Not open yet: handed back.
  auto back = install_native_presenter(state, kGeneration, kDocument, kNonce, binding(first));
  // A returned binding means that it was not installed, so the caller still has the presenter and
  // must deal with it. An empty result means that the record has taken it.
  ASSERT_TRUE(back);
  EXPECT_EQ(back->presenter, first);

  testing::open_activation(state, first);
  EXPECT_EQ(native_presenter_for(state, kGeneration), first);
  EXPECT_EQ(native_presenter_for(state, kGeneration + 1), nullptr);

  // The identity fits this time, but the slot is occupied: the newcomer is handed back and the
  // bound presenter stays.
  back = install_native_presenter(state, kGeneration, kDocument, kNonce, binding(second));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->presenter, second);
  EXPECT_EQ(native_presenter_for(state, kGeneration), first);

  // Empties the slot, so that the two refusals below are due to the document and the nonce and not
  // to a bound presenter.
  state.lock_native_presenter()->reset();
  back = install_native_presenter(state, kGeneration, "doc-2", kNonce, binding(second));
  ASSERT_TRUE(back) << "another document";
  back = install_native_presenter(state, kGeneration, kDocument, kNonce + 1, binding(second));
  ASSERT_TRUE(back) << "another nonce";
  EXPECT_FALSE(install_native_presenter(state, kGeneration, kDocument, kNonce, binding(second)));
  EXPECT_EQ(native_presenter_for(state, kGeneration), second);
}

TEST(RealtimeOutputRecord, CountersWrapToOneAndTheSessionIsExhaustedAtTheMaximum) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  EXPECT_EQ(next_generation(0), 1u);
  EXPECT_EQ(next_generation(kMax - 1), kMax);
  // The wrap skips 0 and goes to 1.
  EXPECT_EQ(next_generation(kMax), 1u);

  RealtimeOutputState state;
  state.lock_readiness()->readiness_counter = kMax;
  EXPECT_EQ(advance_readiness_counter(state), 1u);
  EXPECT_EQ(advance_readiness_counter(state), 2u);

  // This guard is held to the end of the test. `begin_presentation_session` works on the locked
  // content passed to it, so it can be called under the guard.
  auto core = state.lock_main();
  core->telemetry.presentation_session = kMax - 1;
  core->telemetry.accepted_frames = 9;
  // The maximum itself is still a usable session; only the step beyond it fails. Starting a
  // session clears the counts and takes the given sequence as the new base.
  EXPECT_EQ(begin_presentation_session(*core, 40), kMax);
  EXPECT_EQ(core->telemetry.accepted_frames, 0u);
  EXPECT_EQ(core->telemetry.base_sequence, 40u);
  EXPECT_EQ(core->telemetry.gap_base, 40u);
  try {
    // Unlike the generations, a session does not wrap: it throws, so that no earlier session
    // number is used again.
    begin_presentation_session(*core, 41);
    FAIL() << "no exhaustion";
  } catch (const RealtimeOutputPoisoned& e) {
    EXPECT_STREQ(e.what(), "realtime output presentation session exhausted");
  }
  // The failed start changed nothing: the session is still the maximum and the base is 40, not 41.
  EXPECT_EQ(core->telemetry.presentation_session, kMax);
  EXPECT_EQ(core->telemetry.base_sequence, 40u);
}

// Leaves the lock poisoned: its holder fails while holding it.
template <typename Lock>
void poison(Lock&& take) {
  try {
    // The guard lives inside the try block, so it is destroyed while the exception is on its way
    // out. That is what marks the lock; the catch below only keeps the exception from the test.
    auto guard = take();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(RealtimeOutputRecord, PoisonedLocksFailWithTheirOwnTextAndStayPoisoned) {
  struct Case {
    const char* text;
    std::function<void(RealtimeOutputState&)> poison;
    std::function<void(RealtimeOutputState&)> use;
  } cases[] = {
      {"RealtimeOutputState poisoned", [](auto& s) { poison([&] { return s.lock_main(); }); },
       [](auto& s) { (void)realtime_output_enabled(s); }},
      {"RealtimeOutputState readiness poisoned",
       [](auto& s) { poison([&] { return s.lock_readiness(); }); },
       [](auto& s) { (void)advance_readiness_counter(s); }},
      {"RealtimeOutputState native presenter poisoned",
       [](auto& s) { poison([&] { return s.lock_native_presenter(); }); },
       [](auto& s) { (void)native_presenter_for(s, 1); }},
      {"RealtimeOutputState presentation flush poisoned",
       [](auto& s) { poison([&] { return s.lock_flush(); }); }, [](auto& s) { s.lock_flush(); }},
      {"RealtimeOutputState native retirements poisoned",
       [](auto& s) { poison([&] { return s.lock_retirements(); }); },
       [](auto& s) { s.lock_retirements(); }},
      {"RealtimeOutputState native retirement failure poisoned",
       [](auto& s) { poison([&] { return s.lock_retirement_failure(); }); },
       [](auto& s) { s.lock_retirement_failure(); }},
      {"RealtimeOutputState lifecycle effects poisoned",
       [](auto& s) { poison([&] { return s.lock_lifecycle_effects(); }); },
       [](auto& s) { s.lock_lifecycle_effects(); }},
      {"RealtimeOutputState power guard poisoned",
       [](auto& s) { poison([&] { return s.lock_power_guard(); }); },
       [](auto& s) { s.lock_power_guard(); }},
      {"RealtimeOutputState native completion receiver poisoned",
       [](auto& s) { poison([&] { return s.lock_completion_receiver(); }); },
       [](auto& s) { s.lock_completion_receiver(); }},
  };
  for (const auto& c : cases) {
    // A new record for each case, so that the poison of one lock cannot hide the text of another.
    RealtimeOutputState state;
    c.poison(state);
    // The second attempt shows that the first failure did not heal the lock.
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        c.use(state);
        ADD_FAILURE() << c.text << ": no failure";
      } catch (const RealtimeOutputPoisoned& e) {
        EXPECT_STREQ(e.what(), c.text);
      }
    }
  }
}

TEST(RealtimeOutputRecord, APoisonedTakeGuardIsUsedAsIfHealthy) {
  RealtimeOutputState state;
  // Its holder fails in the same way as for the other locks, but the next use must succeed.
  poison([&] { return state.lock_take_guard(); });
  EXPECT_NO_THROW(state.lock_take_guard());
}

TEST(RealtimeOutputRecord, TheDiagnosticsModeIsStoredAndNamed) {
  EXPECT_EQ(diagnostics_mode_name(OutputDiagnosticsMode::off), "off");
  EXPECT_EQ(diagnostics_mode_name(OutputDiagnosticsMode::fps), "fps");
  EXPECT_EQ(diagnostics_mode_name(OutputDiagnosticsMode::detailed), "detailed");
  RealtimeOutputState state;
  set_diagnostics_mode(state, OutputDiagnosticsMode::detailed);
  EXPECT_EQ(diagnostics_mode(state), OutputDiagnosticsMode::detailed);
}

TEST(RealtimeOutputRecord, TheRetirementPermitPassesToOneWaiterAtATime) {
  AsyncPermit permit;
  std::vector<int> order;
  // Kept in an optional so that the test can choose the moment of release with `reset`.
  std::optional<AsyncPermit::Held> first = permit.try_acquire();
  ASSERT_TRUE(first);
  EXPECT_FALSE(permit.try_acquire());
  std::optional<AsyncPermit::Held> second;
  // Moves the permit out of the callback, so it stays held after the callback returns. That is why
  // the third waiter does not run along with the second.
  permit.acquire([&](AsyncPermit::Held held) {
    order.push_back(2);
    second.emplace(std::move(held));
  });
  // Does not keep the permit: it is released when the callback's parameter is destroyed, which
  // leaves it free for the last check.
  permit.acquire([&](AsyncPermit::Held) { order.push_back(3); });
  EXPECT_TRUE(order.empty()) << "waiters run only when the permit is free";
  // The release runs the next waiter before it returns, so the order can be checked at once.
  first.reset();
  EXPECT_EQ(order, (std::vector<int>{2}));
  second.reset();
  EXPECT_EQ(order, (std::vector<int>{2, 3}));
  EXPECT_TRUE(permit.try_acquire()) << "the last waiter released it";
}

}  // namespace
}  // namespace quorvane::realtime_output
