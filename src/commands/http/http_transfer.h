#pragma once
// The commands' one HTTP client: an exchange over libcurl with the answer handed over as it
// arrives, the head (status and headers) once, then the body chunk by chunk. Redirects are
// never followed here; a caller that follows them checks each target itself. Certificates
// are always verified, and every connection opened goes to a public address only (see
// `is_public_address`), unless it goes to a proxy the user configured. libcurl's verbose
// and debug output stay off, so no request or answer reaches a log.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folders.h"

struct sockaddr;

namespace quorvane::commands::http {

// How the connections of one client are made. The program uses the defaults; only tests
// trust their own CA, let connections to their fakes reach this machine's loopback
// addresses and pin names to addresses.
struct ConnectionPolicy {
  std::string ca_file;  // PEM file of the CAs to trust; empty: the system's
  // Hosts, as a request's URL names them, whose connections may reach 127.0.0.0/8 and ::1.
  std::vector<std::string> loopback_hosts;
  std::vector<std::string> resolve;  // "HOST:PORT:ADDRESS" entries that replace the resolver
};

// False for loopback, private (10/8, 172.16/12, 192.168/16), link-local (169.254/16,
// fe80::/10), shared (100.64/10), "this network" (0/8), unique-local (fc00::/7),
// unspecified, multicast, broadcast and reserved (240/4) addresses, IPv4 addresses embedded
// in IPv6 (::ffff:0:0/96, ::/96) judged as the IPv4 address they hold. `allow_loopback`
// lets 127/8 and ::1 pass.
bool is_public_address(const sockaddr* address, bool allow_loopback);

// The proxy libcurl would use for `url` from the user's environment (https_proxy,
// HTTPS_PROXY, http_proxy, all_proxy, ALL_PROXY, with no_proxy and NO_PROXY), or none.
std::optional<std::string> user_proxy_for(std::string_view url, const platform::EnvLookup& env);

// `base` with each of `segments` appended to its path and each (name, value) of `query`
// as its query, every part percent-encoded whole by libcurl (a space in the query as "+");
// none when `base` is no URL or has a query or fragment of its own.
std::optional<std::string> build_url(std::string_view base, std::span<const std::string_view> segments,
                                     std::span<const std::pair<std::string_view, std::string_view>> query);

struct HttpHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  // The first value of the header `name` (lower case), trimmed of spaces and tabs.
  std::optional<std::string_view> header(std::string_view name) const;
};

// One part of a multipart/form-data body. The client copies `data` when the request starts.
struct HttpFormPart {
  std::string name;
  std::optional<std::string> filename;
  std::optional<std::string> type;  // none: no Content-Type of the part's own
  std::string_view data;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::string body;                  // sent for POST, and for another method with `send_body`
  // When not empty, a POST sends these parts (libcurl's MIME API) instead of `body`.
  std::vector<HttpFormPart> form;
  bool send_body = false;            // a GET (or other method) that carries `body`
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::chrono::milliseconds total_timeout{30000};
  std::string user_agent;               // none sent when empty
  std::string protocols = "http,https";  // the schemes the URL may use
  ConnectionPolicy connection;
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
