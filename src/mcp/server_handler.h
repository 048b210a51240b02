// McpBridgeHandler: the one handler object of the MCP run mode. It answers the tool, prompt
// and resource requests and describes the server; every tool call and every resource read
// becomes one call to the running editor through the bridge client. It holds the
// connection-file path and the bridge client and nothing else, and no request changes it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "mcp/bridge_client.h"

namespace quorvane::mcp {

inline constexpr std::string_view kServerProtocolVersion = "2026-07-28";
inline constexpr std::string_view kServerInstructions =
    "Control the connected quorvane editor. Read the project and effect details before editing. "
    "Use expectedRevision to avoid stale edits, operationId for safe retries, and "
    "capture_preview_image to inspect results.";

// A JSON-RPC error of a request: code and message, never data.
struct RpcError {
  int code = 0;
  std::string message;
};

using HandlerResult = std::expected<json::Value, RpcError>;
using HandlerDone = std::function<void(HandlerResult)>;

class McpBridgeHandler {
 public:
  McpBridgeHandler(std::filesystem::path connection_file, BridgeClient& bridge,
                   std::string version);

  // protocolVersion, the three empty capabilities, serverInfo and the instructions.
  json::Value server_info() const;

  // True when this handler serves the method (tools, prompts and resources); `done` runs on
  // the io_context's thread, at once for the answers that need no editor.
  static bool serves(std::string_view method);
  void handle(std::string_view method, const json::Value& params, HandlerDone done);

  // The tool result of an editor answer, and of a failed forward.
  static HandlerResult tool_result(json::Value value);
  static json::Value failed_tool_result(const std::string& text);

 private:
  void call_tool(const json::Value& params, HandlerDone done);
  void read_resource(const json::Value& params, HandlerDone done);

  std::filesystem::path connection_file_;
  BridgeClient& bridge_;
  std::string version_;
};

// The prompt listing and one prompt's answer.
json::Value list_prompts();
HandlerResult get_prompt(const json::Value& params);
// The resource listing.
json::Value list_resources();

}  // namespace quorvane::mcp
