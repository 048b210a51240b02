// What the exit handshake and the liveness watch ask of the framework, for the loopback host:
// events go to the pages' event streams, exit requests to the owner of the process's loop.
#pragma once

#include <functional>

#include "host/test_host.h"
#include "shell/app_exit.h"

namespace quorvane::host {

class TestHostShellFramework final : public shell::ShellFramework {
public:
  // `host` outlives the framework's use; `on_exit_request` takes each exit request (on the
  // caller's thread) and hands it to the process's loop.
  TestHostShellFramework(TestHost& host, std::function<void(std::int32_t code)> on_exit_request);

  void request_exit(std::int32_t code) override;
  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                        std::string_view label) override;
  // A window with a session token of its own.
  bool has_webview(std::string_view label) override;
  // A browser page cannot be reloaded from the host: always an error.
  std::expected<void, std::string> reload_webview(std::string_view label) override;
  void spawn(std::function<void()> task) override;

private:
  TestHost& host_;
  std::function<void(std::int32_t)> on_exit_request_;
};

}  // namespace quorvane::host
