#pragma once
// One piece of window work handed to the user-interface thread and waited for until a
// deadline, through a one-shot channel of its own: the task holds the only sending end, so a
// task dropped unrun closes the channel. On every wake-up the channel is looked at before
// the clock, so a result already there wins over an expired deadline; a result that comes
// after the caller gave up is discarded.
//
// The clocks are injectable: the monotonic clock of the deadlines, the sleep of the polling
// loops and the system clock in milliseconds since the Unix epoch.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace quorvane::commands::automation_window {

using SteadyClock = std::chrono::steady_clock;

struct WindowClocks {
  std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
  std::function<void(SteadyClock::time_point)> sleep_until = [](SteadyClock::time_point t) {
    std::this_thread::sleep_until(t);
  };
  std::function<std::expected<std::uint64_t, std::string>()> unix_ms =
      []() -> std::expected<std::uint64_t, std::string> {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return std::unexpected(std::string("system time is before the Unix epoch"));
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  };
};

// Runs a closure on the user-interface thread; the error text when the loop refuses it.
using UiPost = std::function<std::expected<void, std::string>(std::function<void()>)>;

struct UiTaskTexts {
  std::string_view schedule_prefix;  // followed by the refusal's text
  std::string_view dropped;
  std::string_view timed_out;
};

// How long one wait on the channel lasts at most before the clock is read again (so that an
// injected clock that jumps is noticed).
inline constexpr std::chrono::milliseconds kUiWaitSlice{20};

template <class T>
std::expected<T, std::string> run_ui_task(const UiPost& post, const WindowClocks& clocks,
                                          SteadyClock::time_point deadline,
                                          std::function<std::expected<T, std::string>()> body,
                                          const UiTaskTexts& texts) {
  auto sender = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto receiver = sender->get_future();
  auto scheduled = post([sender, body = std::move(body)]() mutable {
    sender->set_value(body());
  });
  sender.reset();
  if (!scheduled) {
    return std::unexpected(std::string(texts.schedule_prefix) + scheduled.error());
  }
  for (;;) {
    if (receiver.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      try {
        return receiver.get();
      } catch (const std::future_error&) {
        return std::unexpected(std::string(texts.dropped));
      }
    }
    const auto now = clocks.now();
    if (now >= deadline) return std::unexpected(std::string(texts.timed_out));
    (void)receiver.wait_for(
        std::min<SteadyClock::duration>(deadline - now, kUiWaitSlice));
  }
}

}  // namespace quorvane::commands::automation_window
