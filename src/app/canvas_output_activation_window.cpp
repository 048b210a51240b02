/*
 * Runs the Canvas Output window through the host that the supplier returns at that moment, and
 * keeps a fullscreen state for hosts that have none to ask. The window methods fetch the host anew
 * on each call, turn null into an error and otherwise return the host's own result.
 */
#include "app/canvas_output_activation_window.h"

#include <memory>
#include <mutex>
#include <optional>

namespace quorvane::app {

namespace {

constexpr std::string_view kNoHost = "no window host";

// The bare std::unexpected converts to std::expected of differing value types, so create and the
// page lookup below can share it.
std::unexpected<std::string> no_host() { return std::unexpected(std::string(kNoHost)); }

}  // namespace

// The page comes without a leading slash: "a.html" is opened as "/a.html".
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
  // A missing host gives a different text here than in the other methods.
  if (windows == nullptr) {
    return std::unexpected(std::string("Canvas Output does not expose a GTK window handle"));
  }
  return host::canvas_output_window_handle(*windows);
}

native_present::WindowFullscreenControl page_window_fullscreen(
    std::function<host::WindowHost*()> windows) {
  // Both callbacks hold this record through a shared_ptr, so it outlives the function and copies
  // of the control see one state.
  struct Record {
    std::mutex mutex;
    std::optional<std::string> page;  // the page shown full screen
  };
  auto record = std::make_shared<Record>();
  auto shown_page = [windows](std::string_view label) -> std::expected<std::string, std::string> {
    host::WindowHost* host = windows();
    if (host == nullptr) return no_host();
    return host->page_url(label);
  };
  return {
      .set = [record, shown_page](std::string_view label,
                                  bool fullscreen) -> std::expected<void, std::string> {
        // The host is asked before the lock is taken, so the mutex is not held during that call.
        // Leaving asks too: if the lookup fails, the record stays as it was.
        auto page = shown_page(label);
        if (!page) return std::unexpected(std::move(page.error()));
        std::lock_guard lock(record->mutex);
        record->page = fullscreen ? std::optional<std::string>(std::move(*page)) : std::nullopt;
        return {};
      },
      .read = [record, shown_page](std::string_view label) -> std::expected<bool, std::string> {
        auto page = shown_page(label);
        if (!page) return std::unexpected(std::move(page.error()));
        std::lock_guard lock(record->mutex);
        // An empty record equals no page, so the answer is false until a set. After entering on
        // "/a", a window showing "/b" reads false.
        return record->page == *page;
      },
  };
}

}  // namespace quorvane::app
