#pragma once
// The client side of the outside 3D-model library: its three addresses, the rule that
// decides which library URLs may be followed or downloaded, the HTTP client every request
// to the library uses, the JSON GET of its web API, and the model catalogue (fetched once
// and kept for a day) behind `list_stock_models` and `search_stock_models`.
//
// The addresses are settings of the build, and the program builds its clients from them
// only; nothing at run time (environment, settings file, command argument) changes them.
// Tests build their own settings that point at a fake, with its CA and port.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands/http/http_transfer.h"
#include "json/value.h"
#include "shell/dispatcher.h"

namespace quorvane::commands::stock_models {

struct ModelLibrarySettings {
  std::string api_base;        // ends with "/"
  std::string api_host;        // the host of `api_base`
  std::string thumbnail_base;  // no trailing "/"
  std::string file_host;       // host the model files are downloaded from
  std::string scheme = "https";
  std::string port;  // empty: no explicit port (the only form the build allows)
  std::string user_agent;
  http::ConnectionPolicy connection;  // the build's: system CAs, public addresses only
  // The clock that spaces a download's progress messages; empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> progress_clock;
};

// The build's addresses.
ModelLibrarySettings built_in_model_library();

// An absolute URL taken apart. Hosts of http and https URLs are lower-cased (ASCII);
// `port` is empty when the URL gives none or gives the scheme's default port.
struct ParsedUrl {
  std::string text;  // the URL as normalised by the parser
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;
  std::string port;
  std::string path;
};
std::optional<ParsedUrl> parse_absolute_url(std::string_view text);

// True for https (the scheme of `library`), no user or password, no explicit port (the
// fake's own port in tests), and either the file host with a path under
// "/file/ph-assets/Models/" or the API host with any path.
bool is_allowed_model_url(const ParsedUrl& url, const ModelLibrarySettings& library);

inline constexpr std::string_view kModelFilePathPrefix = "/file/ph-assets/Models/";
inline constexpr uint64_t kMaxLibraryJsonBytes = 8388608;

// Receives the body of a response chunk by chunk; an error text stops the transfer.
using BodySink = std::function<std::optional<std::string>(std::string_view chunk)>;

// What one GET ended with when it produced no status to act on.
struct GetFailure {
  enum class Kind : uint8_t { not_sent, interrupted, cancelled, sink } kind = Kind::not_sent;
  std::string sink_error;  // Kind::sink: the sink's own text
};

// One HTTP client of the library: connect time-out 15 s, 180 s for a whole request
// (redirects and body included), redirects followed by `get` itself under the library's
// rule (at most 4, each target checked with `is_allowed_model_url`).
class ModelLibraryClient {
public:
  // The final status. A status of 400 or above is answered before any body byte reaches
  // `sink`; a redirect the rule stopped is answered as itself, its body given to `sink`.
  // `cancel`, when given, is looked at every chunk and at least every 100 ms.
  std::expected<long, GetFailure> get(const ParsedUrl& url, const BodySink& sink,
                                      const std::atomic<bool>* cancel = nullptr) const;

private:
  friend std::expected<ModelLibraryClient, std::string> build_model_library_client(
      const ModelLibrarySettings& library);
  explicit ModelLibraryClient(const ModelLibrarySettings& library);
  const ModelLibrarySettings* library_;
};

// A new client, or "Could not connect to Poly Haven.".
std::expected<ModelLibraryClient, std::string> build_model_library_client(
    const ModelLibrarySettings& library);

// A query parameter of an API request.
using QueryParam = std::pair<std::string_view, std::string_view>;

// GET of the API base followed by the path segments `segments` and the query `query`, each
// percent-encoded, parsed as JSON (objects keep their members in ascending byte order of
// their names).
std::expected<json::Value, std::string> get_model_library_json(
    const ModelLibrarySettings& library, std::initializer_list<std::string_view> segments,
    std::initializer_list<QueryParam> query = {});

// The catalogue and the monotonic time it was stored, behind one lock that a fetch holds
// across its request, so at most one catalogue fetch runs at a time.
class ModelCatalogCache {
public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ModelCatalogCache(Clock clock = [] { return std::chrono::steady_clock::now(); })
      : clock_(std::move(clock)) {}

private:
  friend std::expected<json::Value, std::string> fetch_model_catalog(
      ModelCatalogCache&, const ModelLibrarySettings&, bool);
  Clock clock_;
  std::mutex mutex_;
  std::optional<json::Value> catalog_;
  std::chrono::steady_clock::time_point stored_at_{};
};

// The process's one cache; it starts empty and is never cleared.
ModelCatalogCache& model_catalog_cache();

inline constexpr std::chrono::seconds kModelCatalogLifetime{86400};

// The catalogue array: the cached one while it is under a day old (unless `force`), else
// fetched from "assets?t=models" and stored. Failures leave the cache as it was.
std::expected<json::Value, std::string> fetch_model_catalog(ModelCatalogCache& cache,
                                                            const ModelLibrarySettings& library,
                                                            bool force);

// The command bodies.
std::expected<json::Value, std::string> list_stock_models(ModelCatalogCache& cache,
                                                          const ModelLibrarySettings& library);
std::expected<json::Value, std::string> search_stock_models(ModelCatalogCache& cache,
                                                            const ModelLibrarySettings& library,
                                                            std::string_view query);

// Registers `list_stock_models`, `search_stock_models` and `stock_model_variants`; they run
// on the blocking pool against `library` and the process's cache.
void register_model_library_commands(shell::Dispatcher& dispatcher, const ModelLibrarySettings& library);

}  // namespace quorvane::commands::stock_models
