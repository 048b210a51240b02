#pragma once
// The application object of our desktop web-view host layer.
//
// Start-up fills a `Builder` in a fixed order (plugins, managed state objects, event hooks,
// setup hook, invoke handler), then a `Host` (the GTK window host, the loopback test host or
// the headless host of tests) turns it into an `App`: `Host::build` creates the configured
// windows and runs the setup hook once, `Host::run` runs the event loop and hands run events
// to the run-event handler. The host calls `App::dispatch_*` for window, page-load and
// decision events so every host drives the same hooks.
//
// Managed state objects are reached by type from any thread (`App::state<T>()`); a type
// registered twice, or a missing type asked for with `state<T>()`, is a fatal error.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"
#include "shell/panic.h"
#include "state/registry.h"

namespace quorvane::shell {

class App;
struct Invoke;  // one front-end invocation; defined with the command channel

// A framework plugin: its name and the instance the host layer works with (may be null
// until the host provides one).
struct Plugin {
  std::string name;
  std::shared_ptr<void> instance;
};

enum class PageLoadEvent : std::uint8_t { started, finished };

enum class WindowEventKind : std::uint8_t {
  close_requested,
  destroyed,
  focus_gained,
  focus_lost,
  resized,
  moved,
  // The process that ran the window's page ended (crashed or was killed): the page and
  // whatever it declared are gone, and the window shows nothing until it loads again.
  content_process_ended,
  other,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::other;
  std::uint32_t width = 0;              // resized
  std::uint32_t height = 0;             // resized
  std::function<void()> prevent_close;  // close_requested: keeps the window open
};

// A window or web view as the hooks see it.
class Window {
public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
};
using Webview = Window;

enum class RunEventKind : std::uint8_t { ready, exit_requested, exit, other };

struct RunEvent {
  RunEventKind kind = RunEventKind::other;
  std::optional<std::int32_t> exit_code;  // exit_requested
  std::function<void()> prevent_exit;     // exit_requested
};

using WindowEventHook = std::function<void(App&, Window&, const WindowEvent&)>;
using PageLoadHook = std::function<void(App&, Webview&, PageLoadEvent)>;
// Answers true, false or nothing (the framework then applies its default).
using WebviewDecisionHook =
    std::function<std::optional<bool>(App&, Webview&, std::uint8_t event_code)>;
using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using InvokeHandler = std::function<void(App&, Invoke&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;

class Builder {
public:
  Builder();

  // Registers a plugin; a plugin of the same name replaces the earlier one in its place.
  Builder& plugin(Plugin p);

  // Takes the one instance of T; a second registration of T is a fatal error.
  template <typename T>
  Builder& manage(std::shared_ptr<T> value) {
    if (auto ok = states_->manage<T>(std::move(value)); !ok) panic(ok.error());
    steps_.push_back("state:" + state::type_display_name(typeid(T)));
    return *this;
  }

  Builder& on_window_event(WindowEventHook hook);
  Builder& on_page_load(PageLoadHook hook);
  Builder& on_webview_decision(WebviewDecisionHook hook);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);

  // What was given, in order: "plugin:<name>", "state:<type>", "hook:<name>".
  const std::vector<std::string>& steps() const { return steps_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }

private:
  friend class App;
  std::vector<Plugin> plugins_;
  std::shared_ptr<state::StateRegistry> states_;
  WindowEventHook window_event_;
  PageLoadHook page_load_;
  WebviewDecisionHook webview_decision_;
  SetupHook setup_;
  InvokeHandler invoke_;
  std::vector<std::string> steps_;
};

class App {
public:
  App(Builder builder, AppContext context);

  const AppContext& context() const { return context_; }
  const std::vector<Plugin>& plugins() const { return plugins_; }
  const Plugin* find_plugin(std::string_view name) const;
  state::StateRegistry& states() { return *states_; }
  // What the builder was given, in order (see Builder::steps).
  const std::vector<std::string>& build_steps() const { return build_steps_; }

  // The managed instance of T; a missing one is a fatal programming error.
  template <typename T>
  T& state() {
    std::shared_ptr<T> p = states_->try_get<T>();
    if (!p) panic("state for type " + state::type_display_name(typeid(T)) + " is not managed");
    return *p;
  }
  template <typename T>
  std::shared_ptr<T> try_state() {
    return states_->try_get<T>();
  }

  // Entry points for the host.
  std::expected<void, std::string> run_setup();  // once; the second call does nothing
  void dispatch_window_event(Window& window, const WindowEvent& event);
  void dispatch_page_load(Webview& webview, PageLoadEvent event);
  std::optional<bool> dispatch_webview_decision(Webview& webview, std::uint8_t event_code);
  bool has_invoke_handler() const { return static_cast<bool>(invoke_); }
  void dispatch_invoke(Invoke& invoke);

private:
  AppContext context_;
  std::vector<Plugin> plugins_;
  std::shared_ptr<state::StateRegistry> states_;
  WindowEventHook window_event_;
  PageLoadHook page_load_;
  WebviewDecisionHook webview_decision_;
  SetupHook setup_;
  InvokeHandler invoke_;
  std::vector<std::string> build_steps_;
  bool setup_done_ = false;
};

// The window and event-loop side of the framework.
class Host {
public:
  virtual ~Host() = default;
  // Creates the configured windows and runs the setup hook once; the error text on failure.
  virtual std::expected<void, std::string> build(App& app) = 0;
  // Runs the event loop; returns the process exit code when it ends.
  virtual int run(App& app, const RunEventHandler& handler) = 0;
};

// A host without windows for tests: `build` notes the configured window labels and runs the
// setup hook; `run` calls `script` (when given) and then sends `ready` and `exit` to the
// handler and returns `exit_code`.
class HeadlessHost final : public Host {
public:
  class HeadlessWindow final : public Window {
  public:
    explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }

  private:
    std::string label_;
  };

  std::expected<void, std::string> build(App& app) override;
  int run(App& app, const RunEventHandler& handler) override;

  std::function<void(App&)> script;
  int exit_code = 0;
  std::vector<std::string> window_labels;  // after build
};

}  // namespace quorvane::shell
