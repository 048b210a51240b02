// What the rest of the editor asks of whichever host shows the page: events to windows and
// opening a second window. Capabilities that this platform lacks are reported unavailable.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "output_presenter/present_surface.h"

namespace quorvane::host {

struct HostCapabilities {
  bool shared_buffers = false;    // WebView2 shared buffers
  bool native_presenter = false;  // native presentation surface
};

class WindowHost {
public:
  virtual ~WindowHost() = default;
  // Sends the event to the pages of the window `label`, or of every window when empty.
  // `payload_json` is the event's JSON payload text.
  virtual void emit(std::string_view event, std::string_view payload_json,
                    std::string_view label = {}) = 0;
  // Opens (or shows again) the window `label` on the page file `path`, which may carry a
  // query (the Canvas Output's activation).
  virtual std::expected<void, std::string> open_window(std::string_view label,
                                                       std::string_view path) = 0;
  virtual HostCapabilities capabilities() const { return {}; }
  // The native presentation surface of the window `window_label` (any thread): only the
  // product window's GTK host has them. The surface stays valid while the host lives.
  virtual std::expected<output_presenter::PresentSurface*, std::string> native_present_surface(
      std::string_view window_label) {
    (void)window_label;
    return std::unexpected(std::string("not a GTK host"));
  }
  // The address of the page that the window `label` shows (any thread).
  virtual std::expected<std::string, std::string> page_url(std::string_view label) = 0;
  // Navigates the window `label` to `url`, an address of the app's own origin (any thread).
  virtual std::expected<void, std::string> load_url(std::string_view label,
                                                    std::string_view url) = 0;
  // Destroys the window `label` at once (any thread): no close request is sent, only the
  // window's destroyed event. A window that is not open is an error.
  virtual std::expected<void, std::string> destroy_window(std::string_view label) = 0;
  // Shows the open window `label`, and brings it to the front with the input focus (any
  // thread). A host without real windows only checks that it is open.
  virtual std::expected<void, std::string> show_window(std::string_view label) {
    if (auto url = page_url(label); !url) return std::unexpected(std::move(url.error()));
    return {};
  }
  virtual std::expected<void, std::string> focus_window(std::string_view label) {
    return show_window(label);
  }
};

inline constexpr std::string_view kCanvasOutputWindowLabel = "realtime-output";

// The Canvas Output window's surface for its native presenter: "Canvas Output does not expose
// a GTK window handle" on a host without native presentation, or "Canvas Output window handle
// unavailable: " followed by the host's text.
std::expected<output_presenter::PresentSurface*, std::string> canvas_output_window_handle(
    WindowHost& host);

// The text of one event as the page bridge reads it: {"event":NAME,"payload":PAYLOAD}.
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace quorvane::host
