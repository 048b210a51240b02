// arm_live_render_pump through the dispatcher.
#include "commands/live_render_pump_arm_command.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <future>

#include "live/live_prepare.h"
#include "live/live_worker.h"

namespace quorvane::commands {
namespace {

// Arms runs with a worker loop that renders nothing, so the tests can check arguments and answers
// while a worker thread really starts and stops. The state is shared with the registered command,
// and the destructor uses it to end whatever a test has armed.
struct ArmCommand : ::testing::Test {
  std::shared_ptr<shell::LiveRenderPumpRuntimeState> state =
      std::make_shared<shell::LiveRenderPumpRuntimeState>();
  shell::Dispatcher dispatcher;

  ArmCommand() {
    auto worker = std::make_shared<live::LiveWorkerServices>();
    // The loop starts and ends once its run is stopped.
    worker->loop = [](const live::LiveWorkerPackage& p) -> std::expected<void, live::LivePumpFailure> {
      // The start-up outcome has to be signalled before the loop blocks, because the answer to the
      // arm command depends on it.
      p.startup->signal({live::LivePumpStartupOutcome::Kind::started, {}});
      // The stop event merely wakes the loop; what ends it is that its run is no longer the
      // current one in the slot. The result of poll is ignored because an interrupted wait simply
      // leads to another check.
      pollfd stop{p.run->stop_event.fd(), POLLIN, 0};
      while (shell::live_pump_run_is_current(p.run->slot)) (void)::poll(&stop, 1, -1);
      return {};
    };
    live::LiveArmServices services;
    services.worker = worker;
    register_live_render_pump_arm_command(dispatcher, state, services);
  }
  // The runs are superseded before the wait. In the other order an armed loop would still be
  // blocked and the wait would run into its 20 seconds.
  ~ArmCommand() override {
    (void)shell::supersede_and_collect_live_runs(*state);
    EXPECT_TRUE(shell::wait_for_live_pump_threads(std::chrono::seconds(20)));
  }

  // Blocks until the command has answered, as the resolver refers to the local promise. A failure
  // comes back as text with a leading "error: ", so refusals and JSON answers can be compared in
  // the same way.
  std::string call(const std::string& args, std::string window = "main") {
    std::promise<shell::CommandResult> done;
    auto answered = done.get_future();
    shell::Invoke invoke{"arm_live_render_pump", std::move(window), args,
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    auto result = answered.get();
    if (!result) return "error: " + result.error();
    return result->json;
  }
};

TEST_F(ArmCommand, ArmsThePreparedRunOnceAndReadsItsArguments) {
  auto prepared = std::make_shared<live::PreparedLivePumpRun>();
  prepared->request.targetFps = 30;
  // With a duration of 4, a continuation time of exactly 4 is already refused, while 1.5 is
  // accepted and becomes the start time of the prepared request.
  prepared->request.project.duration = 4;
  auto registered = shell::register_live_pump_run(*state, shell::NativePresentTransport{5, 0, 9},
                                                  {}, prepared);
  ASSERT_TRUE(registered);
  // None of the first three calls may use up the prepared run: after a wrong window, a time out of
  // range and an unknown run id, run 1 can still be armed. Once it has been armed, the same id
  // answers false.
  EXPECT_EQ(call(R"({"runId":1})", "realtime-output"),
            "error: Live render pump commands require the main window, got realtime-output");
  EXPECT_EQ(call(R"({"runId":1,"continuationTimeSeconds":4})"),
            "error: Live continuation phase must be within the prepared project duration");
  EXPECT_EQ(call(R"({"runId":2})"), "false");
  EXPECT_EQ(call(R"({"runId":1,"continuationTimeSeconds":1.5,"captureSessionToken":null})"),
            "true");
  EXPECT_EQ(prepared->request.startTimeSeconds, 1.5);
  EXPECT_EQ(call(R"({"runId":1})"), "false");
  // A search backwards from position 0 can match only at the start, which makes this a prefix
  // check.
  EXPECT_EQ(call(R"({})").rfind("error: ", 0), 0u);
}

TEST(ArmCommandServices, TheProcessServicesAnswerAStartFailureWithoutAWindowToTell) {
  shell::LiveRenderPumpRuntimeState state;
  auto registered = shell::register_live_pump_run(state, shell::NativePresentTransport{5, 0, 9}, {},
                                                  std::make_shared<live::PreparedLivePumpRun>());
  ASSERT_TRUE(registered);
  // The worker fails without signalling a start, and its message must become the answer of the arm
  // call instead of being lost on the thread.
  const auto services = product_live_arm_services(
      [](const live::LiveWorkerPackage&) -> std::expected<void, live::LivePumpFailure> {
        return std::unexpected(live::render_failure("no frames today"));
      });
  EXPECT_EQ(live::arm_live_render_pump(state, services, {registered->run_id, {}, {}}, "main"),
            std::unexpected(std::string("no frames today")));
  // The thread is waited for first, so that the check on the settled run does not race with the
  // worker.
  EXPECT_TRUE(shell::wait_for_live_pump_threads(std::chrono::seconds(20)));
  EXPECT_TRUE(shell::live_pump_run_is_settled(*registered->run));
}

}  // namespace
}  // namespace quorvane::commands
