/*
 * Admits or refuses front-end calls before they reach the dispatcher. Posted invokes run on a pool
 * of one thread, so they pass one by one through the allow-list check, the dispatcher and the "not
 * found" answer. The bool handed back along the chain means "already dealt with"; false makes
 * invoke_handler answer the invoke itself.
 */
#include "shell/invoke_admission.h"

#include <array>
#include <cstring>
#include <utility>

#include <asio/post.hpp>

namespace quorvane::shell {
namespace {

// The twelve commands of the Canvas Output window, grouped by length.
constexpr std::array<std::string_view, 12> canvas_output_allowlist{
    "log_from_frontend",
    "get_output_diagnostics",
    "take_realtime_output_frame",
    "get_output_diagnostics_mode",
    "set_realtime_output_fullscreen",
    "acknowledge_realtime_output_readiness",
    "init_windows_realtime_output_transport",
    "get_realtime_output_readiness_generation",
    "get_realtime_output_presentation_session",
    "report_realtime_output_app_presentations",
    "disable_windows_realtime_output_transport",
    "acknowledge_realtime_output_presentation_flush",
};

// Compares allowed.size() bytes without looking at name.size(), so the caller must have matched
// the lengths first. The switch on name.size() does that.
bool equals(std::string_view name, std::string_view allowed) noexcept {
  return std::memcmp(name.data(), allowed.data(), allowed.size()) == 0;
}

}  // namespace

bool canvas_output_may_invoke(std::string_view name) noexcept {
  const auto& a = canvas_output_allowlist;
  // The length picks the candidates, so at most three comparisons run. A 40-byte name is tested
  // against entries 7, 8 and 9; a 39-byte name reaches default and is refused. A new command needs
  // both its array entry and the case for its exact length, and inserting one mid-array shifts the
  // indices used here.
  switch (name.size()) {
    case 17:
      return equals(name, a[0]);
    case 22:
      return equals(name, a[1]);
    case 26:
      return equals(name, a[2]);
    case 27:
      return equals(name, a[3]);
    case 30:
      return equals(name, a[4]);
    case 37:
      return equals(name, a[5]);
    case 38:
      return equals(name, a[6]);
    case 40:
      return equals(name, a[7]) || equals(name, a[8]) || equals(name, a[9]);
    case 41:
      return equals(name, a[10]);
    case 46:
      return equals(name, a[11]);
    default:
      return false;
  }
}

std::string canvas_output_refusal(std::string_view name) {
  std::string text = "canvas output window is not allowed to invoke ";
  text += name;
  return text;
}

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

bool enforce_canvas_output_allowlist(Invoke& invoke, Dispatcher& dispatcher) {
  if (invoke.window_label == canvas_output_window_label && !canvas_output_may_invoke(invoke.name)) {
    // A refusal counts as handled: returning true keeps invoke_handler from resolving the same
    // invoke a second time.
    invoke.resolver.resolve(std::unexpected(canvas_output_refusal(invoke.name)));
    return true;
  }
  return dispatcher.dispatch_command(invoke);
}

InvokeRouter::InvokeRouter(Dispatcher& dispatcher) : dispatcher_(dispatcher) {}

InvokeRouter::~InvokeRouter() {
  shutdown();
}

void InvokeRouter::shutdown() {
  // stop() abandons queued handlers that have not begun, and join() waits for the one running.
  // Posted handlers capture `this`, so the join must finish before the members go. Calling this
  // from the invoke thread would make it wait for itself.
  invoke_thread_.stop();
  invoke_thread_.join();
}

bool invoke_handler(Invoke& invoke, Dispatcher& dispatcher) {
  if (enforce_canvas_output_allowlist(invoke, dispatcher)) return true;
  // A name in no arm: the dispatcher left the invoke untouched; the framework answers.
  invoke.resolver.resolve(std::unexpected(command_not_found(invoke.name)));
  return false;
}

bool InvokeRouter::handle(Invoke invoke) {
  return invoke_handler(invoke, dispatcher_);
}

void InvokeRouter::submit(Invoke invoke) {
  asio::post(invoke_thread_,
             [this, invoke = std::move(invoke)]() mutable { handle(std::move(invoke)); });
}

}  // namespace quorvane::shell
