/*
 * Chooses between editor and MCP server and turns the outcome into an exit code, with every MCP
 * failure reported through one helper.
 */
#include "shell/entry.h"

#include <unistd.h>

namespace quorvane::shell {
namespace {

// write may take only part of the text, so the remainder is offered again; an error or a zero
// result ends the output silently.
void default_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main_entry(std::span<const std::string> args, const RunModeHandlers& handlers,
               const std::function<void(std::string_view)>& write_stderr) {
  if (args.empty() || args[0] != "--mcp") return handlers.editor ? handlers.editor() : 0;

  auto err = write_stderr ? write_stderr : std::function<void(std::string_view)>(default_stderr);
  auto fail = [&](std::string_view message) {
    std::string line(kMcpPrefix);
    line += message;
    line += '\n';
    err(line);
    return 1;
  };
  // The size is tested first, so args[1] and args[2] exist when read.
  if (args.size() != 3 || args[1] != "--connection") return fail(kMcpUsage);
  if (!handlers.mcp) return fail("the MCP server is not available in this build");
  if (auto served = handlers.mcp(args[2]); !served) return fail(served.error());
  return 0;
}

}  // namespace quorvane::shell
