/*
 * Collects start-up parts in a Builder, moves them into an App and lets a host drive the hooks
 * from there. Each hook is optional, and its dispatch method does nothing, or gives no answer,
 * when it is unset. The step list is a log of calls, separate from the parts themselves.
 */
#include "shell/framework.h"

namespace quorvane::shell {

Builder::Builder() : states_(std::make_shared<state::StateRegistry>()) {}

// The step is logged before p is moved from, and also for a replacement: adding a, b, a leaves two
// plugins but three steps.
Builder& Builder::plugin(Plugin p) {
  steps_.push_back("plugin:" + p.name);
  for (Plugin& existing : plugins_) {
    if (existing.name == p.name) {
      existing = std::move(p);
      return *this;
    }
  }
  plugins_.push_back(std::move(p));
  return *this;
}

// As with the other hook setters, a second call replaces the hook yet logs a further step.
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  steps_.push_back("hook:window-event");
  return *this;
}
Builder& Builder::on_page_load(PageLoadHook hook) {
  page_load_ = std::move(hook);
  steps_.push_back("hook:page-load");
  return *this;
}
Builder& Builder::on_webview_decision(WebviewDecisionHook hook) {
  webview_decision_ = std::move(hook);
  steps_.push_back("hook:main-webview-decision");
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  steps_.push_back("hook:setup");
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  invoke_ = std::move(handler);
  steps_.push_back("hook:invoke-handler");
  return *this;
}

// The registry is held by shared pointer, so an App made from a copy of a builder shares its
// managed state with that builder.
App::App(Builder builder, AppContext context)
    : context_(std::move(context)),
      plugins_(std::move(builder.plugins_)),
      states_(std::move(builder.states_)),
      window_event_(std::move(builder.window_event_)),
      page_load_(std::move(builder.page_load_)),
      webview_decision_(std::move(builder.webview_decision_)),
      setup_(std::move(builder.setup_)),
      invoke_(std::move(builder.invoke_)),
      build_steps_(std::move(builder.steps_)) {}

const Plugin* App::find_plugin(std::string_view name) const {
  for (const Plugin& p : plugins_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::expected<void, std::string> App::run_setup() {
  if (setup_done_) return {};
  // Set before the hook runs, so a nested call from inside it returns at once. A failed setup is
  // not repeated either; later calls report success.
  setup_done_ = true;
  if (setup_) return setup_(*this);
  return {};
}

void App::dispatch_window_event(Window& window, const WindowEvent& event) {
  if (window_event_) window_event_(*this, window, event);
}

void App::dispatch_page_load(Webview& webview, PageLoadEvent event) {
  if (page_load_) page_load_(*this, webview, event);
}

std::optional<bool> App::dispatch_webview_decision(Webview& webview, std::uint8_t event_code) {
  if (!webview_decision_) return std::nullopt;
  return webview_decision_(*this, webview, event_code);
}

void App::dispatch_invoke(Invoke& invoke) {
  if (invoke_) invoke_(*this, invoke);
}

// Labels are cleared first, so building again does not double them, and filled before the setup
// hook runs.
std::expected<void, std::string> HeadlessHost::build(App& app) {
  window_labels.clear();
  for (const WindowConfig& w : app.context().windows) window_labels.push_back(w.label);
  return app.run_setup();
}

int HeadlessHost::run(App& app, const RunEventHandler& handler) {
  if (script) script(app);
  RunEvent ready{RunEventKind::ready, std::nullopt, {}};
  if (handler) handler(app, ready);
  // exit_code is read only now, so the script or the ready handler can still set it. prevent_exit
  // is empty in both events.
  RunEvent exit{RunEventKind::exit, exit_code, {}};
  if (handler) handler(app, exit);
  return exit_code;
}

}  // namespace quorvane::shell
