#include "app/canvas_output_activation_window.h"

namespace quorvane::app {

namespace {

constexpr std::string_view kNoHost = "no window host";

std::unexpected<std::string> no_host() { return std::unexpected(std::string(kNoHost)); }

}  // namespace

std::expected<void, std::string> HostCanvasOutputWindows::create(std::string_view page) {
  host::WindowHost* windows = windows_();
  if (windows == nullptr) return no_host();
  return windows->open_window(host::kCanvasOutputWindowLabel, "/" + std::string(page));
}

std::expected<void, std::string> HostCanvasOutputWindows::show() {
  host::WindowHost* windows = windows_();
  if (windows == nullptr) return no_host();
  return windows->show_window(host::kCanvasOutputWindowLabel);
}

std::expected<void, std::string> HostCanvasOutputWindows::focus() {
  host::WindowHost* windows = windows_();
  if (windows == nullptr) return no_host();
  return windows->focus_window(host::kCanvasOutputWindowLabel);
}

std::expected<void, std::string> HostCanvasOutputWindows::destroy() {
  host::WindowHost* windows = windows_();
  if (windows == nullptr) return no_host();
  return windows->destroy_window(host::kCanvasOutputWindowLabel);
}

std::expected<output_presenter::PresentSurface*, std::string> HostCanvasOutputWindows::surface() {
  host::WindowHost* windows = windows_();
  if (windows == nullptr) {
    return std::unexpected(std::string("Canvas Output does not expose a GTK window handle"));
  }
  return host::canvas_output_window_handle(*windows);
}

}  // namespace quorvane::app
