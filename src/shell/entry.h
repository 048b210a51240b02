#pragma once
// The process entry: the first argument chooses the run mode. Exactly "--mcp" (byte for
// byte) selects the MCP server, which needs exactly "--mcp --connection <connection-file>";
// anything else (also "--MCP", "--mcp=x", or --mcp later on the line) starts the editor,
// whose start-up diverts a crash-report companion ("--crash-reporter-server NAME").

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::shell {

inline constexpr std::string_view kMcpPrefix = "quorvane MCP: ";
inline constexpr std::string_view kMcpUsage =
    "Usage: quorvane --mcp --connection <connection-file>";

struct RunModeHandlers {
  // Serves MCP on standard input and output with the connection file (passed on unchanged);
  // builds its own single-threaded runtime. The error text of a failure.
  std::function<std::expected<void, std::string>(const std::string& connection_file)> mcp;
  // Serves the crash-report companion on a connection; the exit code (reached from the
  // editor's start-up, not from here).
  std::function<int(const std::string& connection_name)> crash_companion;
  // Runs the editor; returns only in tests.
  std::function<int()> editor;
};

// `args` without the program path. The exit code: 0 after the MCP server ends well, 1 for a
// malformed MCP command line or an MCP failure (after "quorvane MCP: <text>" on standard
// error), the editor's result otherwise.
int main_entry(std::span<const std::string> args, const RunModeHandlers& handlers,
               const std::function<void(std::string_view)>& write_stderr = {});

}  // namespace quorvane::shell
