#include "host/gtk_app_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/dispatcher.h"

namespace quorvane::host {
namespace {

constexpr std::string_view kMainWindow = "main";

void quit_main_loop(GtkWidget*, gpointer) { gtk_main_quit(); }

}  // namespace

std::expected<void, std::string> GtkAppHost::build(shell::App& app) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open a display for the editor window"));
  }
  if (!app.has_invoke_handler()) {
    return std::unexpected(std::string("the application has no invoke handler"));
  }
  windows_ = std::make_unique<GtkWindowHost>(
      [&app](shell::Invoke invoke) { app.dispatch_invoke(invoke); }, assets_);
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
  shell::RunEvent ready{.kind = shell::RunEventKind::ready};
  if (handler) handler(app, ready);
  gtk_main();
  shell::RunEvent exit{.kind = shell::RunEventKind::exit};
  if (handler) handler(app, exit);
  windows_.reset();
  return 0;
}

}  // namespace quorvane::host
