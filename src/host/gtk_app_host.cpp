#include "host/gtk_app_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <clocale>
#include <mutex>
#include <string_view>
#include <thread>

#include "host/gtk_file_dialogs.h"
#include "host/gtk_main_call.h"
#include "host/gtk_window_channel.h"
#include "host/gtk_window_controls.h"
#include "logging/log.h"
#include "shell/dispatcher.h"

namespace quorvane::host {
namespace {

constexpr std::string_view kMainWindow = "main";

// The toolkit's and the web view's own messages (GLib logging) go into the editor's log, under
// their log domain as target ("Gtk", "GLib-GObject", ...); before the log exists they keep
// GLib's own output on standard error.
GLogWriterOutput write_glib_log_record(GLogLevelFlags level, const GLogField* fields, gsize count,
                                       gpointer user_data) {
  if (!logging::installed_pipeline()) return g_log_writer_default(level, fields, count, user_data);
  std::string_view domain = "glib";
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const GLogField& f = fields[i];
    if (f.value == nullptr) continue;
    const auto* text = static_cast<const char*>(f.value);
    const std::string_view value = f.length < 0
                                       ? std::string_view(text)
                                       : std::string_view(text, static_cast<std::size_t>(f.length));
    const std::string_view key = f.key != nullptr ? std::string_view(f.key) : std::string_view();
    if (key == "GLIB_DOMAIN" && !value.empty()) domain = value;
    if (key == "MESSAGE") message = value;
  }
  logging::Level severity = logging::Level::debug;
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    severity = logging::Level::error;
  } else if ((level & G_LOG_LEVEL_WARNING) != 0) {
    severity = logging::Level::warn;
  } else if ((level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
    severity = logging::Level::info;
  }
  if (logging::log_enabled(severity, domain)) logging::log_event(severity, domain, message);
  return G_LOG_WRITER_HANDLED;
}

// GLib takes one writer per process; setting a second one aborts.
void route_glib_log_records() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(write_glib_log_record, nullptr, nullptr); });
}

// The main window's destruction ends the loop when it runs (not when the host is torn down).
void quit_main_loop(GtkWidget*, gpointer) {
  if (gtk_main_level() > 0) gtk_main_quit();
}

class LabelledWindow final : public shell::Window {
public:
  explicit LabelledWindow(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }

private:
  std::string label_;
};

}  // namespace

// What the host shares with its ShellFramework, which may outlive the event loop.
struct GtkAppHost::Shared {
  std::mutex mutex;  // windows, app, handler
  GtkWindowHost* windows = nullptr;
  shell::App* app = nullptr;
  shell::RunEventHandler handler;
};

namespace {

// The window host, read on the main thread (the only one that clears it). The lock is not
// held while WebKit runs: a reload starts a page load whose hooks may emit events.
GtkWindowHost* windows_on_main(GtkAppHost::Shared& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.windows;
}

class GtkShellFramework final : public shell::ShellFramework {
public:
  explicit GtkShellFramework(std::shared_ptr<GtkAppHost::Shared> shared)
      : shared_(std::move(shared)) {}

  // The request reaches the run-event handler on the main loop; the loop ends when it is
  // not prevented.
  void request_exit(std::int32_t code) override {
    auto* job = new Job{shared_, code};
    invoke_on_main(
        g_main_context_default(),
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          shell::App* app = nullptr;
          shell::RunEventHandler handler;
          {
            std::lock_guard lock(j->shared->mutex);
            app = j->shared->app;
            handler = j->shared->handler;
          }
          if (app == nullptr) return G_SOURCE_REMOVE;  // the loop is not running
          bool prevented = false;
          shell::RunEvent event{.kind = shell::RunEventKind::exit_requested,
                                .exit_code = j->code,
                                .prevent_exit = [&prevented] { prevented = true; }};
          if (handler) handler(*app, event);
          if (!prevented) gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
  }

  std::expected<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                        std::string_view label) override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->windows == nullptr) {
      return std::unexpected(std::string("the editor window is not open"));
    }
    shared_->windows->emit(event, payload_json, label);
    return {};
  }

  bool has_webview(std::string_view label) override {
    auto shared = shared_;
    const std::string name(label);
    auto found = call_on_main<bool>(
        [shared, name]() -> std::expected<bool, std::string> {
          GtkWindowHost* windows = windows_on_main(*shared);
          return windows != nullptr && windows->web_view(name) != nullptr;
        },
        kMainThreadCallBound);
    return found && *found;
  }

  std::expected<void, std::string> reload_webview(std::string_view label) override {
    auto shared = shared_;
    const std::string name(label);
    auto done = call_on_main<bool>(
        [shared, name]() -> std::expected<bool, std::string> {
          GtkWindowHost* windows = windows_on_main(*shared);
          WebKitWebView* view = windows != nullptr ? windows->web_view(name) : nullptr;
          if (view == nullptr) return std::unexpected("no web view " + name);
          // A reload is asked for when the page stopped answering. A web process that hangs
          // would never act on the reload, so it is ended first and the reload starts the
          // page in a new one (a process that already died is not there to end).
          webkit_web_view_terminate_web_process(view);
          webkit_web_view_reload(view);
          return true;
        },
        kMainThreadCallBound);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  }

  void spawn(std::function<void()> task) override { std::thread(std::move(task)).detach(); }

private:
  struct Job {
    std::shared_ptr<GtkAppHost::Shared> shared;
    std::int32_t code;
  };
  std::shared_ptr<GtkAppHost::Shared> shared_;
};

}  // namespace

GtkAppHost::GtkAppHost(const PageAssets& assets, const appconfig::CommandAuthority* authority)
    : assets_(assets),
      authority_(authority),
      shared_(std::make_shared<Shared>()),
      framework_(std::make_shared<GtkShellFramework>(shared_)) {}

GtkAppHost::~GtkAppHost() {
  std::lock_guard lock(shared_->mutex);
  shared_->windows = nullptr;
  shared_->app = nullptr;
}

std::expected<void, std::string> GtkAppHost::build(shell::App& app) {
  route_glib_log_records();
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open a display for the editor window"));
  }
  // The desktop's locale for everything: the toolkit takes it only at its first start in the
  // process, so a host built after that (or after the locale was set back) takes it here.
  // Numbers stay in the C form, or a session whose locale writes a decimal comma would read
  // "0.5" in expressions, files and command lines as 0 and write times like "1,500000".
  std::setlocale(LC_ALL, "");
  std::setlocale(LC_NUMERIC, "C");
  if (!app.has_invoke_handler()) {
    return std::unexpected(std::string("the application has no invoke handler"));
  }
  InvokeSink product = [&app](shell::Invoke invoke) { app.dispatch_invoke(invoke); };
  // The framework plugins reach the windows once they exist; no page calls before that.
  struct Deferred final : WindowControls {
    std::unique_ptr<GtkWindowControls> controls;
    std::expected<WindowFacts, std::string> facts(std::string_view label) override {
      if (!controls) return std::unexpected(window_not_found(label));
      return controls->facts(label);
    }
    std::expected<void, std::string> apply(std::string_view label,
                                           const WindowRequest& request) override {
      if (!controls) return std::unexpected(window_not_found(label));
      return controls->apply(label, request);
    }
  };
  auto deferred = std::make_shared<Deferred>();
  InvokeSink sink = product;
  if (authority_ != nullptr) {
    FrameworkPluginsOptions options;
    options.authority = authority_;
    options.windows = deferred;
    options.emit = [fw = framework_](std::string_view event, std::string_view payload,
                                     std::string_view label) {
      (void)fw->emit(event, payload, label);
    };
    options.dialogs = product_file_dialogs([this](std::string_view label) -> GtkWindow* {
      return windows_ ? windows_->gtk_window(label) : nullptr;
    });
    sink = route_invokes(std::make_shared<FrameworkPlugins>(std::move(options)), product);
  }
  windows_ = std::make_unique<GtkWindowHost>(std::move(sink), assets_);
  deferred->controls = std::make_unique<GtkWindowControls>(*windows_);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->windows = windows_.get();
  }
  // Channel messages of the commands go to the windows' pages by script evaluation.
  shell::install_channel_sender([shared = shared_](const shell::ChannelAddress& to,
                                                   std::string_view message) {
    return send_window_channel_message(
        [shared](std::string_view label) -> WebKitWebView* {
          GtkWindowHost* windows = windows_on_main(*shared);
          return windows != nullptr ? windows->web_view(label) : nullptr;
        },
        to, message);
  });
  windows_->set_window_event_sink([&app](const std::string& label, const shell::WindowEvent& e) {
    LabelledWindow window(label);
    app.dispatch_window_event(window, e);
  });
  windows_->set_page_load_sink([&app](const std::string& label, shell::PageLoadEvent e) {
    LabelledWindow view(label);
    app.dispatch_page_load(view, e);
  });

  std::vector<shell::WindowConfig> configured = app.context().windows;
  if (configured.empty()) configured.push_back({.label = "main", .url = "/index.html"});
  for (const auto& w : configured) {
    std::string path = w.url.empty() ? "/index.html" : w.url;
    if (path.front() != '/') path.insert(path.begin(), '/');
    if (auto opened = windows_->open_window(w.label, path); !opened) return opened;
  }
  WebKitWebView* main_view = windows_->web_view(kMainWindow);
  if (main_view == nullptr) return std::unexpected(std::string("the main window did not open"));
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(main_view));
  g_signal_connect(top, "destroy", G_CALLBACK(quit_main_loop), nullptr);
  return app.run_setup();
}

int GtkAppHost::run(shell::App& app, const shell::RunEventHandler& handler) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->app = &app;
    shared_->handler = handler;
  }
  shell::RunEvent ready{.kind = shell::RunEventKind::ready};
  if (handler) handler(app, ready);
  gtk_main();
  shell::RunEvent exit{.kind = shell::RunEventKind::exit};
  if (handler) handler(app, exit);
  {
    std::lock_guard lock(shared_->mutex);
    shared_->windows = nullptr;
    shared_->app = nullptr;
    shared_->handler = nullptr;
  }
  shell::install_channel_sender(nullptr);
  windows_.reset();
  return 0;
}

}  // namespace quorvane::host
