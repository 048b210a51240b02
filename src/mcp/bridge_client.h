// The editor bridge client of the MCP run mode: every tool call and resource read becomes one
// JSON-RPC call to the running editor's loopback endpoint /rpc. The client finds the editor
// through the paired client's connection file and the discovery file the editor publishes,
// both read anew at every call, checks the endpoint address before the client's token is sent
// (and, once connected, that the listening socket belongs to the client's own user), and runs
// the HTTP exchanges through one libcurl multi handle driven by an Asio io_context, so several
// calls can be in flight on the one thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <asio/io_context.hpp>

#include "base/whatwg_url.h"
#include "json/value.h"

namespace quorvane::mcp {

inline constexpr std::size_t kBridgeFileLimit = 1'048'576;
inline constexpr std::size_t kBridgeReplyLimit = 16'777'216;
inline constexpr long kBridgeExchangeSeconds = 150;

inline constexpr std::string_view kConnectionUnavailable =
    "CONNECTION_UNAVAILABLE: Create or reconnect this client in quorvane Settings > Integrations.";
inline constexpr std::string_view kAppUnavailable =
    "APP_UNAVAILABLE: Open quorvane and enable AI control in Settings > Integrations.";
inline constexpr std::string_view kInvalidConnectionFile = "Invalid MCP connection file";
inline constexpr std::string_view kCannotReadConnectionFile = "Cannot read MCP connection file";
inline constexpr std::string_view kResponseTooLarge = "Response exceeds the MCP size limit";

// The client's connection file: all three members, each once, and nothing else.
struct Connection {
  std::string client_id;       // "clientId"
  std::string token;           // "token"
  std::string discovery_path;  // "discoveryPath"
};

// The editor's discovery file: both members, each once; other members are ignored.
struct Discovery {
  std::string url;          // "url"
  std::string instance_id;  // "instanceId"
};

// The file is opened without following a link at its last component and judged by what was
// opened: a regular file of at most 1,048,576 bytes, read from that same descriptor.
std::expected<Connection, std::string> read_connection_file(const std::filesystem::path& path);
std::expected<Discovery, std::string> read_discovery_file(const std::filesystem::path& path);

// http, host exactly 127.0.0.1 (any port), path exactly /rpc, no user info, query or fragment.
std::expected<base::Url, std::string> check_bridge_url(std::string_view url);

// The endpoint's reply body as the caller sees it: "error" before "result"; a reply that is
// no object, or has neither member, gives null.
std::expected<json::Value, std::string> decode_bridge_reply(std::string_view body);

// The JSON-RPC request body: {"id":1,"jsonrpc":"2.0","method":…,"params":…}.
std::string bridge_request_body(std::string_view method, const json::Value& params);

using BridgeResult = std::expected<json::Value, std::string>;

class BridgeClient {
 public:
  // Fails with the HTTP client's text when libcurl cannot be set up.
  static std::expected<std::unique_ptr<BridgeClient>, std::string> create(asio::io_context& io);
  ~BridgeClient();
  BridgeClient(const BridgeClient&) = delete;
  BridgeClient& operator=(const BridgeClient&) = delete;

  // One call: reads the connection file, then the discovery file it names, checks the address,
  // posts one request and decodes the reply. `done` runs on the io_context's thread, exactly
  // once (also when the client is destroyed with the call still in flight: then not at all).
  void forward_to_editor(const std::filesystem::path& connection_file, std::string_view method,
                         const json::Value& params, std::function<void(BridgeResult)> done);

  // Calls still waiting for their exchange.
  std::size_t in_flight() const;

  struct Impl;

 private:
  explicit BridgeClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvane::mcp
