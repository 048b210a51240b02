/*
 * Adapts the loopback host to the shell's framework interface, passing events to the host and exit
 * requests to a callback.
 */
#include "host/shell_framework_test_host.h"

#include <thread>
#include <utility>

namespace quorvane::host {

TestHostShellFramework::TestHostShellFramework(TestHost& host,
                                               std::function<void(std::int32_t)> on_exit_request)
    : host_(host), on_exit_request_(std::move(on_exit_request)) {}

void TestHostShellFramework::request_exit(std::int32_t code) {
  if (on_exit_request_) on_exit_request_(code);
}

std::expected<void, std::string> TestHostShellFramework::emit(std::string_view event,
                                                              std::string_view payload_json,
                                                              std::string_view label) {
  // Success means only that the event was handed over: with no matching stream open it is dropped.
  host_.emit(event, payload_json, label);
  return {};
}

bool TestHostShellFramework::has_webview(std::string_view label) {
  // The token exists from the window's opening to its destruction, so this holds even while no
  // browser shows the page.
  return !host_.token_for(label).empty();
}

std::expected<void, std::string> TestHostShellFramework::reload_webview(std::string_view label) {
  return std::unexpected("the browser page of window " + std::string(label) +
                         " cannot be reloaded from the host");
}

void TestHostShellFramework::spawn(std::function<void()> task) {
  // Nothing joins the thread, so the task must own or outlive what it uses.
  std::thread(std::move(task)).detach();
}

}  // namespace quorvane::host
