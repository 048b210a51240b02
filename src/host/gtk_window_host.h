// The product window: GTK 3 windows with a WebKitGTK web view each, showing the embedded page
// files from app://localhost/.
//
// Commands arrive as `POST app://localhost/invoke/NAME` through the custom scheme; the label
// of the calling window is the one this host gave the web view that sent the request, and a
// call is admitted only while that web view shows a page of the app's own origin. Answers
// (JSON, bytes or the error text) go back through the scheme; events reach the page by
// script evaluation. Navigation anywhere outside app://localhost/ is refused.
//
// Where the window's web process extension is installed, calls with JSON arguments also
// arrive as WebKit user messages "quorvane:invoke" from the extension in the page's own web
// process, admitted by the same rule (and only from the app origin's main frame, where the
// extension offers it); a byte answer goes back as a memory file that the web process reads
// into the page's buffer, which takes a 1080p frame a fraction of the scheme's time. No
// socket is opened for it. Without the extension the page calls through the scheme alone.
//
// Everything here runs on the GTK main thread, except `emit`, which may be called from any
// thread. Call `gtk_init` before creating the host.
//
// Each window's web view lies, with a transparent background, over a drawing area in a
// GtkOverlay: the window's native presentation surface (host/gtk_present_surface.h), which a
// native presenter paints where the page leaves itself transparent.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/page_assets.h"
#include "host/test_host.h"
#include "host/window_host.h"
#include "shell/framework.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkWidget GtkWidget;

namespace quorvane::host {

class GtkPresentSurface;

inline constexpr std::string_view app_origin = "app://localhost";

// In a development build, "1" in this variable lets WebKitWebDriver drive the main window:
// the WebKit context allows automation, the main window's web view is made for it, a
// session that asks for a browsing context is handed that view, and the session's close of it
// (as a WebDriver session ends) destroys the main window. Release builds ignore it.
inline constexpr const char* kWebDriverAutomationVariable = "QUORVANE_WEBDRIVER_AUTOMATION";
// Whether the switch above is on in this process (always false in a release build).
bool webdriver_automation_switched_on();

class GtkWindowHost final : public WindowHost {
public:
  GtkWindowHost(InvokeSink sink, const PageAssets& assets);
  // `web_extensions`: the folder holding the window's web process extension; an empty path,
  // or a folder without it, leaves the page the scheme alone.
  GtkWindowHost(InvokeSink sink, const PageAssets& assets,
                const std::filesystem::path& web_extensions);
  // The folder the build puts the web process extension in.
  static std::filesystem::path default_web_extensions();
  ~GtkWindowHost() override;
  GtkWindowHost(const GtkWindowHost&) = delete;
  GtkWindowHost& operator=(const GtkWindowHost&) = delete;

  // Opens the window `label` on `path` (for example "/index.html"), or loads `path` in it
  // when it is already open. The Canvas Output window ("realtime-output") opens as
  // "quorvane Canvas Output", 960 x 540 with a minimum of 320 x 180, centred on the screen,
  // with a transparent background on the window and its web view. From any thread: a call
  // from another thread is answered by the main loop.
  std::expected<void, std::string> open_window(std::string_view label,
                                               std::string_view path) override;
  void emit(std::string_view event, std::string_view payload_json,
            std::string_view label = {}) override;
  // Native presentation is offered in every window; the page learns it from the bridge.
  HostCapabilities capabilities() const override;
  // The drawing area under the web view of the open window `window_label` (any thread), or
  // "no window LABEL is open".
  std::expected<output_presenter::PresentSurface*, std::string> native_present_surface(
      std::string_view window_label) override;
  // The web view's address (webkit_web_view_get_uri), navigation within the app
  // (webkit_web_view_load_uri) and destruction without a close request; from any thread,
  // answered by the main loop. A window that is not open: "no window LABEL is open".
  std::expected<std::string, std::string> page_url(std::string_view label) override;
  std::expected<void, std::string> load_url(std::string_view label, std::string_view url) override;
  std::expected<void, std::string> destroy_window(std::string_view label) override;
  std::expected<void, std::string> show_window(std::string_view label) override;
  std::expected<void, std::string> focus_window(std::string_view label) override;
  // The same surface as the GTK host's own type, or nullptr.
  GtkPresentSurface* present_surface(std::string_view window_label);

  // The web view of the window `label`, or nullptr.
  WebKitWebView* web_view(std::string_view label) const;
  void close_window(std::string_view label);
  // The top-level window of `label`, or nullptr (main thread).
  GtkWindow* gtk_window(std::string_view label) const;
  // The label of every open window (main thread).
  std::vector<std::string> labels() const;

  // Window events of every window, on the main thread: a close request (the window stays
  // open when the sink calls `prevent_close`), focus gained and lost, a size change, and the
  // window's destruction.
  using WindowEventSink =
      std::function<void(const std::string& label, const shell::WindowEvent& event)>;
  void set_window_event_sink(WindowEventSink sink);
  // Page loads of every web view (started and finished), on the main thread.
  using PageLoadSink = std::function<void(const std::string& label, shell::PageLoadEvent event)>;
  void set_page_load_sink(PageLoadSink sink);

  struct Impl;

private:
  // Runs `act` on the GTK window `label` on the main thread, or answers that it is not open.
  std::expected<void, std::string> on_window(std::string_view label,
                                             std::function<void(GtkWidget* window)> act);

  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvane::host
