/*
 * Drives the three live clock commands through a dispatcher, as a page's call would, and compares
 * the answer texts exactly. The fixture registers them on one clock state whose pulses go to a
 * recording event channel; its helpers build the JSON arguments and turn a failure into "error: "
 * plus its text, and the tests then read the clock's fields under its lock. Together the cases pin
 * the order in which a command fails: arguments first, then the window, then the rate, then the
 * lock.
 */
#include "realtime_output/clock_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <expected>
#include <future>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock_recording_events.h"
#include "native_present/command_call.h"
#include "shell/dispatcher.h"
#include "support/eventually.h"

namespace quorvane::realtime_output {
namespace {

using testing::RecordingEvents;

const std::string kRateRefused = "Live clock FPS must be finite and between 1 and 120";

class LiveClockCommandsTest : public ::testing::Test {
protected:
  // Declared before the state, which takes its executor: members are built in declaration order.
  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::shared_ptr<LivePerformanceClockState> state = std::make_shared<LivePerformanceClockState>(
      LiveClockRuntime{dispatcher.runtime().get_executor(), events});

  void SetUp() override { register_live_performance_clock_commands(dispatcher, state); }
  // The fixture's hold on the clock goes first, while the executor the clock was built on is still
  // running.
  void TearDown() override {
    state.reset();
    dispatcher.shutdown();
  }

  // The window defaults to "main", the one these commands serve; tests of refusals pass another
  // label.
  std::expected<std::string, std::string> call(std::string name, std::string args,
                                               std::string window = "main") {
    return native_present::call(dispatcher, std::move(name), std::move(args), std::move(window));
  }
  // std::to_string writes six decimals, so 0.5 goes out as 0.500000. Infinity would become "inf",
  // which is not JSON, so non-finite rates have to be tested on the bodies directly.
  std::string start(double fps) {
    auto answer =
        call("start_live_performance_clock", R"({"targetFps":)" + std::to_string(fps) + "}");
    return answer ? *answer : "error: " + answer.error();
  }
  std::string update(std::uint64_t generation, double fps) {
    auto answer =
        call("update_live_performance_clock", R"({"generation":)" + std::to_string(generation) +
                                                  R"(,"targetFps":)" + std::to_string(fps) + "}");
    return answer ? *answer : "error: " + answer.error();
  }
  std::string stop(std::uint64_t generation) {
    auto answer =
        call("stop_live_performance_clock", R"({"generation":)" + std::to_string(generation) + "}");
    return answer ? *answer : "error: " + answer.error();
  }
  // Returns a copy made while the temporary guard is alive, so the lock is free again when the
  // caller compares. Two calls are two separate snapshots. The copy shares ownership of the pulse
  // task.
  LiveClockFields fields() { return **state->clock.lock(); }
};

TEST_F(LiveClockCommandsTest, RatesOutsideOneTo120AreRefusedBeforeTheLock) {
  // Through the page's call, where JSON carries no infinity or NaN.
  EXPECT_EQ(start(0.5), "error: " + kRateRefused);
  EXPECT_EQ(start(120.5), "error: " + kRateRefused);
  // The bodies themselves.
  for (double fps : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    auto refused = start_live_performance_clock(*state, "main", fps);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kRateRefused);
  }
  // A refused start uses up no generation and starts no task: 0 is the value before the first
  // start.
  EXPECT_EQ(fields().generation, 0u);
  EXPECT_FALSE(fields().pulse_task);

  // Both bounds are allowed. The second start needs no stop before it; it replaces the first and
  // answers the next number.
  EXPECT_EQ(start(1), "1");
  EXPECT_EQ(start(120), "2");
  EXPECT_EQ(fields().target_fps, 120.0);
  // A stale generation with a bad rate gets the rate's text, not false.
  EXPECT_EQ(update(7, 0.5), "error: " + kRateRefused);
  // Here the generation is the current one, so the rate alone causes the refusal, and the 120 set
  // by the last start stays.
  EXPECT_EQ(update(2, 121), "error: " + kRateRefused);
  EXPECT_EQ(fields().target_fps, 120.0);
}

// The answers are texts: start gives the new generation in decimal, while update and stop give
// "true" or "false". An outdated generation is an ordinary "false", not an error.
TEST_F(LiveClockCommandsTest, GenerationsRatesAndStopsAsThePageSeesThem) {
  EXPECT_EQ(start(60), "1");
  EXPECT_EQ(start(60), "2");
  EXPECT_EQ(update(1, 30), "false");  // replaced by the second start
  EXPECT_EQ(stop(1), "false");
  EXPECT_EQ(fields().target_fps, 60.0);

  // The same rate keeps the running task, so its pulse sequence goes on.
  const auto running = fields().pulse_task;
  const auto token = fields().pulse_token;
  EXPECT_EQ(update(2, 60), "true");
  EXPECT_EQ(fields().pulse_task, running);
  EXPECT_EQ(fields().pulse_token, token);

  // A new rate starts a new task under the same generation: its first pulse is 1 again.
  EXPECT_EQ(update(2, 120), "true");
  // `running` still owns the old task, so its address can't have been reused and a different
  // pointer does mean a new task.
  EXPECT_NE(fields().pulse_task, running);
  EXPECT_EQ(fields().generation, 2u);
  // Pulses are emitted on the runtime's thread, so the test polls. Pulses of the 60 FPS task may
  // lie before the wanted one, hence the search through the list; sequence 1 together with rate
  // 120 can come only from the new task.
  ASSERT_TRUE(test_support::eventually([&] {
    for (const auto& e : events->emits()) {
      if (e.payload == live_clock_pulse_json({2, 1, 120})) return true;
    }
    return false;
  }));

  EXPECT_EQ(stop(2), "true");
  EXPECT_EQ(stop(2), "false");
  EXPECT_EQ(update(2, 120), "false");
  EXPECT_FALSE(fields().running);
  EXPECT_FALSE(fields().pulse_task);
  // A stop doesn't give its number back: after 1 and 2 the next start is 3.
  EXPECT_EQ(start(60), "3");
}

// Adding one to the largest 64-bit value would wrap to 0, the value of a clock that was never
// started. The start skips it and answers 1.
TEST_F(LiveClockCommandsTest, TheGenerationAfterTheLargestIsOne) {
  {
    // The guard must go at the end of this block, because the commands below take the same lock.
    auto held = state->clock.lock();
    (*held)->generation = std::numeric_limits<std::uint64_t>::max();
  }
  EXPECT_EQ(update(std::numeric_limits<std::uint64_t>::max(), 60), "false");  // not running
  EXPECT_EQ(start(60), "1");
  EXPECT_EQ(stop(1), "true");
}

TEST_F(LiveClockCommandsTest, OnlyTheEditorWindowIsServedAfterAllArgumentsAreRead) {
  ASSERT_EQ(start(60), "1");
  const auto before = fields();
  struct Row {
    std::string name, args;
  };
  // Valid arguments, and a bad rate: the window is refused first all the same.
  const Row rows[] = {
      {"start_live_performance_clock", R"({"targetFps":30})"},
      {"start_live_performance_clock", R"({"targetFps":0.5})"},
      {"update_live_performance_clock", R"({"generation":1,"targetFps":30})"},
      {"update_live_performance_clock", R"({"generation":1,"targetFps":500})"},
      {"stop_live_performance_clock", R"({"generation":1})"},
  };
  // The label is compared exactly: a capital letter or a trailing space is enough for a refusal.
  for (const std::string window : {"realtime-output", "Main", "main ", ""}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name + " " + row.args + " from \"" + window + "\"");
      auto answer = call(row.name, row.args, window);
      ASSERT_FALSE(answer);
      // The rows with rates 0.5 and 500 get this text too, not the rate's, which shows that the
      // window is checked before the rate.
      EXPECT_EQ(answer.error(),
                "window " + window + " is not allowed to use this canvas output command");
    }
  }
  EXPECT_EQ(live_clock_window_refused("realtime-output"),
            "window realtime-output is not allowed to use this canvas output command");
  // The rows include a valid stop and a valid update to 30 for the running generation 1. Had one
  // got through, the task, the token or the rate would differ.
  const auto after = fields();
  EXPECT_EQ(after.generation, before.generation);
  EXPECT_EQ(after.pulse_token, before.pulse_token);
  EXPECT_EQ(after.pulse_task, before.pulse_task);
  EXPECT_EQ(after.target_fps, 60.0);

  // A missing argument is reported before the window.
  auto missing = call("stop_live_performance_clock", "{}", "realtime-output");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `generation` for command `stop_live_performance_clock`: command "
            "stop_live_performance_clock missing required key generation");
}

TEST_F(LiveClockCommandsTest, ArgumentsAreTakenInOrderAndTheFirstFailureAnswers) {
  // `error` is the whole answer in the first table, but just the quoted key in the second.
  struct Row {
    std::string name, args, error;
  };
  // The second row lacks both arguments and is told about `generation`; `targetFps` is named once
  // `generation` is there.
  const Row rows[] = {
      {"start_live_performance_clock", "{}",
       "invalid args `targetFps` for command `start_live_performance_clock`: command "
       "start_live_performance_clock missing required key targetFps"},
      {"update_live_performance_clock", "{}",
       "invalid args `generation` for command `update_live_performance_clock`: command "
       "update_live_performance_clock missing required key generation"},
      {"update_live_performance_clock", R"({"generation":1})",
       "invalid args `targetFps` for command `update_live_performance_clock`: command "
       "update_live_performance_clock missing required key targetFps"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name + " " + row.args);
    auto answer = call(row.name, row.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), row.error);
  }
  // Wrong types: the JSON reader's own text, under the argument's key.
  const Row typed[] = {
      {"start_live_performance_clock", R"({"targetFps":"60"})", "`targetFps`"},
      {"update_live_performance_clock", R"({"generation":-1,"targetFps":60})", "`generation`"},
      {"stop_live_performance_clock", R"({"generation":1.5})", "`generation`"},
  };
  for (const auto& row : typed) {
    SCOPED_TRACE(row.name + " " + row.args);
    auto answer = call(row.name, row.args);
    ASSERT_FALSE(answer);
    // rfind with position 0 tests for a prefix, so the reader's wording after the colon is left
    // open.
    EXPECT_EQ(
        answer.error().rfind("invalid args " + row.error + " for command `" + row.name + "`: ", 0),
        0u)
        << answer.error();
  }
  // A raw body instead of JSON arguments.
  auto answer = std::make_shared<std::promise<shell::CommandResult>>();
  // The callback shares ownership of the promise, so it can be answered from another thread
  // whatever happens to this frame.
  auto result = answer->get_future();
  shell::Invoke raw{
      "stop_live_performance_clock", "main", shell::RawBody{{1, 2, 3}, {}},
      shell::Resolver([answer](shell::CommandResult r) { answer->set_value(std::move(r)); })};
  // Asserted before the get() below, which would block for good if nobody answered the call.
  ASSERT_TRUE(dispatcher.dispatch_command(raw));
  auto bytes = result.get();
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error(),
            "invalid args `generation` for command `stop_live_performance_clock`: command "
            "stop_live_performance_clock expected a value for key generation but the IPC call "
            "used a bytes payload");
  EXPECT_EQ(fields().generation, 0u);
}

TEST_F(LiveClockCommandsTest, APoisonedClockAnswersItsTextAndStaysPoisoned) {
  ASSERT_EQ(start(60), "1");
  // The exception leaves while the guard is held, and its destruction during unwinding poisons the
  // lock.
  EXPECT_THROW(
      {
        auto held = state->clock.lock();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);

  EXPECT_EQ(start(30), "error: LivePerformanceClockState poisoned");
  EXPECT_EQ(update(1, 30), "error: LivePerformanceClockState poisoned");
  EXPECT_EQ(stop(1), "error: LivePerformanceClockState poisoned");
  // Asked twice: a command that fails on the poisoned lock doesn't clear it for the next one.
  EXPECT_EQ(stop(1), "error: LivePerformanceClockState poisoned");
  EXPECT_TRUE(state->clock.is_poisoned());
  // What is checked before the lock still answers its own text.
  EXPECT_EQ(start(0.5), "error: " + kRateRefused);
  auto refused = call("stop_live_performance_clock", R"({"generation":1})", "realtime-output");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), live_clock_window_refused("realtime-output"));
}

TEST(LiveClockCommands, WithoutTheStateTheyAnswerThatItIsNotManaged) {
  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  // An empty pointer registers the commands without a clock behind them.
  register_live_performance_clock_commands(dispatcher, {});
  struct Row {
    std::string name, args;
  };
  const Row rows[] = {
      {"start_live_performance_clock", R"({"targetFps":60})"},
      {"update_live_performance_clock", R"({"generation":1,"targetFps":60})"},
      {"stop_live_performance_clock", R"({"generation":1})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Called from a window that would be refused, so the answer also shows that the missing state
    // is reported before the window.
    auto answer = native_present::call(dispatcher, row.name, row.args, "realtime-output");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().rfind(
                  "state not managed for field `state` on command `" + row.name + "`", 0),
              0u)
        << answer.error();
  }
  // There is no fixture here, so the test shuts its own dispatcher down.
  dispatcher.shutdown();
}

}  // namespace
}  // namespace quorvane::realtime_output
