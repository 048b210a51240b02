/*
 * Builds the start-up configuration from constants: one 1440 by 900 window labelled main, the
 * system web-view runtime and no update feed.
 */
#include "shell/app_context.h"

#include "platform/folders.h"

namespace quorvane::shell {

AppContext build_app_context() {
  AppContext ctx;
  ctx.identifier = std::string(platform::kAppIdentifier);
  ctx.product_name = "quorvane";
  ctx.version = "1.4.3";
  ctx.windows.push_back(WindowConfig{"main", "quorvane", "/", 1440, 900});
  ctx.webview_install_mode = WebviewInstallMode::system_runtime;
  return ctx;
}

}  // namespace quorvane::shell
