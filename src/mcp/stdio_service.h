// The MCP run mode's service: newline-delimited JSON-RPC 2.0 on standard input and output,
// the handshake and protocol-version rules, and dispatch to McpBridgeHandler, all on one Asio
// io_context on the calling thread. Blocking reads of standard input and writes of the
// protocol stream run on two helper threads, since standard input may be a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace quorvane::mcp {

inline constexpr std::size_t kMcpLineLimit = 8'388'608;
inline constexpr std::string_view kMcpLineTooLong = "MCP message exceeds 8 MiB";

// Counts the bytes since the last line feed across reads; a read that takes the count past
// 8,388,608 fails as a whole with "MCP message exceeds 8 MiB".
class BoundedInput {
 public:
  explicit BoundedInput(int fd) : fd_(fd) {}
  // Bytes read (0 at end of input), or the error text of a failed read.
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size);

  // The counting step alone, over bytes already read.
  std::expected<void, std::string> count(std::string_view bytes);

 private:
  int fd_;
  std::uint64_t since_line_feed_ = 0;
};

// The five protocol versions, oldest first, and the version an initialize request is answered
// with.
inline constexpr std::string_view kKnownProtocolVersions[] = {
    "2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
std::string negotiate_protocol_version(const json::Value& requested);

struct ServerOptions {
  std::string version;  // the application's version, for serverInfo
};

// Serves MCP on the process's standard input and output until the input ends. At start the
// protocol stream takes a duplicate of fd 1 and fd 1 then points at standard error, so no
// stray print can reach the protocol. Fails with "Connection file path must be absolute", the
// HTTP client's text, or the text of a service that never got its first message.
std::expected<void, std::string> serve_mcp_stdio(const std::string& connection_file,
                                                 const ServerOptions& options);

}  // namespace quorvane::mcp
