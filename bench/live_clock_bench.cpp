// deps: qv_realtime_output
// The live performance clock's pulse lateness at 120 fps over 10 s: how long after its
// deadline (start + k periods) each pulse is emitted, against a plain loop of
// clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME) on the same deadlines, one after the other
// in one run. The clock runs on a dispatcher's async runtime, as in the editor, and its
// pulses go to an event channel that only notes the time. Goal: p99 lateness within 2x of
// the loop's. Counters in microseconds: p50, p99, max; and the number of pulses.
// QV_BENCH_SMOKE=1 measures for one second instead of ten.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "realtime_output/clock.h"
#include "shell/dispatcher.h"

namespace {

namespace ro = quorvane::realtime_output;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC on Linux
using namespace std::chrono_literals;

constexpr double kFps = 120;

std::chrono::nanoseconds measured_span() {
  return quorvane::bench::smoke() ? 1s : 10s;
}

// Lateness of each arrival against the schedule point at or before it.
std::vector<double> lateness_us(Clock::time_point start, std::chrono::nanoseconds period,
                                const std::vector<Clock::time_point>& arrivals) {
  std::vector<double> late;
  late.reserve(arrivals.size());
  for (const auto at : arrivals) {
    const auto since = at - start;
    const auto deadline = start + (since / period) * period;
    late.push_back(std::chrono::duration<double, std::micro>(at - deadline).count());
  }
  return late;
}

void report(benchmark::State& state, std::vector<double> late) {
  std::sort(late.begin(), late.end());
  auto rank = [&](double p) {
    if (late.empty()) return 0.0;
    const auto n = static_cast<std::size_t>(p * static_cast<double>(late.size()) + 0.999999);
    return late[std::clamp<std::size_t>(n, 1, late.size()) - 1];
  };
  state.counters["p50_us"] = rank(0.50);
  state.counters["p99_us"] = rank(0.99);
  state.counters["max_us"] = late.empty() ? 0.0 : late.back();
  state.counters["pulses"] = static_cast<double>(late.size());
}

// Notes when each pulse was emitted.
class ArrivalTimes final : public quorvane::shell::ShellFramework {
public:
  explicit ArrivalTimes(std::size_t expected) { arrivals_.reserve(expected + 16); }
  void request_exit(std::int32_t) override {}
  std::expected<void, std::string> emit(std::string_view, std::string_view,
                                        std::string_view) override {
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    arrivals_.push_back(now);
    changed_.notify_all();
    return {};
  }
  bool has_webview(std::string_view) override { return true; }
  std::expected<void, std::string> reload_webview(std::string_view) override { return {}; }
  void spawn(std::function<void()>) override {}

  // Waits until the pulses reach `until`; the arrivals so far.
  std::vector<Clock::time_point> wait_past(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !arrivals_.empty() && arrivals_.back() >= until; });
    return arrivals_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> arrivals_;
};

void BM_LiveClockPulseLateness(benchmark::State& state) {
  const auto period = *ro::live_clock_period(kFps);
  const auto span = measured_span();
  for (auto _ : state) {
    quorvane::shell::Dispatcher dispatcher;
    auto events = std::make_shared<ArrivalTimes>(static_cast<std::size_t>(span / period));
    auto clock = std::make_unique<ro::LivePerformanceClockState>(
        ro::LiveClockRuntime{dispatcher.runtime().get_executor(), events});
    // The task takes its start inside the call: taking it before can only overstate lateness.
    const auto start = Clock::now();
    (void)ro::start_live_clock(*clock, kFps);
    auto arrivals = events->wait_past(start + span);
    ro::stop_live_clock(*clock);
    clock.reset();
    dispatcher.shutdown();
    arrivals.erase(std::remove_if(arrivals.begin(), arrivals.end(),
                                  [&](Clock::time_point at) { return at >= start + span; }),
                   arrivals.end());
    state.SetIterationTime(std::chrono::duration<double>(span).count());
    report(state, lateness_us(start, period, arrivals));
  }
}

void BM_ClockNanosleepLoopLateness(benchmark::State& state) {
  const auto period = *ro::live_clock_period(kFps);
  const auto span = measured_span();
  for (auto _ : state) {
    std::vector<Clock::time_point> arrivals;
    arrivals.reserve(static_cast<std::size_t>(span / period) + 16);
    const auto start = Clock::now();
    for (auto deadline = start + period; deadline < start + span; deadline += period) {
      const auto ns = deadline.time_since_epoch() / 1ns;
      const timespec at{static_cast<time_t>(ns / 1'000'000'000),
                        static_cast<long>(ns % 1'000'000'000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
      }
      arrivals.push_back(Clock::now());
    }
    state.SetIterationTime(std::chrono::duration<double>(span).count());
    report(state, lateness_us(start, period, arrivals));
  }
}

}  // namespace

BENCHMARK(BM_LiveClockPulseLateness)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ClockNanosleepLoopLateness)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
