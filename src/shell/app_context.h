#pragma once
// The compiled-in application configuration that the start-up builds on its own thread:
// identifier, product name and version, the windows to create, the updater's feed and the
// web-view runtime install mode. This is what the start-up itself reads; `full` carries the
// complete configuration (windows, policies, assets) that the window host needs, as built by
// the configuration area.

#include <any>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;  // path under the embedded front end
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class WebviewInstallMode : std::uint8_t { system_runtime, fixed_runtime };

struct AppContext {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::vector<WindowConfig> windows;
  std::string update_feed;  // empty: no feed configured
  WebviewInstallMode webview_install_mode = WebviewInstallMode::system_runtime;
  std::string
      webview_fixed_runtime_path;  // with fixed_runtime: relative to the executable's folder
};

// The editor's compiled-in configuration.
AppContext build_app_context();

}  // namespace quorvane::shell
