// The framework's own commands ("plugin:<module>|<command>") as both hosts answer them.
//
// Every such call passes the command authority for the calling window before anything runs;
// a refusal is answered with the authority's text ("Command KEY not allowed by ACL"). An
// admitted call is answered here: the window commands by the host's `WindowControls`, the
// event bookkeeping, the app queries, and the opener's `open_url` / `open_path`, which open
// an address or a folder only inside the scopes that travel with the call (a path inside its
// scope that is not there is refused with "cannot open PATH: ERROR"). Framework commands
// that a grant admits but this build does not offer answer that they are not available.
//
// Product commands (names without the prefix) are not touched: `route_invokes` hands them on.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "appconfig/authority.h"
#include "host/file_dialogs.h"
#include "host/test_host.h"
#include "shell/dispatcher.h"

namespace quorvane::host {

inline constexpr std::string_view kFrameworkCommandPrefix = "plugin:";

// What the window queries answer about one window.
struct WindowFacts {
  bool maximized = false;
  bool fullscreen = false;
  bool minimized = false;
  bool focused = false;
  bool visible = true;
  bool resizable = true;
  bool decorated = true;
  bool always_on_top = false;
  std::string title;
  double scale_factor = 1.0;
  std::int32_t inner_width = 0, inner_height = 0;
  std::int32_t outer_width = 0, outer_height = 0;
  std::int32_t inner_x = 0, inner_y = 0;
  std::int32_t outer_x = 0, outer_y = 0;
};

enum class WindowAction : std::uint8_t {
  minimize,
  maximize,
  unmaximize,
  toggle_maximize,
  close,  // as the window manager's close button: a close request, which may be prevented
  start_dragging,
  center,
  set_fullscreen,
};

struct WindowRequest {
  WindowAction action = WindowAction::minimize;
  bool flag = false;  // set_fullscreen
};

// The windows of one host, as the window commands reach them; callable from any thread.
class WindowControls {
public:
  virtual ~WindowControls() = default;
  // The error text names the window when there is none with that label.
  virtual std::expected<WindowFacts, std::string> facts(std::string_view label) = 0;
  virtual std::expected<void, std::string> apply(std::string_view label,
                                                 const WindowRequest& request) = 0;
};

// "window not found: LABEL".
std::string window_not_found(std::string_view label);

// Opens an address or a folder with the desktop's handler; the error text on failure.
using Launcher = std::function<std::expected<void, std::string>(const std::string& target)>;

// Starts `xdg-open TARGET` from an argument vector (never a shell) and reaps it on a thread
// of its own; fails when the program cannot be started.
std::expected<void, std::string> launch_with_xdg_open(const std::string& target);

struct FrameworkPluginsOptions {
  const appconfig::CommandAuthority* authority = nullptr;  // required; outlives the plugins
  std::shared_ptr<WindowControls> windows;                 // null: every window is unknown
  Launcher launcher;                                       // empty: launch_with_xdg_open
  // What "$APPLOG" stands for; empty: appconfig::app_log_folder.
  std::function<std::expected<std::filesystem::path, std::string>()> log_folder;
  // Sends an event to the pages of `label` (every window when empty); for event|emit(_to).
  std::function<void(std::string_view event, std::string_view payload_json, std::string_view label)>
      emit;
  // The file dialogs of dialog|open and dialog|save; null: not available in this build.
  std::shared_ptr<FileDialogs> dialogs;
};

class FrameworkPlugins {
public:
  explicit FrameworkPlugins(FrameworkPluginsOptions options);

  // True when `name` is a framework command.
  static bool is_framework_command(std::string_view name);

  // Answers a framework command through its resolver and returns true; leaves any other
  // invoke untouched and returns false.
  bool handle(shell::Invoke& invoke);

  // One framework call on the calling thread: the authority, then the command.
  shell::CommandResult call(std::string_view key, std::string_view window_label,
                            std::string_view args_json);

private:
  shell::CommandResult run_window(std::string_view command, shell::CommandCall& call);
  shell::CommandResult run_opener(std::string_view command, shell::CommandCall& call,
                                  const appconfig::AdmittedCall& admitted);
  shell::CommandResult run_event(std::string_view command, shell::CommandCall& call);
  shell::CommandResult run_dialog(std::string_view command, shell::CommandCall& call);

  FrameworkPluginsOptions options_;
  std::atomic<std::uint64_t> next_listener_{1};
};

// The host's sink: framework commands are answered by `plugins` on the calling thread, every
// other call goes to `product`.
InvokeSink route_invokes(std::shared_ptr<FrameworkPlugins> plugins, InvokeSink product);

// A browser page's window, as the loopback host answers for it: visible, focused, never
// maximised, minimised or full screen; the window actions change nothing. Windows are
// known by the labels the host has sessions for.
class BrowserWindowControls final : public WindowControls {
public:
  explicit BrowserWindowControls(std::function<bool(std::string_view label)> window_exists);
  std::expected<WindowFacts, std::string> facts(std::string_view label) override;
  std::expected<void, std::string> apply(std::string_view label,
                                         const WindowRequest& request) override;

private:
  std::function<bool(std::string_view)> exists_;
};

}  // namespace quorvane::host
