/*
 * Fetches JSON from the model library over HTTP and answers the list and search commands from a
 * cached catalogue. A command handler calls a command body, which goes through
 * `fetch_model_catalog` or `get_model_library_json` down to `ModelLibraryClient::get`, where
 * redirects are judged hop by hop. Errors travel back up as the fixed texts below and end as the
 * command's error answer. The catalogue cache is the state that calls share; its lock is held
 * during a fetch, and callers get copies. A search may refresh the catalogue once when a result is
 * not in it.
 */
#include "commands/stock_models/model_library.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "appconfig/app_config.h"
#include "base/unicode_text.h"
#include "base/whatwg_url.h"
#include "commands/http/http_transfer.h"
#include "commands/stock_models/model_ids.h"
#include "commands/stock_models/model_packages.h"
#include "json/record.h"
#include "platform/url.h"
#include "shell/blocking_pool.h"

namespace quorvane::commands::stock_models {
namespace {

constexpr std::string_view kCouldNotConnect = "Could not connect to Poly Haven.";
constexpr std::string_view kCouldNotReach = "Could not reach Poly Haven.";
constexpr std::string_view kUnavailable = "Poly Haven is unavailable. Try again later.";
constexpr std::string_view kTooLarge = "Poly Haven response is too large.";
constexpr std::string_view kInterrupted = "Poly Haven response interrupted.";
constexpr std::string_view kInvalidResponse = "Invalid Poly Haven response.";
constexpr std::string_view kInvalidCatalog = "Invalid model catalog.";
constexpr std::string_view kSearchTooLong = "Search must be 100 characters or fewer.";
constexpr std::string_view kInvalidSearchResponse = "Invalid model search response.";
constexpr std::string_view kInvalidSearchResult = "Invalid model search result.";
constexpr std::string_view kCatalogChanged = "Model catalog changed. Please search again.";

constexpr std::chrono::milliseconds kConnectTimeout{15000};
// One budget for a whole chain of redirects, not for each hop; `get` turns it into a deadline and
// hands each request what is left.
constexpr std::chrono::milliseconds kRequestTimeout{180000};
constexpr std::size_t kMaxRedirects = 4;
constexpr std::size_t kMaxSearchCodePoints = 100;

std::string lower_ascii(std::string text) {
  // The cast comes first because `std::tolower` is undefined for negative values, which a plain
  // `char` holds for bytes above 127 where it is signed.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string user_agent() {
  return std::string(appconfig::kProductName) + "/" + std::string(appconfig::kVersion) + " (" +
         QV_PRODUCT_WEB_ADDRESS + ")";
}

// Flattens the parser's optional parts into plain strings, so an absent part and an empty one look
// the same to the callers. Nothing in gives nothing out, which lets both callers pass a parse
// result straight through.
std::optional<ParsedUrl> take_apart(std::optional<platform::Url> u) {
  if (!u) return std::nullopt;
  ParsedUrl url;
  url.text = std::move(u->text);
  url.scheme = std::move(u->scheme);
  url.user = u->user.value_or("");
  url.password = u->password.value_or("");
  url.host = u->host.value_or("");
  // Host checks are plain string comparisons, so the case must be levelled here: "API.Example" and
  // "api.example" have to compare equal.
  if (url.scheme == "http" || url.scheme == "https") url.host = lower_ascii(url.host);
  url.port = u->port.value_or("");
  url.path = u->path.value_or("");
  return url;
}

// The redirect target `location` seen from `base`, or nothing when it is no URL.
std::optional<ParsedUrl> resolve_location(const ParsedUrl& base, const std::string& location) {
  // `base.text` is parsed again because `ParsedUrl` holds only strings, and a relative target such
  // as "/b" needs a parsed base to resolve against.
  auto from = platform::Url::parse(base.text, platform::UrlSchemes::any);
  if (!from) return std::nullopt;
  return take_apart(from->resolve(location, platform::UrlSchemes::any));
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

ModelLibrarySettings built_in_model_library() {
  ModelLibrarySettings s;
  s.api_base = QV_MODEL_LIBRARY_API_BASE;
  s.thumbnail_base = QV_MODEL_LIBRARY_THUMBNAIL_BASE;
  s.file_host = QV_MODEL_LIBRARY_FILE_HOST;
  // Taken from the parser and not set separately, so it has the same lower-case form as the hosts
  // it is compared with. It stays empty when the base does not parse.
  if (auto api = parse_absolute_url(s.api_base)) s.api_host = api->host;
  s.user_agent = user_agent();
  return s;
}

std::optional<ParsedUrl> parse_absolute_url(std::string_view text) {
  return take_apart(platform::Url::parse(text, platform::UrlSchemes::any));
}

// Scheme, credentials and port are judged first, for both hosts. `url.host` arrives lower-cased
// while `file_host` is compared as it stands, so the settings must give it in lower case. Example:
// "/file/ph-assets/Models/%2e%2e/x" has the raw prefix but resolves to "/file/ph-assets/x", so the
// second test rejects it. A path that cannot be resolved counts as empty and fails too.
bool is_allowed_model_url(const ParsedUrl& url, const ModelLibrarySettings& library) {
  if (url.scheme != library.scheme || !url.user.empty() || !url.password.empty() ||
      url.port != library.port)
    return false;
  // The file prefix must hold also once percent-encoded dot segments are resolved, as the
  // host may read them.
  if (url.host == library.file_host && url.path.starts_with(kModelFilePathPrefix) &&
      base::parsed_url_path(url.text).value_or("").starts_with(kModelFilePathPrefix))
    return true;
  // Also reached by a URL on the file host that failed the prefix test; it passes here only if
  // both settings name the same host.
  return url.host == library.api_host;
}

// ---- client ----

namespace {

// One response of a chain as it arrives.
struct Hop {
  // `undecided` lasts until a final head arrives, so after the exchange it tells `get` that no
  // response came. `next` is set only together with `follow`.
  enum class Mode : uint8_t { undecided, deliver, follow, refused };
  const ParsedUrl* url = nullptr;
  const ModelLibrarySettings* library = nullptr;
  // Counts the URLs requested so far with the current one included, so it is 1 for the first
  // request.
  std::size_t earlier_urls = 0;
  long status = 0;
  Mode mode = Mode::undecided;
  std::optional<ParsedUrl> next;

  // Called once the head of the final (non-1xx) response is in.
  void decide(const http::HttpHead& head) {
    // Kept for every outcome, since `get` returns it after the exchange has ended.
    status = head.status;
    if (status >= 400) {
      mode = Mode::refused;
      return;
    }
    // Set before the redirect checks so that each early return below, and a target that is
    // malformed or not allowed, leaves the redirect itself as the answer.
    mode = Mode::deliver;
    const auto location = head.header("location");
    if (!is_redirect_status(status) || !location || location->empty()) return;
    // With a limit of 4, hops 1 to 4 may each be followed; the fifth has `earlier_urls` 5 and is
    // delivered even if it is another redirect. A chain is thus at most five requests.
    if (earlier_urls > kMaxRedirects) return;  // the redirect itself is the answer
    auto target = resolve_location(*url, std::string(*location));
    if (target && is_allowed_model_url(*target, *library)) {
      next = std::move(*target);
      mode = Mode::follow;
    }
  }
};

}  // namespace

// Keeps a bare pointer, so the settings must outlive the client and every `get` on it.
ModelLibraryClient::ModelLibraryClient(const ModelLibrarySettings& library) : library_(&library) {}

std::expected<ModelLibraryClient, std::string> build_model_library_client(
    const ModelLibrarySettings& library) {
  std::string error;
  if (!http::http_client_available(error)) return std::unexpected(std::string(kCouldNotConnect));
  return ModelLibraryClient(library);
}

// Runs one exchange per turn of the loop. The head callback picks the hop's mode, the chunk
// callback feeds `sink`, and the switch after the exchange either returns or goes round again with
// the next URL. `sink` sees bytes of the last hop only, because a followed hop stops at its head.
std::expected<long, GetFailure> ModelLibraryClient::get(const ParsedUrl& first,
                                                        const BodySink& sink,
                                                        const std::atomic<bool>* cancel) const {
  using Kind = GetFailure::Kind;
  const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
  // A copy, since the loop overwrites it with each redirect target while `first` belongs to the
  // caller.
  ParsedUrl url = first;
  for (std::size_t earlier = 1;; ++earlier) {
    // Built anew for each request so that no mode, status or target carries over from the hop
    // before. It points at `url`, which must stay unchanged until the exchange is over.
    Hop hop{.url = &url, .library = library_, .earlier_urls = earlier};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so anything under 1 ms also ends here and no
    // request starts with a zero or negative time-out.
    if (left.count() <= 0) return std::unexpected(GetFailure{Kind::not_sent});
    std::optional<std::string> sink_error;
    const http::HttpRequest request{.url = url.text,
                                    .connect_timeout = kConnectTimeout,
                                    .total_timeout = left,
                                    .user_agent = library_->user_agent,
                                    .protocols = library_->scheme,
                                    .connection = library_->connection,
                                    .cancel = cancel};
    const http::HttpHandlers handlers{
        .on_head =
            [&hop](const http::HttpHead& head) {
              hop.decide(head);
              // A followed redirect or a refused status needs no body.
              return hop.mode == Hop::Mode::deliver;
            },
        .on_chunk =
            [&sink, &sink_error](std::span<const char> chunk) {
              // The handler can only say stop or go on, so the sink's text is kept outside it for
              // the check after the exchange.
              sink_error = sink(std::string_view(chunk.data(), chunk.size()));
              return !sink_error;
            }};
    const http::HttpExchange exchange = http::http_exchange(request, handlers);
    if (exchange.outcome == http::HttpOutcome::cancelled)
      return std::unexpected(GetFailure{Kind::cancelled});
    // Must come before the switch: a transfer stopped by the sink is still in `deliver` mode and
    // could otherwise be reported as interrupted.
    if (sink_error) return std::unexpected(GetFailure{Kind::sink, std::move(*sink_error)});
    switch (hop.mode) {
      case Hop::Mode::undecided:
        return std::unexpected(GetFailure{Kind::not_sent});
      case Hop::Mode::refused:
        // The outcome is not looked at for `refused` and `follow`, because the head handler itself
        // ended those transfers early.
        return hop.status;
      case Hop::Mode::follow:
        // Replaces the URL the finished hop pointed at; that hop is not used again, and `earlier`
        // grows by one on `continue`.
        url = std::move(*hop.next);
        continue;
      case Hop::Mode::deliver:
        // A response cut off in its body ends here, even though a good status came in and `sink`
        // may already hold part of it.
        if (exchange.outcome != http::HttpOutcome::complete)
          return std::unexpected(GetFailure{Kind::interrupted});
        return hop.status;
    }
  }
}

// ---- JSON GET and catalogue ----

std::expected<json::Value, std::string> get_model_library_json(
    const ModelLibrarySettings& library, std::initializer_list<std::string_view> segments,
    std::initializer_list<QueryParam> query) {
  auto client = build_model_library_client(library);
  if (!client) return std::unexpected(std::move(client.error()));
  auto text = http::build_url(library.api_base, segments, query);
  auto url = text ? parse_absolute_url(*text) : std::nullopt;
  if (!url) return std::unexpected(std::string(kCouldNotReach));
  std::string body;
  auto status = client->get(*url, [&body](std::string_view chunk) -> std::optional<std::string> {
    // Tested before the append, so `body` never grows past the limit: exactly 8388608 bytes pass,
    // one more stops the transfer.
    if (body.size() + chunk.size() > kMaxLibraryJsonBytes) return std::string(kTooLarge);
    body.append(chunk);
    return std::nullopt;
  });
  if (!status) {
    switch (status.error().kind) {
      case GetFailure::Kind::sink:
        return std::unexpected(std::move(status.error().sink_error));
      case GetFailure::Kind::interrupted:
        return std::unexpected(std::string(kInterrupted));
      default:
        return std::unexpected(std::string(kCouldNotReach));
    }
  }
  // A refused status leaves `body` empty, so it has to be answered before the parse, which would
  // report an invalid response instead.
  if (*status >= 400) return std::unexpected(std::string(kUnavailable));
  auto value = json::parse(body);
  if (!value) return std::unexpected(std::string(kInvalidResponse));
  return std::move(*value);
}

namespace {

json::Value member_or_null(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? json::Value(nullptr) : *it;
}

// Builds the entry the commands return. Members the library leaves out become null, so each entry
// has the same set of keys; `creator` is a string in every case, empty without an `authors`
// object.
json::Value catalog_entry(const ModelLibrarySettings& library, const std::string& id,
                          const json::Value& entry) {
  std::string creator;
  if (auto authors = entry.find("authors"); authors != entry.end() && authors->is_object()) {
    // The names are the keys of `authors`; keys "A" and "B" give "A, B".
    for (const auto& [name, value] : authors->items()) {
      if (!creator.empty()) creator += ", ";
      creator += name;
    }
  }
  json::Value out = json::Value::object();
  out["id"] = id;
  out["title"] = member_or_null(entry, "name");
  out["category"] = member_or_null(entry, "category");
  out["tags"] = member_or_null(entry, "tags");
  out["description"] = member_or_null(entry, "description");
  out["creator"] = std::move(creator);
  out["polycount"] = member_or_null(entry, "polycount");
  // `id` goes into the URL without encoding, which relies on the caller having passed it through
  // `is_model_id`.
  out["thumbnailUrl"] =
      library.thumbnail_base + "/asset_img/thumbs/" + id + ".png?width=256&height=256";
  return out;
}

}  // namespace

ModelCatalogCache& model_catalog_cache() {
  static ModelCatalogCache cache;
  return cache;
}

std::expected<json::Value, std::string> fetch_model_catalog(ModelCatalogCache& cache,
                                                            const ModelLibrarySettings& library,
                                                            bool force) {
  // Held until return, so a caller that waits behind a running fetch then finds the fresh
  // catalogue, and the copy returned is made under the lock.
  std::lock_guard lock(cache.mutex_);
  if (cache.catalog_ && !force) {
    const auto now = cache.clock_();
    // The first test covers a clock that reads earlier than the stored time, which counts as
    // fresh. The age test is strict: 86399 s still serves the cache, 86400 s fetches.
    if (now < cache.stored_at_ || now - cache.stored_at_ < kModelCatalogLifetime)
      return *cache.catalog_;
  }
  auto reply = get_model_library_json(library, {"assets"}, {{"t", "models"}});
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->is_object()) return std::unexpected(std::string(kInvalidCatalog));
  json::Value catalog = json::Value::array();
  for (const auto& [id, entry] : reply->items()) {
    // Entries that fail a test are skipped and do not fail the whole catalogue. The order matters:
    // `find` needs an object, and `type` is read only once it is known to exist.
    if (!is_model_id(id)) continue;
    if (!entry.is_object()) continue;
    auto type = entry.find("type");
    if (type == entry.end() || !type->is_number_integer() || *type != 2) continue;
    catalog.push_back(catalog_entry(library, id, entry));
  }
  cache.catalog_ = catalog;
  // Read after the request, so the time spent fetching does not count towards the age.
  cache.stored_at_ = cache.clock_();
  return catalog;
}

std::expected<json::Value, std::string> list_stock_models(ModelCatalogCache& cache,
                                                          const ModelLibrarySettings& library) {
  return fetch_model_catalog(cache, library, false);
}

std::expected<json::Value, std::string> search_stock_models(ModelCatalogCache& cache,
                                                            const ModelLibrarySettings& library,
                                                            std::string_view query) {
  std::u32string lowered;
  for (char32_t c : base::decode_utf8_lossy(base::trim_unicode_whitespace(query))) {
    // One code point may lower to several, so the limit below counts the lowered text: U+0130
    // becomes two code points and uses up two of the 100.
    lowered += base::to_lower_full(c);
  }
  // Checked before the catalogue is asked for, so a search that is too long costs no request.
  if (lowered.size() > kMaxSearchCodePoints) return std::unexpected(std::string(kSearchTooLong));
  auto catalog = fetch_model_catalog(cache, library, false);
  if (!catalog) return catalog;
  // A blank search means the whole catalogue, with no search request.
  if (lowered.empty()) return catalog;
  const std::string text = base::encode_utf8(lowered);
  auto reply = get_model_library_json(library, {"search"}, {{"q", text}, {"t", "models"}});
  if (!reply) return std::unexpected(std::move(reply.error()));
  const json::Value results =
      reply->is_object() ? member_or_null(*reply, "results") : json::Value(nullptr);

  const auto slug_of = [](const json::Value& element) {
    return element.is_object() ? member_or_null(element, "slug") : json::Value(nullptr);
  };
  if (results.is_array() && !results.empty()) {
    // The cached catalogue can be up to a day older than the search index. The first result it
    // lacks forces one refresh, and the `break` keeps it at one however many are missing.
    for (const auto& element : results) {
      const json::Value slug = slug_of(element);
      const bool listed = std::any_of(catalog->begin(), catalog->end(), [&](const json::Value& e) {
        return e.is_object() && e.contains("id") && e["id"] == slug;
      });
      if (!listed) {
        catalog = fetch_model_catalog(cache, library, true);
        if (!catalog) return catalog;
        break;
      }
    }
  }
  // Holds pointers into `*catalog`, so it must be built after the possible refresh above, and
  // `catalog` must not change until the answer is copied out.
  std::map<std::string, const json::Value*> index;
  for (const auto& entry : *catalog) {
    if (entry.is_object() && entry.contains("id") && entry["id"].is_string())
      index.emplace(entry["id"].get<std::string>(), &entry);
  }
  if (!results.is_array()) return std::unexpected(std::string(kInvalidSearchResponse));
  json::Value answer = json::Value::array();
  std::set<std::string> answered;
  for (const auto& element : results) {
    const json::Value slug = slug_of(element);
    if (!slug.is_string()) return std::unexpected(std::string(kInvalidSearchResult));
    const auto& name = slug.get_ref<const std::string&>();
    auto found = index.find(name);
    // Still missing after the refresh, so the two replies disagree; the whole search fails and no
    // partial list is returned.
    if (found == index.end()) return std::unexpected(std::string(kCatalogChanged));
    // Keeps the library's order and the first of any repeats: slugs a, b, a answer a, b.
    if (!answered.insert(name).second) continue;
    answer.push_back(*found->second);
  }
  return answer;
}

// ---- commands ----

namespace {

shell::CommandResult value_answer(std::expected<json::Value, std::string> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  return shell::Answer::from_value(*value);
}

}  // namespace

void register_model_library_commands(shell::Dispatcher& dispatcher, const ModelLibrarySettings& settings) {
  // The handlers outlive this call, so they share one copy of the settings. Each pool task holds a
  // share as well, which keeps the client's bare pointer valid while it runs.
  const auto library = std::make_shared<const ModelLibrarySettings>(settings);
  (void)dispatcher.register_spawning("list_stock_models", [library] {
    return value_answer(list_stock_models(model_catalog_cache(), *library));
  });
  (void)dispatcher.register_deferred(
      "search_stock_models", [library](shell::CommandCall& call, shell::Resolver resolver) {
        auto query = call.text("query");
        // A missing or unusable argument is answered at once, without a task on the pool.
        if (!query) return (void)resolver.resolve(std::unexpected(std::move(query.error())));
        // The text moves into the task, which therefore does not depend on `call` still existing
        // when it runs.
        shell::answer_from_blocking_pool(std::move(resolver), "", [library, query = std::move(*query)] {
          return value_answer(search_stock_models(model_catalog_cache(), *library, query));
        });
      });
  (void)dispatcher.register_deferred(
      "stock_model_variants", [library](shell::CommandCall& call, shell::Resolver resolver) {
        auto id = call.text("id");
        if (!id) return (void)resolver.resolve(std::unexpected(std::move(id.error())));
        shell::answer_from_blocking_pool(std::move(resolver), "", [library, id = std::move(*id)] {
          return value_answer(stock_model_variants(*library, id));
        });
      });
}

}  // namespace quorvane::commands::stock_models
