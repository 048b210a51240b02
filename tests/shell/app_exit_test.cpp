/*
 * Drives the app-exit handshake against a fake framework that records spawned tasks, sent events
 * and exit calls. A request reads the guard's phase and flags, then passes, is prevented, asks the
 * front end or spawns clean-up. Clean-up runs as a spawned task, so the tests join the framework's
 * tasks before they check its result. Success or a timeout leads to Done and a repeated exit call,
 * while a reported failure returns the guard to Idle for another try.
 */
#include "shell/app_exit.h"

#include <gtest/gtest.h>

#include <future>

#include "logging/writer.h"
#include "shell/lifecycle_fakes.h"

namespace quorvane::shell {
namespace {

using state::AppExitGuard;
using state::AppExitPhase;
using testing::FakeFramework;

struct ExitFixture : ::testing::Test {
  std::shared_ptr<AppExitGuard> guard = std::make_shared<AppExitGuard>();
  std::shared_ptr<FakeFramework> framework = std::make_shared<FakeFramework>();
  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
  AppExitServices services{guard, framework, {}, std::chrono::milliseconds(200)};

  // The filter admits debug records and above under quorvane, which covers the quorvane::app_exit
  // target checked below.
  ExitFixture() { logging::install_single_sink(log, *logging::Filter::parse("quorvane=debug")); }

  // Handles one exit request; whether it was prevented.
  bool request(std::optional<std::int32_t> code) {
    bool prevented = false;
    // The callback writes to a local by reference, so the decision has to be made before the
    // handler returns.
    handle_exit_requested(services, code, [&] { prevented = true; });
    return prevented;
  }
};

TEST_F(ExitFixture, HandshakeTable) {
  enum class Outcome { passes, asks_front_end, starts_cleanup, prevented };
  const AppExitPhase phases[] = {AppExitPhase::Idle, AppExitPhase::CleaningUp, AppExitPhase::Done};
  const std::optional<std::int32_t> requests[] = {std::nullopt, 0, 3, kRestartExitCode};
  for (AppExitPhase phase : phases) {
    for (bool ready : {false, true}) {
      for (bool approved : {false, true}) {
        for (auto code : requests) {
          // A fresh guard and framework per combination keep one clean-up's phase change and
          // recorded calls out of the next case.
          auto g = std::make_shared<AppExitGuard>();
          g->phase = phase;
          g->ready = ready;
          g->approved = approved;
          auto fw = std::make_shared<FakeFramework>();
          AppExitServices s{g, fw, {}, std::chrono::milliseconds(200)};
          bool prevented = false;
          handle_exit_requested(s, code, [&] { prevented = true; });
          // Spawns and events are sampled before the join, so they show what the handler did
          // itself. The phase and exits are read after it, once clean-up has finished.
          const int spawned = fw->spawned.load();
          const auto sent = fw->sent();
          fw->join_tasks();

          Outcome expected;
          const bool restart = code == kRestartExitCode;
          // Branch order matters: the phase outranks the flags and the code. When Idle, ready and
          // unapproved, code 0 asks the front end, but kRestartExitCode goes straight to clean-up.
          if (phase == AppExitPhase::Done)
            expected = Outcome::passes;
          else if (phase == AppExitPhase::CleaningUp)
            expected = Outcome::prevented;
          else if (restart || !ready || approved)
            expected = Outcome::starts_cleanup;
          else
            expected = Outcome::asks_front_end;

          const std::string where = "phase " + std::to_string(int(phase)) + " ready " +
                                    std::to_string(ready) + " approved " +
                                    std::to_string(approved) + " code " +
                                    (code ? std::to_string(*code) : std::string("none"));
          EXPECT_EQ(prevented, expected != Outcome::passes) << where;
          EXPECT_EQ(spawned, expected == Outcome::starts_cleanup ? 1 : 0) << where;
          EXPECT_EQ(sent.size(), expected == Outcome::asks_front_end ? 1u : 0u) << where;
          if (expected == Outcome::asks_front_end) {
            EXPECT_EQ(sent[0], "quorvane:request-app-exit null -> main");
          }
          if (expected == Outcome::starts_cleanup) {
            // The clean-up succeeded: Done, and the exit is requested again with the code.
            EXPECT_EQ(g->phase.load(), AppExitPhase::Done) << where;
            // A request without a code exits with 0, while code 3 comes back as 3.
            EXPECT_EQ(fw->exits(), std::vector<std::int32_t>{code.value_or(0)}) << where;
          } else {
            EXPECT_EQ(g->phase.load(), phase) << where;
          }
        }
      }
    }
  }
}

TEST_F(ExitFixture, SecondRequestDuringCleanupIsPreventedAndStartsNothing) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // The long bound keeps the fixture's 200 ms limit from ending clean-up while the retirement is
  // deliberately held.
  services.cleanup_bound = std::chrono::seconds(30);
  services.retire_native_output = [released]() -> std::expected<void, std::string> {
    released.wait();
    return {};
  };
  EXPECT_TRUE(request(0));
  EXPECT_EQ(guard->phase.load(), AppExitPhase::CleaningUp);
  EXPECT_TRUE(request(0));
  EXPECT_TRUE(request(kRestartExitCode));
  EXPECT_EQ(framework->spawned.load(), 1);
  // Release must come before the join, which would otherwise wait on the blocked clean-up.
  release.set_value();
  framework->join_tasks();
  EXPECT_EQ(guard->phase.load(), AppExitPhase::Done);
  // Only the first request's code survives; the restart request made during clean-up leaves no
  // trace.
  EXPECT_EQ(framework->exits(), std::vector<std::int32_t>{0});
  EXPECT_FALSE(request(0));  // passes now

  bool close_prevented = false;
  handle_main_close_requested(services, [&] { close_prevented = true; });
  EXPECT_FALSE(close_prevented);
}

TEST_F(ExitFixture, ReadyFrontEndIsAskedUntilItApproves) {
  set_app_exit_guard_ready(*guard, true);
  bool close_prevented = false;
  handle_main_close_requested(services, [&] { close_prevented = true; });
  EXPECT_TRUE(close_prevented);
  // Closing the main window is turned into an exit call with code 0. The fake only records it, so
  // the test issues the following requests by hand.
  EXPECT_EQ(framework->exits(), std::vector<std::int32_t>{0});
  EXPECT_TRUE(request(0));
  EXPECT_TRUE(request(0));
  // Each unapproved request sends its own event, even while an answer is awaited.
  EXPECT_EQ(framework->sent().size(), 2u);
  EXPECT_TRUE(guard->awaiting_front_end.load());
  EXPECT_EQ(framework->spawned.load(), 0);

  approve_app_exit(*guard, *framework);
  EXPECT_FALSE(guard->awaiting_front_end.load());
  // Approval adds a second exit call; clean-up starts only with the request that follows.
  EXPECT_EQ(framework->exits(), (std::vector<std::int32_t>{0, 0}));
  EXPECT_TRUE(request(0));
  framework->join_tasks();
  EXPECT_EQ(guard->phase.load(), AppExitPhase::Done);
}

TEST_F(ExitFixture, FailedCleanupKeepsWindowsAndRetriesAtOnce) {
  guard->ready = true;
  guard->approved = true;
  int attempts = 0;
  services.retire_native_output = [&attempts]() -> std::expected<void, std::string> {
    if (++attempts == 1) return std::unexpected(std::string("presenter busy"));
    return {};
  };
  EXPECT_TRUE(request(0));
  framework->join_tasks();
  // A reported failure resets the phase to Idle and makes no exit call, which is what lets the
  // next request start clean-up again.
  EXPECT_EQ(guard->phase.load(), AppExitPhase::Idle);
  EXPECT_TRUE(framework->exits().empty());
  auto failed = log->with_message(
      "native output shutdown failed; keeping windows alive, quit again to retry");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].target, "quorvane::app_exit");
  EXPECT_EQ(failed[0].field("error"), "presenter busy");

  EXPECT_TRUE(request(0));  // approved stays: straight to a new clean-up
  framework->join_tasks();
  EXPECT_EQ(guard->phase.load(), AppExitPhase::Done);
  EXPECT_EQ(framework->sent().size(), 0u);
}

TEST_F(ExitFixture, CleanupThatNeverEndsIsBounded) {
  // The promise must outlive the join: destroying it unfulfilled would make the future ready and
  // end the hang early.
  auto never = std::make_shared<std::promise<void>>();
  std::shared_future<void> forever = never->get_future().share();
  services.cleanup_bound = std::chrono::milliseconds(100);
  services.retire_native_output = [forever]() -> std::expected<void, std::string> {
    forever.wait();
    return {};
  };
  EXPECT_TRUE(request(0));
  framework->join_tasks();  // returns after the bound although the retirement still hangs
  // Unlike a reported failure, running past the 100 ms bound still ends in Done and exits with the
  // requested code.
  EXPECT_EQ(guard->phase.load(), AppExitPhase::Done);
  EXPECT_EQ(framework->exits(), std::vector<std::int32_t>{0});
  EXPECT_EQ(
      log->with_message("native output shutdown did not finish in time; exiting without it").size(),
      1u);
  never->set_value();  // lets the abandoned retirement thread end
}

}  // namespace
}  // namespace quorvane::shell
