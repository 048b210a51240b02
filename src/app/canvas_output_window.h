#pragma once
// The window "realtime-output" of whichever host shows the pages, as the Canvas Output's life
// cycle uses it.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "host/window_host.h"
#include "realtime_output/page_load.h"

namespace quorvane::app {

class HostCanvasOutputWindow final : public realtime_output::CanvasOutputWindowOps {
public:
  // `windows` answers the host, or null before it exists or after it has gone.
  explicit HostCanvasOutputWindow(std::function<host::WindowHost*()> windows)
      : windows_(std::move(windows)) {}

  bool exists() override;
  std::expected<std::string, std::string> page_url() override;
  std::expected<void, std::string> load_url(std::string_view url) override;
  // This host's web views hold no transport of their own, so the task runs on the caller's
  // thread once the window is known to be open.
  std::expected<void, std::string> with_webview(std::function<void()> task) override;

private:
  std::function<host::WindowHost*()> windows_;
};

}  // namespace quorvane::app
