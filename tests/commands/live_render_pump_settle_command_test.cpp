// The page's acknowledgement of live frames through the dispatcher: its arguments, the
// refused disposition and the answers.
#include "commands/live_render_pump_settle_command.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::commands {
namespace {

// Sends settlement commands through a dispatcher and checks each answer as text. The fixture
// registers the command on a fresh runtime state, with a callback that records every output
// candidate it is given. Its call helper wraps the arguments in an invocation and waits for the
// answer. The test publishes one native frame and then runs a table of calls whose order matters,
// because a settlement changes what later rows get back.
struct SettleCommand : ::testing::Test {
  std::shared_ptr<shell::LiveRenderPumpRuntimeState> state =
      std::make_shared<shell::LiveRenderPumpRuntimeState>();
  shell::Dispatcher dispatcher;
  std::vector<std::pair<std::string, bool>> resolved;

  SettleCommand() {
    register_live_render_pump_settle_command(dispatcher, state,
                                             [this](std::string_view candidate, bool accepted) {
                                               resolved.emplace_back(std::string(candidate), accepted);
                                               return true;
                                             });
  }

  // Blocks until the command answers, so the promise captured by reference outlives its use. A
  // refusal comes back with an "error: " prefix, a success as its bare JSON.
  std::string call(const std::string& args, std::string window = "main") {
    std::promise<shell::CommandResult> done;
    auto answered = done.get_future();
    shell::Invoke invoke{"settle_live_render_pump_presentation", std::move(window), args,
                         shell::Resolver([&](shell::CommandResult r) { done.set_value(std::move(r)); })};
    EXPECT_TRUE(dispatcher.dispatch_command(invoke));
    auto result = answered.get();
    if (!result) return "error: " + result.error();
    return result->json;
  }
};

TEST_F(SettleCommand, ArgumentsAndAnswers) {
  auto registered = shell::register_live_pump_run(*state, shell::NativePresentTransport{5, 0, 9});
  ASSERT_TRUE(registered);
  auto run = registered->run;
  {
    std::lock_guard lock(run->status().mutex);
    run->status().status.phase = shell::LivePumpPhase::running;
  }
  live::LiveRenderPumpFrameReport report;
  report.runId = run->run_id;
  report.sequence = 1;
  ASSERT_TRUE(live::publish_native_terminal_frame(*run, report));

  struct Row {
    std::string args;
    std::string window;
    std::string answer;  // its start
  };
  // The literal run id 1 relies on this being the first run of a fresh state. Sequence 2 gets null
  // while frame 1 is awaited; frame 1 then settles once, and its repeat gets null. Run 4 was not
  // registered, yet its candidate still reaches the callback.
  const Row rows[] = {
      {R"({"runId":1,"sequence":1,"disposition":"shown"})", "main",
       "error: invalid args `disposition` for command `settle_live_render_pump_presentation`: "
       "unknown variant `shown`, expected `presented` or `dropped`"},
      {R"({"runId":1,"sequence":1})", "main", "error: "},
      {R"({"runId":1,"sequence":1,"disposition":"presented"})", "realtime-output",
       "error: Live render pump commands require the main window, got realtime-output"},
      {R"({"runId":1,"sequence":1,"disposition":"presented","realtimeOutputCandidate":"live-render-pump:1:2"})",
       "main", "error: Live render pump settlement candidate identity mismatch"},
      {R"({"runId":1,"sequence":2,"disposition":"presented"})", "main", "null"},
      {R"({"runId":1,"sequence":1,"disposition":"presented"})", "main",
       R"({"status":{"runId":1,)"},
      {R"({"runId":1,"sequence":1,"disposition":"presented"})", "main", "null"},
      {R"({"runId":4,"sequence":1,"disposition":"dropped","realtimeOutputCandidate":"live-render-pump:4:1"})",
       "main", "null"},
  };
  for (const Row& row : rows) {
    const std::string answer = call(row.args, row.window);
    EXPECT_EQ(answer.rfind(row.answer, 0), 0u) << row.args << " -> " << answer;
  }
  EXPECT_EQ(shell::read_live_pump_run_status(*run).counter(shell::LivePumpCounter::presentedFrames), 1u);
  // The mismatched candidate in the fourth row must leave no entry here: it is refused before the
  // callback runs.
  const std::vector<std::pair<std::string, bool>> expected{{"live-render-pump:4:1", false}};
  EXPECT_EQ(resolved, expected);
}

}  // namespace
}  // namespace quorvane::commands
