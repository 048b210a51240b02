/*
 * Turns two environment variables into the connection settings of the model library and the stock
 * media search. Each variable is read on its own, and its text must pass one strict origin check
 * before any setting is built from it. The first bad value ends the call with an error naming its
 * variable, so no half-filled settings are returned.
 */
#include "app/testhost_outside_libraries.h"

#include <charconv>

#include "platform/url.h"

namespace quorvane::app {
namespace {

struct LoopbackOrigin {
  std::string host;
  std::uint16_t port = 0;
};

std::optional<LoopbackOrigin> loopback_origin(std::string_view text) {
  auto parts = platform::parse_url(text);
  // The port must be written out, and the path may only be empty or "/"; "localhost" is refused as
  // the host.
  if (!parts || parts->scheme != "http" || parts->host != "127.0.0.1" || parts->user || parts->password ||
      !parts->port || !(parts->path.empty() || parts->path == "/")) {
    return std::nullopt;
  }
  unsigned port = 0;
  const std::string& digits = *parts->port;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Comparing `end` refuses trailing characters: "80a" parses as 80 but stops early. 70000 fits an
  // unsigned, so the range test must come before the narrowing cast.
  if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
    return std::nullopt;
  }
  return LoopbackOrigin{parts->host, static_cast<std::uint16_t>(port)};
}

}  // namespace

std::expected<OutsideLibraries, std::string> test_host_outside_libraries(const platform::EnvLookup& env) {
  OutsideLibraries out;
  // The stock media search reaches the sign-in backend, which the tests run on loopback too.
  out.media.connection.loopback_hosts = {"127.0.0.1", "localhost"};
  // Unset and empty both keep the defaults.
  if (auto text = env(kTestHostModelLibraryVariable); text && !text->empty()) {
    auto origin = loopback_origin(*text);
    if (!origin) return std::unexpected(std::string(kTestHostModelLibraryVariable) + " is no http://127.0.0.1:PORT origin");
    const std::string port = std::to_string(origin->port);
    auto& m = out.models;
    m.scheme = "http";
    m.port = port;
    m.api_host = origin->host;
    m.api_base = "http://" + origin->host + ":" + port + "/api/";
    m.thumbnail_base = "http://" + origin->host + ":" + port;
    // A second name for the same fake keeps the API and file hosts apart.
    m.file_host = "localhost";
    m.connection.loopback_hosts = {"127.0.0.1", "localhost"};
  }
  if (auto text = env(kTestHostStockMediaVariable); text && !text->empty()) {
    auto origin = loopback_origin(*text);
    if (!origin) return std::unexpected(std::string(kTestHostStockMediaVariable) + " is no http://127.0.0.1:PORT origin");
    out.media.scheme = "http";
    out.media.media_host = origin->host;
    out.media.web_host = origin->host;
    out.media.port = origin->port;
  }
  return out;
}

}  // namespace quorvane::app
