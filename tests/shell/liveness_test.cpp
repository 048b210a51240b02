/*
 * Drives the webview liveness probe through a fake clock and a fake framework, and checks the
 * shell's event payloads and the GPU warm-up's log lines. A probe sends a ping, waits 2.5 s, sends
 * the ping again, waits 1.5 s and then reloads the main window, unless an acknowledgement comes in
 * between. The probe body runs on a thread of its own that sleeps on the fake clock, so a test
 * waits for the sleeper, moves the time and then joins the thread before it reads the final state.
 */
#include "shell/liveness.h"

#include <gtest/gtest.h>

#include <cmath>

#include "logging/writer.h"
#include "shell/lifecycle_fakes.h"

namespace quorvane::shell {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FakeFramework;

// Polls in real time, as the probe reacts on its own thread after the fake clock has moved.
template <class Pred>
bool eventually(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, for a condition that came true during the final sleep.
  return pred();
}

// Health record, exit guard and framework are shared with the probe through `services`, whose
// sleep goes to the fake clock and whose thread starter keeps the threads for joining.
struct LivenessFixture : ::testing::Test {
  std::shared_ptr<state::WebviewHealth> health = std::make_shared<state::WebviewHealth>();
  std::shared_ptr<state::AppExitGuard> exit_guard = std::make_shared<state::AppExitGuard>();
  std::shared_ptr<FakeFramework> framework = std::make_shared<FakeFramework>();
  std::shared_ptr<logging::CaptureSink> log = std::make_shared<logging::CaptureSink>();
  // Declared above `threads` and `services`, because a running probe sleeps on it and it must
  // outlive them.
  FakeClock clock;
  std::vector<std::thread> threads;
  LivenessServices services{
      health, framework, exit_guard, [this](std::chrono::milliseconds d) { clock.sleep(d); },
      [this](std::function<void()> body) { threads.emplace_back(std::move(body)); }};

  LivenessFixture() {
    logging::install_single_sink(log, *logging::Filter::parse("quorvane=debug"));
  }
  ~LivenessFixture() override {
    // A thread that is still joinable when destroyed ends the process, so a test that left early
    // is covered here as well.
    for (auto& t : threads) t.join();
  }
  // Counts everything the framework was asked to send, which in these tests is pings alone.
  std::size_t pings() { return framework->sent().size(); }
  void finish_probe() {
    for (auto& t : threads) t.join();
    // Emptied so that the destructor does not join the same threads again, which would throw.
    threads.clear();
  }
};

// With no acknowledgement on record, a probe neither pings nor starts a thread.
TEST_F(LivenessFixture, NoPingBeforeTheFirstAcknowledgement) {
  begin_liveness_probe(services);
  EXPECT_EQ(pings(), 0u);
  EXPECT_TRUE(threads.empty());
}

TEST_F(LivenessFixture, UnansweredPingsReloadOnlyAfterBothWaits) {
  // Nonce 0 records that the page has answered at all; the first ping then carries nonce 1.
  ack_webview_alive(*health, 0);
  begin_liveness_probe(services);
  begin_liveness_probe(services);  // a second focus while the probe runs starts nothing
  EXPECT_EQ(framework->sent(), std::vector<std::string>{"quorvane:liveness-ping 1 -> *"});
  ASSERT_EQ(threads.size(), 1u);

  // Time is moved only when the probe is asleep, so that the step counts towards this wait.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2499ms);
  // Real time for the probe to send a ping too early, if it were going to: at 2499 ms the count
  // must still be 1.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(pings(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(eventually([&] { return pings() == 2; }));
  // The second ping repeats nonce 1, so one acknowledgement answers both.
  EXPECT_EQ(framework->sent()[1], "quorvane:liveness-ping 1 -> *");

  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The second wait is 1500 ms: 1499 must not reload, one more does, 4 s after the first ping.
  clock.advance(1499ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(framework->reloaded().empty());  // the second wait is not over yet
  clock.advance(1ms);
  finish_probe();
  EXPECT_EQ(framework->reloaded(), std::vector<std::string>{"main"});
  EXPECT_EQ(log->with_message("content-process liveness probe failed twice after focus — "
                              "reloading the webview")
                .size(),
            1u);
  // Cleared at the end, or a later focus could not start a probe.
  EXPECT_FALSE(health->probe_in_flight.load());
}

TEST_F(LivenessFixture, AcknowledgementsWithinEitherWaitPreventTheReload) {
  ack_webview_alive(*health, 0);
  // Within 2.5 s: one ping.
  begin_liveness_probe(services);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Given while the probe sleeps; when it wakes it finds its nonce answered and ends without a
  // second ping.
  ack_webview_alive(*health, 1);
  clock.advance(2500ms);
  finish_probe();
  EXPECT_EQ(pings(), 1u);

  // Within 4 s: two pings, no reload.
  begin_liveness_probe(services);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2500ms);
  // The count runs on: one ping from the first probe plus two from this one, which use nonce 2.
  ASSERT_TRUE(eventually([&] { return pings() == 3; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  ack_webview_alive(*health, 2);
  ack_webview_alive(*health, 1);  // an older nonce never lowers it
  EXPECT_EQ(health->acknowledged_nonce.load(), 2u);
  clock.advance(1500ms);
  finish_probe();
  EXPECT_EQ(pings(), 3u);
  EXPECT_TRUE(framework->reloaded().empty());
}

// While an exit request awaits its answer, a probe still pings twice but does not reload, even
// though both waits pass unanswered.
TEST_F(LivenessFixture, FrontEndAnsweringAnExitRequestIsNotReloaded) {
  ack_webview_alive(*health, 0, exit_guard.get());
  exit_guard->awaiting_front_end = true;  // "quorvane:request-app-exit" was sent
  begin_liveness_probe(services);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(2500ms);
  ASSERT_TRUE(eventually([&] { return pings() == 2; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(1500ms);
  finish_probe();
  EXPECT_TRUE(framework->reloaded().empty());
  EXPECT_EQ(pings(), 2u);

  // Once the page answers again, a later failed probe reloads as usual.
  ack_webview_alive(*health, 1, exit_guard.get());
  // An acknowledgement that is given the guard clears the flag, which ends the exemption from
  // reloading.
  EXPECT_FALSE(exit_guard->awaiting_front_end.load());
}

TEST_F(LivenessFixture, MissingMainWindowAndFailedReloadAreLogged) {
  ack_webview_alive(*health, 0);
  framework->has_main = false;
  begin_liveness_probe(services);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // Longer than either wait, so one step ends the sleep whichever it is.
  clock.advance(4000ms);
  ASSERT_TRUE(eventually([&] { return pings() == 2; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4000ms);
  finish_probe();
  auto missing = log->with_message("no main webview window to reload");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].field("label"), "main");

  framework->has_main = true;
  // The window is back but its reload fails; the error text must reach the log.
  framework->reload_error = "web process gone";
  begin_liveness_probe(services);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4000ms);
  // Two pings from the first probe and two from this one: a reload that found no window did not
  // block the next probe.
  ASSERT_TRUE(eventually([&] { return pings() == 4; }));
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(4000ms);
  finish_probe();
  auto failed = log->with_message("webview reload failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), "web process gone");
}

TEST(ShellEvents, AudioProgressAndDiagnosticsModePayloads) {
  FakeFramework framework;
  ASSERT_TRUE(
      emit_audio_analysis_progress(framework, "quorvane:audio-analysis-progress", "/a.wav", 0.5));
  // JSON has no form for NaN, so the fraction is written as null rather than as an invalid number.
  ASSERT_TRUE(emit_audio_analysis_progress(framework, "quorvane:audio-analysis-progress", "/a.wav",
                                           std::nan("")));
  // The mode is sent to the named window, whereas progress goes to all of them, shown as *.
  ASSERT_TRUE(emit_output_diagnostics_mode(framework, "main", OutputDiagnosticsMode::detailed));
  EXPECT_EQ(framework.sent(),
            (std::vector<std::string>{
                R"(quorvane:audio-analysis-progress {"path":"/a.wav","fraction":0.5} -> *)",
                R"(quorvane:audio-analysis-progress {"path":"/a.wav","fraction":null} -> *)",
                R"(quorvane:output-diagnostics-mode "detailed" -> main)"}));
}

// A failed warm-up is logged and not passed on, since pipelines can still be compiled on first
// use.
TEST(GpuWarmup, LogsTheOutcome) {
  auto log = std::make_shared<logging::CaptureSink>();
  logging::install_single_sink(log, *logging::Filter::parse("quorvane=debug"));
  warm_gpu_pipelines([]() -> std::expected<void, std::string> { return {}; });
  warm_gpu_pipelines([]() -> std::expected<void, std::string> {
    return std::unexpected(std::string("no adapter"));
  });
  auto records = log->records();
  // Asserted, as the checks below index both records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].message, "GPU effect pipelines precompiled");
  EXPECT_EQ(records[0].target, "quorvane::startup");
  EXPECT_LT(std::stoul(records[0].field("elapsed_ms")), 1000u);
  EXPECT_EQ(records[1].message, "GPU pipeline warmup failed; pipelines compile on first use");
  EXPECT_EQ(records[1].field("error"), "no adapter");
}

}  // namespace
}  // namespace quorvane::shell
