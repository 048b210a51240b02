/*
 * Tests the clock beneath its commands: periods, generations, pulse numbering, timing, the logging
 * of failed deliveries, the stop on page load and a poisoned lock. Pulses are emitted on the
 * dispatcher's single runtime thread and recorded with their time, while the test thread starts,
 * retunes and stops the clock and waits on the recorder. Since the two run side by side, the tests
 * wait for a number of emits or poll for a condition before they compare. Tests that capture logs
 * put an empty pipeline back at their end.
 */
#include "realtime_output/clock.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "captured_logs.h"
#include "clock_recording_events.h"
#include "support/eventually.h"
#include "logging/log.h"
#include "shell/dispatcher.h"
#include "shell/startup.h"

namespace quorvane::realtime_output {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using testing::RecordingEvents;
using testing::capture_logs;

// Builds the expected payload with the clock's own formatter, so comparisons with it check the
// numbers and not the JSON layout. The layout is pinned once by a literal, in the test at one
// pulse per second.
std::string pulse(std::uint64_t generation, std::uint64_t sequence, double fps) {
  return live_clock_pulse_json({generation, sequence, fps});
}

using test_support::eventually;

class LiveClockTest : public ::testing::Test {
protected:
  // One thread: the stall test relies on being able to hold up every tick by blocking it.
  shell::Dispatcher dispatcher{shell::DispatcherOptions{1}};
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  // Solely owned, so that a reset destroys the clock at that point; the poisoned-lock test needs
  // this.
  std::unique_ptr<LivePerformanceClockState> state = std::make_unique<LivePerformanceClockState>(
      LiveClockRuntime{dispatcher.runtime().get_executor(), events});

  // Hands out a weak pointer, so watching a task doesn't keep it alive and expired() tells that it
  // has ended. It takes the clock's lock, so don't call it while holding that.
  std::weak_ptr<LiveClockPulseTask> running_task() {
    auto fields = state->clock.lock();
    return (*fields)->pulse_task;
  }
  // The clock goes while its runtime still runs. After a test that has already reset it, the first
  // line does nothing.
  void TearDown() override {
    state.reset();
    dispatcher.shutdown();
  }
};

TEST(LiveClockPeriod, RatesOutsideOneTo120FailAndTheBoundsPass) {
  const std::string refused = "Live clock FPS must be finite and between 1 and 120";
  struct Row {
    double fps;
    std::optional<std::chrono::nanoseconds> period;  // none: refused
  };
  // The periods are rounded to the nearest nanosecond: 1e9 / 60 is 16,666,666.67 and goes up to
  // 16,666,667, while 1e9 / 120 is 8,333,333.33 and goes down. The upper bound has no tolerance,
  // as 120.000001 shows.
  const Row rows[] = {
      {0.5, std::nullopt},
      {121, std::nullopt},
      {120.000001, std::nullopt},
      {0, std::nullopt},
      {-60, std::nullopt},
      {std::nan(""), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {1, 1'000'000'000ns},
      {60, 16'666'667ns},
      {120, 8'333'333ns},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fps);
    auto period = live_clock_period(row.fps);
    if (row.period) {
      ASSERT_TRUE(period) << period.error();
      EXPECT_EQ(*period, *row.period);
    } else {
      ASSERT_FALSE(period);
      EXPECT_EQ(period.error(), refused);
    }
  }
}

TEST_F(LiveClockTest, AnInvalidRateLeavesTheClockAloneAndTheBoundsStart) {
  for (double fps : {0.5, 121.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    auto started = start_live_clock(*state, fps);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "Live clock FPS must be finite and between 1 and 120");
  }
  EXPECT_EQ((*state->clock.lock())->generation, 0u);

  auto at_one = start_live_clock(*state, 1);
  ASSERT_TRUE(at_one);
  EXPECT_EQ(*at_one, 1u);
  auto refused = update_live_clock(*state, 1, 121);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Live clock FPS must be finite and between 1 and 120");
  EXPECT_EQ((*state->clock.lock())->target_fps, 1.0);

  // Replaces the clock at 1 FPS, whose first pulse would be due after a whole second. The new one
  // is due after about 8.3 ms, so the first recorded pulse belongs to generation 2.
  auto at_max = start_live_clock(*state, 120);
  ASSERT_TRUE(at_max);
  EXPECT_EQ(*at_max, 2u);
  ASSERT_TRUE(events->wait_for(1));
  EXPECT_EQ(events->emits().front().payload, pulse(2, 1, 120));
}

TEST_F(LiveClockTest, GenerationsOfStartsAndWhatAnOldGenerationGets) {
  ASSERT_EQ(start_live_clock(*state, 30), 1u);
  auto first_task = running_task();
  EXPECT_TRUE(stop_live_clock_generation(*state, 1));
  EXPECT_FALSE(stop_live_clock_generation(*state, 1));  // already stopped
  // The rate is valid, so the result holds the value false; a refused rate would be an error
  // instead.
  EXPECT_EQ(update_live_clock(*state, 1, 60), false);
  // The stopped task ends.
  EXPECT_TRUE(eventually([&] { return first_task.expired(); }));

  ASSERT_EQ(start_live_clock(*state, 30), 2u);
  EXPECT_EQ(update_live_clock(*state, 1, 60), false);
  EXPECT_FALSE(stop_live_clock_generation(*state, 1));
  // A generation that hasn't been given out yet is turned away like an old one.
  EXPECT_EQ(update_live_clock(*state, 3, 60), false);
  {
    // Scoped, because the stop after this block locks the clock again.
    auto fields = state->clock.lock();
    EXPECT_TRUE((*fields)->running);
    EXPECT_EQ((*fields)->target_fps, 30.0);
  }
  // The unconditional stop keeps the generation: the next start answers a new one.
  stop_live_clock(*state);
  EXPECT_FALSE((*state->clock.lock())->running);
  EXPECT_EQ(update_live_clock(*state, 2, 60), false);
  EXPECT_EQ(start_live_clock(*state, 30), 3u);
}

TEST_F(LiveClockTest, GenerationAndTokenGoOnAtOneAfterTheLargestValue) {
  {
    auto fields = state->clock.lock();
    (*fields)->generation = std::numeric_limits<std::uint64_t>::max();
    (*fields)->pulse_token = std::numeric_limits<std::uint64_t>::max();
  }
  ASSERT_EQ(start_live_clock(*state, 120), 1u);
  // The token is also published in a cell that can be read without the lock. It too skips 0 after
  // the largest value.
  EXPECT_EQ(state->pulse_token_cell->load(), 1u);
  ASSERT_TRUE(events->wait_for(1));
  EXPECT_EQ(events->emits().front().payload, pulse(1, 1, 120));
}

TEST_F(LiveClockTest, AtOnePerSecondTheFirstPulseComesAfterASecond) {
  // Taken before the start, so the measured span can't come out shorter than the real wait. There
  // is no upper limit, as a busy machine may deliver late.
  const auto before = Clock::now();
  ASSERT_EQ(start_live_clock(*state, 1), 1u);
  ASSERT_TRUE(events->wait_for(1));
  const auto first = events->emits().front();
  EXPECT_GE(first.at - before, 1s);
  EXPECT_EQ(first.event, "quorvane:live-performance-clock-pulse");
  EXPECT_EQ(first.label, "main");
  // A literal, to fix the key order and the rate of 1 written without a decimal point.
  EXPECT_EQ(first.payload, R"({"generation":1,"sequence":1,"targetFps":1})");
}

TEST_F(LiveClockTest, TheSameRateKeepsTheSequenceAndANewRateRestartsIt) {
  ASSERT_EQ(start_live_clock(*state, 120), 1u);
  ASSERT_TRUE(events->wait_for(3));
  EXPECT_EQ(update_live_clock(*state, 1, 120), true);
  ASSERT_TRUE(events->wait_for(6));
  {
    const auto emits = events->emits();
    // The update came somewhere after the third pulse, yet the numbers run on from 1 without a gap
    // or a restart.
    for (std::size_t i = 0; i < emits.size(); ++i) {
      EXPECT_EQ(emits[i].payload, pulse(1, i + 1, 120)) << i;
    }
  }

  // The index from which pulses of the new rate can appear.
  const std::size_t before_retune = events->count();
  EXPECT_EQ(update_live_clock(*state, 1, 100), true);
  // The old task may finish the tick it was in; every later pulse is the new task's, from 1.
  ASSERT_TRUE(eventually([&] {
    const auto emits = events->emits();
    std::size_t retuned = 0;
    for (std::size_t i = before_retune; i < emits.size(); ++i) {
      retuned += emits[i].payload.find(R"("targetFps":100)") != std::string::npos;
    }
    return retuned >= 3;
  }));
  const auto emits = events->emits();
  std::size_t i = before_retune;
  // Steps over at most one leftover pulse. If before_retune is 6, emits[6] may still be number 7
  // at 120 FPS; then i becomes 7, and emits[7] has to be number 1 at 100 FPS or one of the
  // assertions fails. The wait above ensures that there are pulses at the new rate to reach.
  while (emits[i].payload != pulse(1, 1, 100)) {
    ASSERT_EQ(emits[i].payload, pulse(1, i + 1, 120)) << "more than one late pulse of the old task";
    ASSERT_LT(i, before_retune + 1);
    ++i;
  }
  // The sequence counts from 1 on its own, apart from the index into the whole list.
  for (std::uint64_t sequence = 1; i < emits.size(); ++i, ++sequence) {
    EXPECT_EQ(emits[i].payload, pulse(1, sequence, 100));
  }
}

TEST_F(LiveClockTest, AfterAStallOneLatePulseComesAndNoBurst) {
  constexpr auto period = 10ms;
  const auto before = Clock::now();
  ASSERT_EQ(start_live_clock(*state, 100), 1u);
  ASSERT_TRUE(events->wait_for(2));

  // The runtime's one thread is held for 30 periods: no tick can run meanwhile.
  std::mutex mutex;
  std::condition_variable cv;
  bool holding = false, released = false;
  // The handler keeps the thread even while cv.wait gives up the mutex, so no tick gets in. It
  // uses this test's locals by reference, so it must have returned before they go; the wait for
  // later pulses sees to that, as they need the same thread.
  asio::post(dispatcher.runtime(), [&] {
    std::unique_lock lock(mutex);
    holding = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  Clock::time_point stall_begin, stall_end;
  std::size_t before_stall = 0;
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return holding; });
    stall_begin = Clock::now();
    // Counted while the thread is held, so the number can't move, and emits[before_stall] will be
    // the first pulse after the stall.
    before_stall = events->count();
  }
  std::this_thread::sleep_for(30 * period);  // the stall itself
  {
    std::lock_guard lock(mutex);
    // Read before the release, so a pulse made after the stall can't carry an earlier time.
    stall_end = Clock::now();
    released = true;
    cv.notify_all();
  }
  // The late pulse and three regular ones, enough for a burst to show.
  ASSERT_TRUE(events->wait_for(before_stall + 4));
  const auto emits = events->emits();
  const auto last = emits.back().at;

  // Every pulse spends one point of the schedule at or before it; of the points inside the
  // stall only the first is spent (by the late pulse).
  const auto points_until_last = (last - before) / period;
  const auto points_in_stall = (stall_end - stall_begin) / period;
  ASSERT_GE(points_in_stall, 29);
  // Example: with the last pulse 400 ms after the start and a stall of 300 ms, 40 points less 30
  // plus 1 allows 11 pulses. Making up for each missed point would give about 40.
  EXPECT_LE(static_cast<long long>(emits.size()), points_until_last - points_in_stall + 1);
  // The sequence counts pulses and not points of the schedule, so the skipped points leave no gap
  // in it.
  for (std::size_t i = 0; i < emits.size(); ++i) {
    EXPECT_EQ(emits[i].payload, pulse(1, i + 1, 100));
  }
  // None came during the stall, and the late one came once it ended.
  EXPECT_EQ(emits[before_stall].at >= stall_end, true);
  for (std::size_t i = before_stall + 1; i < emits.size(); ++i) {
    EXPECT_GT(emits[i].at, emits[i - 1].at);
  }
}

TEST_F(LiveClockTest, AStretchOfFailedEmitsIsLoggedOnce) {
  auto messages = capture_logs();
  events->set_failing(true);
  ASSERT_EQ(start_live_clock(*state, 120), 1u);
  ASSERT_TRUE(events->wait_for(5));
  // The first failure has been dealt with by now, since the later emits follow it on the same
  // thread. Five failures have left one message.
  EXPECT_EQ(messages->count(logging::Level::debug, kLiveClockDeliveryUnavailableText), 1u);

  events->set_failing(false);
  // A delivered pulse has to end the first stretch. Without it the failures below would continue
  // that stretch and log nothing new.
  ASSERT_TRUE(eventually([&] { return events->emits().back().delivered; }));
  events->set_failing(true);
  // Counted after failing was set again, so the three further emits all fail.
  const std::size_t resumed = events->count();
  ASSERT_TRUE(events->wait_for(resumed + 3));
  EXPECT_EQ(messages->count(logging::Level::debug, kLiveClockDeliveryUnavailableText), 2u);

  // A failed pulse is not repeated: its sequence number is spent.
  const auto emits = events->emits();
  for (std::size_t i = 0; i < emits.size(); ++i) {
    EXPECT_EQ(emits[i].payload, pulse(1, i + 1, 120));
  }
  logging::install_pipeline(std::make_shared<logging::Pipeline>());
}

TEST_F(LiveClockTest, TheStartUpRegistersTheClockAndAPageLoadInMainStopsIt) {
  struct Row {
    std::string label;
    shell::PageLoadEvent event;
    bool stops;
  };
  // The stopping row has to be last: once the clock is stopped, the probe in the loop would answer
  // false for any row.
  const Row rows[] = {
      {"realtime-output", shell::PageLoadEvent::started, false},
      {"main", shell::PageLoadEvent::finished, false},
      {"main", shell::PageLoadEvent::started, true},
  };
  shell::StartupConfig config;
  std::vector<std::string> later;  // the rest of the Canvas Output's page-load handling
  config.page_load.realtime_output_page_load = [&](shell::App&, shell::Webview& w,
                                                   shell::PageLoadEvent) {
    later.push_back(w.label());
  };
  // This clock is separate from the fixture's `state` and shares just its runtime.
  const auto installed = install_live_performance_clock(config, state->runtime);
  shell::Builder builder;
  // The installation leaves a step in this slot that adds the clock to the builder, so it must run
  // before the application is built.
  config.states[kLivePerformanceClockStateSlot](builder);
  shell::App app(std::move(builder), shell::AppContext{});
  auto& clock = app.state<LivePerformanceClockState>();
  // The clock answered for the commands is the one the application manages.
  EXPECT_EQ(&clock, installed.get());
  const auto hook = shell::make_page_load_hook(config.page_load);

  ASSERT_EQ(start_live_clock(clock, 60), 1u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    shell::HeadlessHost::HeadlessWindow window(row.label);
    hook(app, window, row.event);
    // An update at the running rate serves as a probe: it answers whether generation 1 still runs
    // and changes nothing.
    EXPECT_EQ(update_live_clock(clock, 1, 60), !row.stops);
  }
  EXPECT_FALSE((*clock.clock.lock())->running);
  // The other page-load handler was called for all three rows, also for the one that stopped the
  // clock.
  EXPECT_EQ(later, (std::vector<std::string>{"realtime-output", "main", "main"}));

  // Without a registered clock the stop does nothing.
  shell::App bare(shell::Builder{}, shell::AppContext{});
  shell::HeadlessHost::HeadlessWindow main("main");
  stop_live_clock_on_page_load(bare, main, shell::PageLoadEvent::started);
}

TEST_F(LiveClockTest, APoisonedLockFailsTheCommandsAndTheDropStillStopsTheTask) {
  auto messages = capture_logs();
  ASSERT_EQ(start_live_clock(*state, 120), 1u);
  ASSERT_TRUE(events->wait_for(1));
  // Fetched before the lock is poisoned, since running_task() needs that lock.
  auto task = running_task();
  EXPECT_THROW(
      {
        auto fields = state->clock.lock();
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);

  struct Row {
    const char* name;
    std::function<void()> call;
  };
  // The rates are valid, so the calls get as far as the lock. At this level a poisoned lock is an
  // exception, whereas the commands turn it into an error text.
  const Row rows[] = {
      {"start", [&] { (void)start_live_clock(*state, 60); }},
      {"update", [&] { (void)update_live_clock(*state, 1, 60); }},
      {"stop generation", [&] { (void)stop_live_clock_generation(*state, 1); }},
      {"stop", [&] { stop_live_clock(*state); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    try {
      row.call();
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "LivePerformanceClockState poisoned");
    }
  }
  EXPECT_TRUE(state->clock.is_poisoned());
  // An invalid rate is refused before the lock.
  EXPECT_FALSE(start_live_clock(*state, 0.5));

  // Destroying the clock neither throws nor skips the stop when the lock is poisoned. The error is
  // logged during the destruction, so it can be counted at once, whereas the task ends on the
  // runtime's thread and is polled for.
  state.reset();
  EXPECT_EQ(messages->count(logging::Level::error, kLiveClockDropPoisonedText), 1u);
  EXPECT_TRUE(eventually([&] { return task.expired(); }));
  logging::install_pipeline(std::make_shared<logging::Pipeline>());
}

}  // namespace
}  // namespace quorvane::realtime_output
