#pragma once
// The editor's window host for the start-up: opens the configured windows (the main window
// when none is configured) in a GtkWindowHost, hands every command from their pages to the
// application's invoke handler, and runs the GTK main loop until the main window closes.

#include <memory>

#include "host/gtk_window_host.h"
#include "host/page_assets.h"
#include "shell/framework.h"

namespace quorvane::host {

class GtkAppHost final : public shell::Host {
public:
  explicit GtkAppHost(const PageAssets& assets) : assets_(assets) {}

  std::expected<void, std::string> build(shell::App& app) override;
  int run(shell::App& app, const shell::RunEventHandler& handler) override;

  GtkWindowHost* windows() { return windows_.get(); }

private:
  const PageAssets& assets_;
  std::unique_ptr<GtkWindowHost> windows_;
};

}  // namespace quorvane::host
