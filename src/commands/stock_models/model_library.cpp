#include "commands/stock_models/model_library.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "appconfig/app_config.h"
#include "base/unicode_text.h"
#include "commands/stock_models/model_download.h"
#include "commands/stock_models/model_packages.h"
#include "json/record.h"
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

constexpr long kConnectTimeoutMs = 15000;
constexpr std::chrono::milliseconds kRequestTimeout{180000};
constexpr std::size_t kMaxRedirects = 4;
constexpr std::size_t kMaxSearchCodePoints = 100;

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string user_agent() {
  return std::string(appconfig::kProductName) + "/" + std::string(appconfig::kVersion) + " (" +
         QV_PRODUCT_WEB_ADDRESS + ")";
}

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::string part(CURLUPart which, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, which, &out, flags) != CURLUE_OK || out == nullptr) return {};
    std::string text(out);
    curl_free(out);
    return text;
  }
};

std::optional<ParsedUrl> take_apart(const CurlUrl& u) {
  ParsedUrl url;
  url.text = u.part(CURLUPART_URL);
  url.scheme = lower_ascii(u.part(CURLUPART_SCHEME));
  url.user = u.part(CURLUPART_USER);
  url.password = u.part(CURLUPART_PASSWORD);
  url.host = u.part(CURLUPART_HOST);
  if (url.scheme == "http" || url.scheme == "https") url.host = lower_ascii(url.host);
  url.port = u.part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
  url.path = u.part(CURLUPART_PATH);
  if (url.text.empty() || url.scheme.empty()) return std::nullopt;
  return url;
}

// The redirect target `location` seen from `base`, or nothing when it is no URL.
std::optional<ParsedUrl> resolve_location(const ParsedUrl& base, const std::string& location) {
  CurlUrl u;
  if (u.h == nullptr) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, base.text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return take_apart(u);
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
  if (auto api = parse_absolute_url(s.api_base)) s.api_host = api->host;
  s.user_agent = user_agent();
  return s;
}

std::optional<ModelLibrarySettings> loopback_model_library(std::string_view origin) {
  constexpr std::string_view kLoopbackNames[] = {"127.0.0.1", "localhost"};
  if (!origin.starts_with("http://")) return std::nullopt;
  const std::string_view rest = origin.substr(7);
  const auto colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, colon);
  const std::string_view port = rest.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::atoi(std::string(port).c_str()) == 0 || std::atoi(std::string(port).c_str()) > 65535)
    return std::nullopt;
  const auto known = std::find(std::begin(kLoopbackNames), std::end(kLoopbackNames), host);
  if (known == std::end(kLoopbackNames)) return std::nullopt;
  ModelLibrarySettings s;
  s.scheme = "http";
  s.port = std::string(port);
  s.api_host = std::string(host);
  s.file_host = std::string(known == std::begin(kLoopbackNames) ? kLoopbackNames[1] : kLoopbackNames[0]);
  s.api_base = std::string(origin) + "/api/";
  s.thumbnail_base = std::string(origin);
  s.user_agent = user_agent();
  return s;
}

const ModelLibrarySettings& model_library_settings() {
  static const ModelLibrarySettings settings = [] {
    if (const char* origin = std::getenv("QUORVANE_MODEL_LIBRARY_ORIGIN")) {
      if (auto loopback = loopback_model_library(origin)) return *loopback;
    }
    return built_in_model_library();
  }();
  return settings;
}

std::optional<ParsedUrl> parse_absolute_url(std::string_view text) {
  CurlUrl u;
  if (u.h == nullptr) return std::nullopt;
  const std::string owned(text);
  if (owned.size() != text.size()) return std::nullopt;  // an embedded NUL
  if (curl_url_set(u.h, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  return take_apart(u);
}

bool is_allowed_model_url(const ParsedUrl& url, const ModelLibrarySettings& library) {
  if (url.scheme != library.scheme || !url.user.empty() || !url.password.empty() ||
      url.port != library.port)
    return false;
  if (url.host == library.file_host && url.path.starts_with(kModelFilePathPrefix)) return true;
  return url.host == library.api_host;
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// ---- client ----

struct ModelLibraryClient::Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  ~Handles() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }
};

namespace {

// One response of a chain as it arrives.
struct Hop {
  enum class Mode : uint8_t { undecided, deliver, follow, refused };
  const ParsedUrl* url = nullptr;
  const ModelLibrarySettings* library = nullptr;
  std::size_t earlier_urls = 0;
  const BodySink* sink = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  long status = 0;
  std::string location;
  Mode mode = Mode::undecided;
  std::optional<ParsedUrl> next;
  bool cancelled = false;
  std::optional<std::string> sink_error;

  // Called once the headers of a final (non-1xx) response are in.
  void decide() {
    if (status >= 400) {
      mode = Mode::refused;
      return;
    }
    mode = Mode::deliver;
    if (!is_redirect_status(status) || location.empty()) return;
    if (earlier_urls > kMaxRedirects) return;  // the redirect itself is the answer
    auto target = resolve_location(*url, location);
    if (target && is_allowed_model_url(*target, *library)) {
      next = std::move(*target);
      mode = Mode::follow;
    }
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    hop.status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    hop.location.clear();
    return n;
  }
  if (line.empty()) {
    if (hop.status >= 100 && hop.status < 200) return n;  // an interim response
    hop.decide();
    // A followed redirect or a refused status needs no body.
    return hop.mode == Hop::Mode::deliver ? n : 0;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos && lower_ascii(std::string(line.substr(0, colon))) == "location") {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    hop.location = std::string(value);
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t n = size * count;
  if (hop.mode != Hop::Mode::deliver) return 0;
  if (hop.cancel != nullptr && hop.cancel->load()) {
    hop.cancelled = true;
    return 0;
  }
  if (auto error = (*hop.sink)(std::string_view(data, n))) {
    hop.sink_error = std::move(*error);
    return 0;
  }
  return n;
}

}  // namespace

ModelLibraryClient::ModelLibraryClient(std::unique_ptr<Handles> handles,
                                       const ModelLibrarySettings& library)
    : handles_(std::move(handles)), library_(&library) {}
ModelLibraryClient::ModelLibraryClient(ModelLibraryClient&&) noexcept = default;
ModelLibraryClient::~ModelLibraryClient() = default;

std::expected<ModelLibraryClient, std::string> build_model_library_client(
    const ModelLibrarySettings& library) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  auto handles = std::make_unique<ModelLibraryClient::Handles>();
  if (initialised) {
    handles->easy = curl_easy_init();
    handles->multi = curl_multi_init();
  }
  CURL* e = handles->easy;
  if (e == nullptr || handles->multi == nullptr) return std::unexpected(std::string(kCouldNotConnect));
  const bool ok =
      curl_easy_setopt(e, CURLOPT_USERAGENT, library.user_agent.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, library.scheme.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  if (!ok) return std::unexpected(std::string(kCouldNotConnect));
  return ModelLibraryClient(std::move(handles), library);
}

std::expected<long, GetFailure> ModelLibraryClient::get(const ParsedUrl& first,
                                                        const BodySink& sink,
                                                        const std::atomic<bool>* cancel) {
  using Kind = GetFailure::Kind;
  const auto deadline = std::chrono::steady_clock::now() + kRequestTimeout;
  CURL* e = handles_->easy;
  CURLM* m = handles_->multi;
  ParsedUrl url = first;
  for (std::size_t earlier = 1;; ++earlier) {
    Hop hop{.url = &url, .library = library_, .earlier_urls = earlier, .sink = &sink, .cancel = cancel};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(GetFailure{Kind::not_sent});
    if (curl_easy_setopt(e, CURLOPT_URL, url.text.c_str()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count())) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop) != CURLE_OK ||
        curl_multi_add_handle(m, e) != CURLM_OK)
      return std::unexpected(GetFailure{Kind::not_sent});
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done) break;
      if (cancel != nullptr && cancel->load()) {
        hop.cancelled = true;
        break;
      }
      curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
    curl_multi_remove_handle(m, e);
    if (hop.cancelled) return std::unexpected(GetFailure{Kind::cancelled});
    if (hop.sink_error) return std::unexpected(GetFailure{Kind::sink, std::move(*hop.sink_error)});
    switch (hop.mode) {
      case Hop::Mode::undecided:
        return std::unexpected(GetFailure{Kind::not_sent});
      case Hop::Mode::refused:
        return hop.status;
      case Hop::Mode::follow:
        url = std::move(*hop.next);
        continue;
      case Hop::Mode::deliver:
        if (!done || result != CURLE_OK) return std::unexpected(GetFailure{Kind::interrupted});
        return hop.status;
    }
  }
}

// ---- JSON GET and catalogue ----

std::expected<json::Value, std::string> get_model_library_json(const ModelLibrarySettings& library,
                                                               std::string_view path) {
  auto client = build_model_library_client(library);
  if (!client) return std::unexpected(std::move(client.error()));
  auto url = parse_absolute_url(library.api_base + std::string(path));
  if (!url) return std::unexpected(std::string(kCouldNotReach));
  std::string body;
  auto status = client->get(*url, [&body](std::string_view chunk) -> std::optional<std::string> {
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

json::Value catalog_entry(const ModelLibrarySettings& library, const std::string& id,
                          const json::Value& entry) {
  std::string creator;
  if (auto authors = entry.find("authors"); authors != entry.end() && authors->is_object()) {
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
  std::lock_guard lock(cache.mutex_);
  if (cache.catalog_ && !force) {
    const auto now = cache.clock_();
    if (now < cache.stored_at_ || now - cache.stored_at_ < kModelCatalogLifetime)
      return *cache.catalog_;
  }
  auto reply = get_model_library_json(library, "assets?t=models");
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->is_object()) return std::unexpected(std::string(kInvalidCatalog));
  json::Value catalog = json::Value::array();
  for (const auto& [id, entry] : reply->items()) {
    if (!is_model_id(id)) continue;
    if (!entry.is_object()) continue;
    auto type = entry.find("type");
    if (type == entry.end() || !type->is_number_integer() || *type != 2) continue;
    catalog.push_back(catalog_entry(library, id, entry));
  }
  cache.catalog_ = catalog;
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
  for (char32_t c : utils::decode_utf8_lossy(utils::trim_unicode_whitespace(query))) {
    lowered += utils::to_lower_full(c);
  }
  if (lowered.size() > kMaxSearchCodePoints) return std::unexpected(std::string(kSearchTooLong));
  auto catalog = fetch_model_catalog(cache, library, false);
  if (!catalog) return catalog;
  if (lowered.empty()) return catalog;
  const std::string text = utils::encode_utf8(lowered);
  auto reply = get_model_library_json(library, "search?q=" + form_urlencode(text) + "&t=models");
  if (!reply) return std::unexpected(std::move(reply.error()));
  const json::Value results =
      reply->is_object() ? member_or_null(*reply, "results") : json::Value(nullptr);

  const auto slug_of = [](const json::Value& element) {
    return element.is_object() ? member_or_null(element, "slug") : json::Value(nullptr);
  };
  if (results.is_array() && !results.empty()) {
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
    if (found == index.end()) return std::unexpected(std::string(kCatalogChanged));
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

void register_model_library_commands(shell::Dispatcher& dispatcher) {
  // A synchronous wrapper that spawns its body: the answer comes from the blocking pool.
  (void)dispatcher.register_deferred(
      "list_stock_models", [](shell::CommandCall&, shell::Resolver resolver) {
        shell::answer_from_blocking_pool(std::move(resolver), "", [] {
          return value_answer(list_stock_models(model_catalog_cache(), model_library_settings()));
        });
      });
  (void)dispatcher.register_deferred(
      "search_stock_models", [](shell::CommandCall& call, shell::Resolver resolver) {
        auto query = call.text("query");
        if (!query) return (void)resolver.resolve(std::unexpected(std::move(query.error())));
        shell::answer_from_blocking_pool(std::move(resolver), "", [query = std::move(*query)] {
          return value_answer(
              search_stock_models(model_catalog_cache(), model_library_settings(), query));
        });
      });
  (void)dispatcher.register_deferred(
      "stock_model_variants", [](shell::CommandCall& call, shell::Resolver resolver) {
        auto id = call.text("id");
        if (!id) return (void)resolver.resolve(std::unexpected(std::move(id.error())));
        shell::answer_from_blocking_pool(std::move(resolver), "", [id = std::move(*id)] {
          return value_answer(stock_model_variants(model_library_settings(), id));
        });
      });
}

}  // namespace quorvane::commands::stock_models
