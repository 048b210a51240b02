/*
 * Checks how the command line chooses between the editor and the MCP server. enter() gives
 * main_entry two handlers that note which of them ran and a sink that gathers error text. The
 * tests then compare the mode, the exit code and the text.
 */
#include "shell/entry.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::shell {
namespace {

struct Outcome {
  std::string mode;  // "editor", "mcp:<connection>" or "" (neither ran)
  int code;
  std::string err;
};

// `mcp_result` is what the MCP handler returns, and its default means success. The lambdas write
// into the local `o` by reference, so they may only run while main_entry does.
Outcome enter(std::vector<std::string> args, std::expected<void, std::string> mcp_result = {}) {
  Outcome o;
  RunModeHandlers h;
  h.mcp = [&](const std::string& connection) {
    o.mode = "mcp:" + connection;
    return mcp_result;
  };
  h.editor = [&] {
    o.mode = "editor";
    return 0;
  };
  o.code = main_entry(args, h, [&](std::string_view t) { o.err += t; });
  return o;
}

TEST(ProcessEntry, OnlyAnExactFirstMcpArgumentSelectsTheMcpMode) {
  const std::string bad_path("\xff\xfe/not-unicode", 15);
  // The comparison is exact in case and length and looks at the first argument only, so `--mcp` in
  // third place still opens the editor. The last row shows that a path that is not valid UTF-8
  // reaches the handler unchanged.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "editor"},
      {{"--MCP"}, "editor"},
      {{"--MCP", "--connection", "c.json"}, "editor"},
      {{"--mcpx", "--connection", "c.json"}, "editor"},
      {{"--connection", "c.json", "--mcp"}, "editor"},
      {{"--crash-reporter-server", "temp-socket-1"}, "editor"},
      {{"document.qvane"}, "editor"},
      {{"--mcp", "--connection", "/tmp/c.json"}, "mcp:/tmp/c.json"},
      {{"--mcp", "--connection", bad_path}, "mcp:" + bad_path},
  };
  for (const auto& [args, mode] : cases) {
    Outcome o = enter(args);
    EXPECT_EQ(o.mode, mode) << (args.empty() ? "(none)" : args[0]);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.err, "");
  }
}

TEST(ProcessEntry, MalformedMcpCommandLineGivesTheUsageAndExitOne) {
  // Once `--mcp` comes first there is no falling back to the editor. Exactly two more arguments
  // must follow, the first being `--connection`; otherwise neither handler runs.
  const std::vector<std::vector<std::string>> cases = {
      {"--mcp"},
      {"--mcp", "--connection"},
      {"--mcp", "--connection", "a", "b"},
      {"--mcp", "--connect", "a"},
      {"--mcp", "-c", "a"},
      {"--mcp", "a", "--connection"},
  };
  for (const auto& args : cases) {
    Outcome o = enter(args);
    EXPECT_EQ(o.mode, "");
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "quorvane MCP: Usage: quorvane --mcp --connection <connection-file>\n");
  }
}

TEST(ProcessEntry, McpServerErrorIsPrefixedWithExitOne) {
  // The relative path gets as far as the handler, so main_entry does not judge it. The handler's
  // own error text receives the prefix, a newline and exit code 1.
  Outcome o = enter({"--mcp", "--connection", "relative.json"},
                    std::unexpected(std::string("connection path must be absolute")));
  EXPECT_EQ(o.mode, "mcp:relative.json");
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "quorvane MCP: connection path must be absolute\n");
}

}  // namespace
}  // namespace quorvane::shell
