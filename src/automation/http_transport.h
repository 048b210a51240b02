// The loopback /rpc endpoint's transport: a listener thread that accepts connections until it
// is told to stop, and for each connection a thread of its own that reads exactly one
// HTTP/1.1 request, checks where it comes from and who sends it, hands the JSON-RPC body on
// and writes exactly one response ("Connection: close") before closing. A connection's thread
// then waits for the next connection, until the listener ends.
//
// One request per connection, bodies delimited only by content-length, two status codes.
// At most 32 connections are served at once; each socket has 5 s send and receive timeouts,
// and a connection that has not delivered its whole request 10 s after accept is closed.
// While idle the listener waits on its socket at most 25 ms at a time, so a stop message is
// seen within that pause and a new connection is taken at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "automation/control_state.h"

namespace quorvane::automation {

inline constexpr unsigned kMaxConnections = 32;
inline constexpr std::size_t kReceiveChunk = 4096;
inline constexpr std::size_t kMaxHeaderBytes = 1048576;
inline constexpr std::size_t kMaxBodyBytes = 8388608;
inline constexpr std::chrono::milliseconds kSocketTimeout{5000};
inline constexpr std::chrono::milliseconds kRequestReadBound{10000};
inline constexpr std::chrono::milliseconds kAcceptPause{25};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct AutomationHttpRequest {
  std::string method;
  std::string path;
  HeaderList headers;
  std::string body;
};

std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name);
std::optional<std::string> bearer_token(const HeaderList& headers);

// The paired client whose id and token match the request's; an empty token matches none.
std::expected<Client, std::string> authenticate_automation_client(AutomationControlState& state,
                                                                  std::string_view client_id,
                                                                  std::string_view token);

// The listener loop over a bound, non-blocking socket; closes it when it ends. `instance_id`
// names the switch-on it belongs to, for switching off after a fatal accept error.
void run_automation_listener(int socket, std::shared_ptr<StopSignal> stop,
                             std::shared_ptr<AutomationControlState> state,
                             std::string instance_id);

// Serves one accepted connection and closes it; releases its place in the counter.
void serve_automation_connection(int socket, std::shared_ptr<AutomationControlState> state);

}  // namespace quorvane::automation
