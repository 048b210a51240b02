// The editor executable: the MCP server mode, or the editor (which also serves as the
// crash-report companion when started with --crash-reporter-server).
#include <cstdio>
#include <string>
#include <vector>

#include "shell/entry.h"
#include "shell/startup.h"

namespace {

// The window host and the services of areas not yet in this build; each answers that it is
// missing.
quorvane::shell::RunModeHandlers run_mode_handlers(const std::vector<std::string>& args) {
  quorvane::shell::RunModeHandlers h;
  h.mcp = [](const std::string&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("the MCP server is not available in this build"));
  };
  h.crash_companion = [](const std::string&) {
    std::fputs("quorvane: the crash-report companion is not available in this build\n", stderr);
    return 1;
  };
  h.editor = [&args, companion = h.crash_companion]() -> int {
    quorvane::shell::StartupConfig config = quorvane::shell::default_startup_config(args);
    config.crash_companion = companion;
    quorvane::shell::run(std::move(config));
  };
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return quorvane::shell::main_entry(args, run_mode_handlers(args));
}
