/*
 * Passes page calls for the Canvas Output window to the current host, fetched anew on each call. A
 * successful page_url is what exists and with_webview take as proof that the window is open.
 */
#include "app/canvas_output_window.h"

#include <utility>

namespace quorvane::app {

namespace {

constexpr std::string_view kNoHost = "no window host";

}  // namespace

bool HostCanvasOutputWindow::exists() {
  return page_url().has_value();
}

std::expected<std::string, std::string> HostCanvasOutputWindow::page_url() {
  host::WindowHost* windows = windows_();
  if (windows == nullptr) return std::unexpected(std::string(kNoHost));
  return windows->page_url(host::kCanvasOutputWindowLabel);
}

std::expected<void, std::string> HostCanvasOutputWindow::load_url(std::string_view url) {
  host::WindowHost* windows = windows_();
  if (windows == nullptr) return std::unexpected(std::string(kNoHost));
  return windows->load_url(host::kCanvasOutputWindowLabel, url);
}

// The task has finished when this returns success, and is not run when page_url fails.
std::expected<void, std::string> HostCanvasOutputWindow::with_webview(std::function<void()> task) {
  if (auto url = page_url(); !url) return std::unexpected(std::move(url.error()));
  task();
  return {};
}

}  // namespace quorvane::app
