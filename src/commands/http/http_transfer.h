#pragma once
// The commands' one HTTP client: an exchange over libcurl with the answer handed over as it
// arrives, the head (status and headers) once, then the body chunk by chunk. Redirects are
// never followed here; a caller that follows them checks each target itself. Certificates
// are always verified.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::commands::http {

struct HttpHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  // The first value of the header `name` (lower case), trimmed of spaces and tabs.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;                  // sent for POST
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::chrono::milliseconds total_timeout{30000};
  std::string user_agent;               // none sent when empty
  std::string protocols = "http,https";  // the schemes the URL may use
  // When given, looked at for every chunk and at least every 100 ms while waiting.
  const std::atomic<bool>* cancel = nullptr;
};

enum class HttpOutcome {
  no_head,      // nothing usable arrived: connection, TLS, time-out before the head, bad URL
  complete,     // the head and the whole body arrived
  stopped,      // a handler asked to stop
  body_failed,  // the head arrived, then reading the body failed
  cancelled,    // the request's cancel flag was raised
};

struct HttpHandlers {
  // Once, when the head is complete; false stops the exchange.
  std::function<bool(const HttpHead&)> on_head;
  // For each body chunk; false stops the exchange.
  std::function<bool(std::span<const char>)> on_chunk;
};

struct HttpExchange {
  HttpOutcome outcome = HttpOutcome::no_head;
  HttpHead head;
  std::string error;  // the client's text when the exchange failed
};

// False when the client could not be set up at all (then `error` says why).
bool http_client_available(std::string& error);

HttpExchange http_exchange(const HttpRequest& request, const HttpHandlers& handlers);

// `location` resolved against `base`, or none when it is no usable URL.
std::optional<std::string> resolve_url(std::string_view base, std::string_view location);

}  // namespace quorvane::commands::http
