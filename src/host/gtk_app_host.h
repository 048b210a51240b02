#pragma once
// The editor's window host for the start-up: opens the configured windows (the main window
// when none is configured) in a GtkWindowHost, hands every command from their pages to the
// application's invoke handler, and runs the GTK main loop until the main window closes.
//
// With a command authority, framework commands ("plugin:...") are checked by it and answered
// by the host's own framework plugins (window commands on the GtkWindow, the opener); the
// rest go to the invoke handler. Window events (close requests, focus, size, destruction)
// and page loads go to the application's hooks, so a close request of the main window runs
// the exit handshake. `framework()` is what the exit handshake and the liveness watch use:
// exit requests come back to the run-event handler on the main loop and end it when nobody
// prevents them.

#include <memory>
#include <mutex>

#include "appconfig/authority.h"
#include "host/framework_plugins.h"
#include "host/gtk_window_host.h"
#include "host/page_assets.h"
#include "shell/app_exit.h"
#include "shell/framework.h"

namespace quorvane::host {

class GtkAppHost final : public shell::Host {
public:
  // `assets` and `authority` outlive the host; without an authority every framework command
  // goes to the invoke handler like any other name.
  explicit GtkAppHost(const PageAssets& assets,
                      const appconfig::CommandAuthority* authority = nullptr);
  ~GtkAppHost() override;

  std::expected<void, std::string> build(shell::App& app) override;
  int run(shell::App& app, const shell::RunEventHandler& handler) override;

  GtkWindowHost* windows() { return windows_.get(); }
  std::shared_ptr<shell::ShellFramework> framework() const { return framework_; }

  struct Shared;

private:
  const PageAssets& assets_;
  const appconfig::CommandAuthority* authority_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<GtkWindowHost> windows_;
  std::shared_ptr<shell::ShellFramework> framework_;
};

}  // namespace quorvane::host
