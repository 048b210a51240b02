#pragma once
// The window "realtime-output" of whichever host shows the pages, as the Canvas Output's
// activations create, show, focus and destroy it and start its native presenter on it.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/canvas_output_window.h"
#include "host/window_host.h"
#include "native_present/diagnostics_commands.h"
#include "realtime_output/activation.h"

namespace quorvane::app {

class HostCanvasOutputWindows final : public realtime_output::CanvasOutputWindows {
public:
  // `windows` answers the host, or null before it exists or after it has gone.
  explicit HostCanvasOutputWindows(std::function<host::WindowHost*()> windows)
      : windows_(windows), page_(std::move(windows)) {}

  bool exists() override { return page_.exists(); }
  std::expected<std::string, std::string> page_url() override { return page_.page_url(); }
  std::expected<void, std::string> load_url(std::string_view url) override {
    return page_.load_url(url);
  }
  std::expected<void, std::string> with_webview(std::function<void()> task) override {
    return page_.with_webview(std::move(task));
  }
  std::expected<void, std::string> create(std::string_view page) override;
  std::expected<void, std::string> show() override;
  std::expected<void, std::string> focus() override;
  std::expected<void, std::string> destroy() override;
  std::expected<output_presenter::PresentSurface*, std::string> surface() override;

private:
  std::function<host::WindowHost*()> windows_;
  HostCanvasOutputWindow page_;
};

// The fullscreen of the Canvas Output window of a host whose windows are browser pages (no
// window system to ask): the host keeps the state itself. Entering records the page the
// window shows and leaving forgets it; the state read back is whether the window still shows
// that page, so a window opened for a new activation starts out of fullscreen. A window that
// is not open fails with the host's text.
native_present::WindowFullscreenControl page_window_fullscreen(
    std::function<host::WindowHost*()> windows);

}  // namespace quorvane::app
