#pragma once

// The Canvas Output commands registered on a dispatcher of their own over a fresh record, with
// a framework that records (or refuses) the events and a wall clock the test sets.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "realtime_output/output_commands.h"
#include "shell/dispatcher.h"

namespace quorvane::realtime_output::testing {

class RecordingFramework final : public shell::ShellFramework {
public:
  struct Event {
    std::string name, payload, label;
    bool operator==(const Event&) const = default;
  };
  void request_exit(std::int32_t) override {}
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload,
                                        std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (refused_label && *refused_label == label) return std::unexpected("no web view " + std::string(label));
    events_.push_back({std::string(event), std::string(payload), std::string(label)});
    return {};
  }
  bool has_webview(std::string_view) override { return true; }
  std::expected<void, std::string> reload_webview(std::string_view) override { return {}; }
  void spawn(std::function<void()> task) override { task(); }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<std::string> refused_label;

private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

struct CommandFixture {
  std::shared_ptr<RealtimeOutputState> state = std::make_shared<RealtimeOutputState>();
  std::shared_ptr<RecordingFramework> framework = std::make_shared<RecordingFramework>();
  std::shared_ptr<std::atomic<uint64_t>> now = std::make_shared<std::atomic<uint64_t>>(0);
  shell::Dispatcher dispatcher{shell::DispatcherOptions{.async_threads = 1}};

  CommandFixture() {
    register_canvas_output_commands(dispatcher, state, framework,
                                    [now = now] { return now->load(); });
  }

  // The answer of one call with JSON arguments (or a raw body) from `window`.
  shell::CommandResult call(std::string name, std::string args, std::string window) {
    return call_with(std::move(name), std::move(args), std::move(window));
  }
  shell::CommandResult call_with(std::string name, std::variant<std::string, shell::RawBody> body,
                                 std::string window) {
    std::optional<shell::CommandResult> answer;
    shell::Invoke invoke{std::move(name), std::move(window), std::move(body),
                         shell::Resolver([&answer](shell::CommandResult r) { answer = std::move(r); })};
    if (!dispatcher.dispatch_command(invoke) || !answer) return std::unexpected("no answer");
    return std::move(*answer);
  }
  // The JSON text of a successful answer, or "error: TEXT".
  std::string text(std::string name, std::string args, std::string window) {
    auto answer = call(std::move(name), std::move(args), std::move(window));
    return answer ? answer->json : "error: " + answer.error();
  }
};

// Leaves the record's main lock poisoned, as a holder that failed inside would.
inline void poison_main(RealtimeOutputState& state) {
  try {
    auto core = state.lock_main();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace quorvane::realtime_output::testing
