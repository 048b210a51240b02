/*
 * Searches a stock media service through the signed-in backend and downloads chosen files into the
 * application's data folder. A search validates its arguments, loads the refresh token, posts a
 * JSON body and returns the reply as freshly written JSON. A download checks the URL, follows
 * redirects itself, one request per step, and streams the body into a partial file that gets its
 * final name only when whole. In both, the HTTP callbacks can only continue or stop, so they leave
 * their verdict in local variables that are read after the exchange. Running downloads share a
 * locked list of stop flags, through which another thread can end them.
 */
#include "commands/stock_media/stock_media.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "base/atomic_file.h"
#include "base/unicode_text.h"
#include "base/whatwg_url.h"
#include "commands/auth/backend_url.h"
#include "commands/http/http_transfer.h"
#include "json/output.h"
#include "json/record.h"
#include "logging/log.h"
#include "platform/url.h"

namespace quorvane::commands::stock_media {

namespace qj = quorvane::json;
namespace fs = std::filesystem;
using http::HttpExchange;
using http::HttpHandlers;
using http::HttpHead;
using http::HttpOutcome;
using http::HttpRequest;
using http::http_client_available;
using http::http_exchange;
using http::resolve_url;
using namespace std::chrono_literals;

// serialize_stock_media_kind writes the same two words into the request body, so the two must be
// changed together.
inline const auto& describe(qj::tag<StockMediaKind>) {
  static const auto desc = qj::enumeration<StockMediaKind>({"photo", "video"});
  return desc;
}

// Each filter may be missing, and a missing one is left out when written: with only a minimum
// width of 800 the text is {"minWidth":800}. Unknown names are refused.
inline const auto& describe(qj::tag<StockSearchFilters>) {
  static const auto desc = qj::record<StockSearchFilters>("StockSearchFilters")
                               .field("order", &StockSearchFilters::order)
                               .optional()
                               .omit_none()
                               .field("editorsChoice", &StockSearchFilters::editorsChoice)
                               .optional()
                               .omit_none()
                               .field("minWidth", &StockSearchFilters::minWidth)
                               .optional()
                               .omit_none()
                               .field("minHeight", &StockSearchFilters::minHeight)
                               .optional()
                               .omit_none()
                               .field("orientation", &StockSearchFilters::orientation)
                               .optional()
                               .omit_none()
                               .field("color", &StockSearchFilters::color)
                               .optional()
                               .omit_none()
                               .field("videoType", &StockSearchFilters::videoType)
                               .optional()
                               .omit_none()
                               .deny_unknown_fields();
  return desc;
}

namespace {

constexpr std::string_view kLogTarget = "quorvane::stock_media";
constexpr std::string_view kSearchPath = "/v1/stock/search";
// 2 MiB. A reply of exactly this size is still accepted.
constexpr std::size_t kMaxReply = 2'097'152;
constexpr std::uint32_t kMaxPage = 21;
// Counted in decoded characters, unlike the filter text limit below, which counts bytes.
constexpr std::size_t kMaxQueryChars = 100;
constexpr std::size_t kMaxFilterText = 32;
constexpr std::uint32_t kMaxDimension = 20000;
// The request counter starts at 1, so redirects from requests 1 to 4 are followed and one from
// request 5 is not: at most five requests per download.
constexpr int kMaxRedirectHistory = 4;

constexpr std::string_view kInvalidSearch = "Invalid stock media search.";
constexpr std::string_view kSignIn = "Sign in to browse stock media.";
constexpr std::string_view kNoSearchClient = "Could not start stock media search.";
constexpr std::string_view kUnreachable = "Could not reach the stock media library. Please try again.";
constexpr std::string_view kSignInAgain = "Sign in again to browse stock media.";
constexpr std::string_view kRateLimited = "Stock media search limit reached. Please try again later.";
constexpr std::string_view kNotYet = "Stock media is not available yet. Please try again later.";
constexpr std::string_view kTooLarge = "Stock media response was too large.";
constexpr std::string_view kInterrupted = "Stock media search was interrupted.";
constexpr std::string_view kInvalidReply = "Stock media returned an invalid response.";

constexpr std::string_view kInvalidUrl = "Invalid stock media URL.";
constexpr std::string_view kNoDownloadClient = "Could not start stock media download.";
constexpr std::string_view kDownloadUnreachable = "Could not download stock media. Please try again.";
constexpr std::string_view kDownloadFailed = "Stock media download failed.";
constexpr std::string_view kUnsupported = "Stock media returned an unsupported file.";
constexpr std::string_view kFileTooLarge = "Stock media file is too large to import.";
constexpr std::string_view kNoStorage = "Could not locate stock media storage.";
constexpr std::string_view kNoStorageFolder = "Could not create stock media storage.";
constexpr std::string_view kNotSaved = "Could not save stock media.";
constexpr std::string_view kDownloadInterrupted = "Stock media download was interrupted.";
constexpr std::string_view kEmptyFile = "Stock media returned an empty file.";

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// What a download of one kind must satisfy. The size limit is in bytes and is applied twice, to
// the announced length and to the bytes that arrive. The extension follows the requested kind, not
// the content type of the answer.
struct KindRules {
  std::string_view content_prefix;
  std::uint64_t size_limit;
  std::string_view extension;
};

KindRules rules_of(StockMediaKind kind) {
  // 256 MiB for a video, 40 MiB for a photo.
  if (kind == StockMediaKind::video) return {"video/", 268'435'456, "mp4"};
  return {"image/", 41'943'040, "jpg"};
}

// The whole text must be a number from 1 to 65535: "8080" gives 8080, while "", "0", "80a" and
// "65536" give nothing.
std::optional<std::uint16_t> port_number(std::string_view text) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The request reached the head: the status decides the answer.
std::optional<std::string_view> search_status_error(long status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 401) return kSignInAgain;
  if (status == 429) return kRateLimited;
  if (status == 503) return kNotYet;
  // Every status not named above ends here, for example 403, 500 or a redirect, which a search
  // does not follow.
  return kUnreachable;
}

// Limits are inclusive, and a missing category or filter passes. An empty query passes too.
bool valid_search(const StockSearchArgs& a) {
  if (!base::is_valid_utf8(a.query)) return false;
  // The UTF-8 check above makes this a count of real characters: 100 two-byte letters pass
  // although they take 200 bytes.
  if (base::decode_utf8_lossy(a.query).size() > kMaxQueryChars) return false;
  if (a.page < 1 || a.page > kMaxPage) return false;
  if (a.category && a.category->size() > kMaxFilterText) return false;
  const auto& f = a.filters;
  for (const auto* text : {&f.order, &f.orientation, &f.color, &f.videoType}) {
    if (*text && (*text)->size() > kMaxFilterText) return false;
  }
  if (f.minWidth && *f.minWidth > kMaxDimension) return false;
  if (f.minHeight && *f.minHeight > kMaxDimension) return false;
  return true;
}

// A content type the kind accepts: visible ASCII and tabs only, at least 6 bytes, beginning
// with the kind's prefix exactly.
bool accepted_content_type(std::optional<std::string_view> value, std::string_view prefix) {
  if (!value || value->size() < 6) return false;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return value->starts_with(prefix);
}

// The answers that send the client elsewhere.
bool is_redirect_status(long status) {
  // Other 3xx codes, such as 304, are not treated as redirects and fail the download's status
  // check.
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Overwrites the bytes of `text` (the compiler may not drop it) and empties it.
void wipe(std::string& text) {
  explicit_bzero(text.data(), text.size());
  text.clear();
}

// Wipes a text holding the refresh token when the search ends, whatever its outcome.
struct WipedOnExit {
  // A reference, so the wiper must be declared after the string it wipes; it is then destroyed
  // first, while the string still exists.
  std::string& text;
  ~WipedOnExit() { wipe(text); }
};

// A length that is not a plain number, such as "12a" or "-5", counts as not given. That is enough
// because the download also counts the bytes it receives.
std::optional<std::uint64_t> exact_length(const HttpHead& head) {
  auto value = head.header("content-length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

constexpr std::string_view kSavedPrefix = "pixabay-";
constexpr std::string_view kPartSuffix = ".tmp";

// The file a download writes before it is complete: the saved file's name between "." and
// ".tmp", in the same folder, so that the saved name only ever names a whole file.
fs::path partial_path_of(const fs::path& saved) {
  return saved.parent_path() / ("." + saved.filename().string() + std::string(kPartSuffix));
}

// Whether `name` is the partial file of a download: ".", "pixabay-", an id in decimal, "-",
// a version-4 UUID, ".jpg" or ".mp4", then ".tmp".
bool is_partial_download_name(std::string_view name) {
  constexpr size_t kUuid = 36;
  if (!name.starts_with(".") || !name.ends_with(kPartSuffix)) return false;
  // Strips the leading dot and ".tmp". For the name ".tmp" alone the length wraps round to npos,
  // substr yields "tmp", and the prefix test below refuses it.
  name = name.substr(1, name.size() - 1 - kPartSuffix.size());
  if (!name.starts_with(kSavedPrefix) || !(name.ends_with(".jpg") || name.ends_with(".mp4"))) {
    return false;
  }
  // The 4 is the length of ".jpg" or ".mp4". From ".pixabay-7-UUID.jpg.tmp" this leaves "7-UUID".
  name = name.substr(kSavedPrefix.size(), name.size() - kSavedPrefix.size() - 4);
  // At least one digit and the dash must precede the 36 characters of the UUID, so the shortest
  // accepted rest has 38.
  if (name.size() < kUuid + 2 || name[name.size() - kUuid - 1] != '-') return false;
  const std::string_view id = name.substr(0, name.size() - kUuid - 1);
  return id.find_first_not_of("0123456789") == std::string_view::npos &&
         base::is_uuid_v4_text(name.substr(name.size() - kUuid));
}

// The downloads running now, each by its stop flag, so that the end of the editor can stop
// them. Never destroyed: a download may still end on its thread while the process exits.
struct RunningDownloads {
  // Guards `flags`, which downloads change from their own threads while a stop may walk through
  // it.
  std::mutex mutex;
  std::set<std::shared_ptr<std::atomic<bool>>> flags;
};

RunningDownloads& running_downloads() {
  static auto* const running = new RunningDownloads;
  return *running;
}

// One download's stop flag, listed among the running downloads for the download's life.
class RunningDownload {
public:
  RunningDownload() {
    std::lock_guard lock(running_downloads().mutex);
    running_downloads().flags.insert(flag_);
  }
  // Takes the same lock as stop_stock_media_downloads, so a flag is not removed while that
  // function goes through the list.
  ~RunningDownload() {
    std::lock_guard lock(running_downloads().mutex);
    running_downloads().flags.erase(flag_);
  }
  // A copy would share the flag and, on its own end, unlist it while the original download still
  // runs.
  RunningDownload(const RunningDownload&) = delete;
  RunningDownload& operator=(const RunningDownload&) = delete;
  // Valid only as long as this object; the download keeps it alive across all its requests.
  const std::atomic<bool>* flag() const { return flag_.get(); }

private:
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace

std::string_view serialize_stock_media_kind(StockMediaKind kind) {
  return kind == StockMediaKind::video ? "video" : "photo";
}

std::string serialize_stock_search_filters(const StockSearchFilters& filters) {
  return qj::to_text(filters);
}

std::string stock_search_request_body(const StockSearchArgs& args, std::string_view refresh_token) {
  // Trimmed only for sending: the length limit in valid_search applies to the query as it was
  // given, spaces included.
  const std::string query(base::trim_unicode_whitespace(args.query));
  const std::string filters = serialize_stock_search_filters(args.filters);
  // Room for every member at its longest (a quoted text at most six bytes per byte), so the
  // text is never moved while the token is in it and no copy of it is left behind.
  std::string out;
  out.reserve(128 + 6 * (query.size() + args.category.value_or("").size() + refresh_token.size()) +
              filters.size());
  out += "{\"kind\":";
  qj::append_quoted(out, serialize_stock_media_kind(args.kind));
  out += ",\"query\":";
  qj::append_quoted(out, query);
  out += ",\"category\":";
  // A missing category is sent as null, whereas missing filters are left out.
  if (args.category) {
    qj::append_quoted(out, *args.category);
  } else {
    out += "null";
  }
  out += ",\"page\":";
  out += std::to_string(args.page);
  out += ",\"filters\":";
  out += filters;
  out += ",\"refreshToken\":";
  qj::append_quoted(out, refresh_token);
  out += "}";
  return out;
}

// Used for the first URL and again for each redirect target, so a redirect cannot lead to a place
// that the caller could not have named directly.
bool is_allowed_stock_media_url(std::string_view url, const StockMediaSettings& settings) {
  auto p = platform::parse_url(url);
  if (!p || p->scheme != settings.scheme) return false;
  // An empty user name is let through, but any password, even an empty one, is refused.
  if ((p->user && !p->user->empty()) || p->password) return false;
  if (p->port) {
    // The default port, written out, is dropped by the parser and counts as none.
    auto n = port_number(*p->port);
    const std::uint16_t default_port = p->scheme == "https" ? 443 : 80;
    if (!n) return false;
    // A configured port must be matched exactly. Without one only the scheme's default passes: for
    // https, 443 is accepted and 8443 refused.
    if (settings.port ? *n != *settings.port : *n != default_port) return false;
  } else if (settings.port) {
    // The settings demand a port that the URL does not name.
    return false;
  }
  // The path must lie under the prefix also once percent-encoded dot segments are taken as
  // such, as the host may read them.
  const auto standard = base::parsed_url_path(url);
  if (!standard) return false;
  // Both readings of the path must agree. "/photo/%2e%2e/x" begins with "/photo/" as written, but
  // its standard form is "/x", so it is refused.
  const auto under = [&](std::string_view prefix) {
    return p->path.starts_with(prefix) && standard->starts_with(prefix);
  };
  // The prefixes belong to their hosts: "/get/" on the media host or "/photo/" on the web host
  // does not pass.
  const bool media = p->host == settings.media_host && (under("/photo/") || under("/video/"));
  const bool web = p->host == settings.web_host && under("/get/");
  return media || web;
}

std::expected<std::string, std::string> search_stock_media(const StockSearchArgs& args,
                                                           const StockMediaServices& services) {
  if (!valid_search(args)) return fail(kInvalidSearch);
  auto token = auth::load_auth_store({.env = services.env});
  if (!token) return std::unexpected(std::move(token.error()));
  // An error from the store was passed on above; an empty result means that nobody is signed in.
  if (!*token) return fail(kSignIn);
  // It needs a name: an unnamed object would be destroyed at the end of this statement and wipe
  // the token before it is used.
  const WipedOnExit token_wiped{**token};
  std::string client_error;
  if (!http_client_available(client_error)) return fail(kNoSearchClient);
  auto base = auth::auth_backend_base_url(services.env);
  if (!base) return std::unexpected(std::move(base.error()));
  auto url = auth::validate_auth_backend_url(*base, kSearchPath);
  if (!url) return std::unexpected(std::move(url.error()));

  HttpRequest request{.method = "POST",
                      .url = std::move(*url),
                      .body = stock_search_request_body(args, **token),
                      .headers = {"Content-Type: application/json", "Expect:"},
                      .connect_timeout = std::nullopt,
                      .total_timeout = 25s,
                      .connection = services.settings.connection};
  const WipedOnExit body_wiped{request.body};
  std::string body;
  bool too_large = false;
  long status = 0;
  HttpHandlers handlers{
      .on_head = [&](const HttpHead& head) {
        // Kept outside the callback because the exchange's outcome does not carry it. For an error
        // status the callback returns false, which stops before any of the error's body is
        // collected.
        status = head.status;
        return !search_status_error(head.status).has_value();
      },
      .on_chunk = [&](std::span<const char> chunk) {
        // Tested before appending, so the collected body never exceeds the limit.
        if (body.size() + chunk.size() > kMaxReply) {
          too_large = true;
          return false;
        }
        body.append(chunk.data(), chunk.size());
        return true;
      }};
  HttpExchange exchange = http_exchange(request, handlers);
  // Shortens the time the token stays in memory. The wiper above still covers earlier exits and
  // finds an empty string after this.
  wipe(request.body);
  // Handled first, because without a head `status` is still 0 and the cause would be lost without
  // this log line.
  if (exchange.outcome == HttpOutcome::no_head) {
    QV_WARN(kLogTarget, "stock media search failed", {"error", exchange.error});
    return fail(kUnreachable);
  }
  // The status and the size flag come before the general outcome test: a stop made by the
  // callbacks also leaves the exchange incomplete, and would otherwise be reported as an
  // interruption.
  if (auto error = search_status_error(status)) return fail(*error);
  if (too_large) return fail(kTooLarge);
  if (exchange.outcome != HttpOutcome::complete) return fail(kInterrupted);
  // A reply that repeats the token is not passed on.
  if (body.find(**token) != std::string::npos) return fail(kInvalidReply);
  // Parsing and writing again means that only well-formed JSON is passed on, in this program's own
  // formatting and not byte for byte as received.
  auto value = qj::from_text<qj::Value>(body);
  if (!value) return fail(kInvalidReply);
  return qj::to_text(*value);
}

// Returns the path of the saved file. Failures found once the answer has begun are collected in
// `failure` and leave through the shared clean-up after the loop, which removes the partial file.
std::expected<std::string, std::string> download_stock_media(const StockDownloadArgs& args,
                                                             const StockMediaServices& services) {
  const StockMediaSettings& settings = services.settings;
  if (!is_allowed_stock_media_url(args.url, settings)) return fail(kInvalidUrl);
  std::string client_error;
  if (!http_client_available(client_error)) return fail(kNoDownloadClient);
  const KindRules rules = rules_of(args.kind);
  // One limit of 180 seconds for the whole download, redirects included. The steady clock keeps it
  // unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + 180s;

  // The saved file, made once the answer's head has passed every check. The body goes to its
  // partial file, held locked (`flock`) from its creation to its rename to the saved name, so
  // that a download cut off by a crash or a kill leaves no half file under that name.
  fs::path target;
  fs::path partial;
  // Empty until the partial file exists, which is how the clean-up knows whether there is a file
  // to rename or delete.
  base::UniqueFd held;
  std::uint64_t total = 0;
  std::optional<std::string> failure;  // a failure found while the answer arrived
  std::optional<std::string> redirect;

  // Stopped by the end of the editor (`stop_stock_media_downloads`), also while the library
  // sends nothing.
  const RunningDownload running;
  std::string url = args.url;
  // Each turn makes one request; only an accepted redirect starts another.
  for (int history = 1;; ++history) {
    // Time left for this request: if redirects have used 10 seconds, 170 remain. Once the deadline
    // has passed the value is zero or negative, so the request gets at least 1 ms instead.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    HttpRequest request{.method = "GET",
                        .url = url,
                        .body = {},
                        .headers = {},
                        .connect_timeout = 15s,
                        .total_timeout = std::max(left, std::chrono::milliseconds(1)),
                        .connection = settings.connection,
                        .cancel = running.flag()};
    // Without this, the target from the previous turn would still be set after the final answer
    // and the loop would go round again.
    redirect.reset();
    HttpHandlers handlers{
        .on_head = [&](const HttpHead& head) {
          if (is_redirect_status(head.status)) {
            // Followed only while at most four URLs precede it, and only to an allowed URL.
            auto location = head.header("location");
            auto next = location ? resolve_url(url, *location) : std::nullopt;
            // A redirect that fails this test falls through to the status check below and ends as
            // a failed download. A relative location has already been resolved against the current
            // URL.
            if (history <= kMaxRedirectHistory && next && is_allowed_stock_media_url(*next, settings)) {
              redirect = *next;
              return false;
            }
          }
          if (head.status < 200 || head.status > 299) {
            failure = std::string(kDownloadFailed);
            return false;
          }
          if (!accepted_content_type(head.header("content-type"), rules.content_prefix)) {
            failure = std::string(kUnsupported);
            return false;
          }
          // Refuses an oversized file before anything is written. An answer without a usable
          // length passes and is measured as it arrives.
          if (auto length = exact_length(head); length && *length > rules.size_limit) {
            failure = std::string(kFileTooLarge);
            return false;
          }
          auto data = platform::known_folder(platform::KnownFolder::AppData, services.env);
          if (!data) {
            failure = std::string(kNoStorage);
            return false;
          }
          const fs::path folder = *data / "stock-media";
          std::error_code ec;
          // A folder that already exists is not an error here.
          fs::create_directories(folder, ec);
          if (ec) {
            failure = std::string(kNoStorageFolder);
            return false;
          }
          // What downloads cut off before their end (a crash, a kill) left behind goes first;
          // a download in progress, of this program or another, holds its file and keeps it.
          base::remove_unheld_files(folder, is_partial_download_name);
          // The random part gives two downloads of the same item different names, in the form
          // "pixabay-7-UUID.mp4". is_partial_download_name relies on this layout, so both must
          // change together.
          target = folder / (std::string(kSavedPrefix) + std::to_string(args.id) + "-" +
                             base::random_uuid_v4() + "." + std::string(rules.extension));
          partial = partial_path_of(target);
          held = base::create_held_file(partial);
          if (!held) {
            failure = std::string(kNotSaved);
            return false;
          }
          return true;
        },
        .on_chunk = [&](std::span<const char> chunk) {
          // Counted before writing, so no more than the limit reaches the file; a body of exactly
          // the limit is accepted.
          total += chunk.size();
          if (total > rules.size_limit) {
            failure = std::string(kFileTooLarge);
            return false;
          }
          if (!base::write_all(held.get(), std::as_bytes(chunk))) {
            failure = std::string(kNotSaved);
            return false;
          }
          return true;
        }};
    HttpExchange exchange = http_exchange(request, handlers);
    // Looked at before the redirect, so that a stopped download does not go on to another request.
    if (exchange.outcome == HttpOutcome::cancelled) {
      failure = std::string(kDownloadInterrupted);
      break;
    }
    // Must precede the outcome tests, since the callback itself broke off this exchange.
    if (redirect) {
      url = *redirect;
      continue;
    }
    // Returning directly skips no clean-up: the partial file is created only after a head has
    // passed its checks, and redirects end before that point.
    if (exchange.outcome == HttpOutcome::no_head) {
      QV_WARN(kLogTarget, "stock media download failed", {"error", exchange.error});
      return fail(kDownloadUnreachable);
    }
    // A more exact reason already set by a callback is kept.
    if (!failure && exchange.outcome == HttpOutcome::body_failed) {
      failure = std::string(kDownloadInterrupted);
    }
    // The partial file already exists in this case and is deleted below.
    if (!failure && total == 0) failure = std::string(kEmptyFile);
    break;
  }
  if (held) {
    // The bytes reach the disk before the saved name does; the rename never replaces a file.
    if (!failure && (::fsync(held.get()) != 0 || base::rename_no_replace_errno(partial, target) != 0)) {
      failure = std::string(kNotSaved);
    }
    // Also reached when the sync or the rename failed, with the file still under its partial name.
    if (failure) ::unlink(partial.c_str());  // a failure to delete it is ignored
    // Released only after the rename or the delete. Earlier, another download clearing unheld
    // files could remove the partial file before it got its final name.
    held.reset();
    // Makes the new name itself lasting, as syncing the file covers only its contents.
    if (!failure) base::flush_folder(target.parent_path());
  }
  if (failure) return std::unexpected(std::move(*failure));
  // Bytes in the path that are not valid UTF-8 are replaced, so the text can be put into a JSON
  // answer.
  return base::encode_utf8(base::decode_utf8_lossy(target.string()));
}

// Only raises the flags and does not wait for the downloads to end. A download that starts later
// lists a fresh flag and is not affected.
void stop_stock_media_downloads() {
  std::lock_guard lock(running_downloads().mutex);
  for (const auto& flag : running_downloads().flags) flag->store(true);
}

namespace {

// For text that is already JSON, such as a search reply; it is not quoted again.
shell::CommandResult answer(std::expected<std::string, std::string> text) {
  if (!text) return std::unexpected(std::move(text.error()));
  return shell::Answer::from_json_text(std::move(*text));
}

// Moves a value into `out`, or its error text into `error` with `out` left as it was. The bool
// result lets the handlers chain their reads.
template <class T>
bool take(std::expected<T, std::string> in, T& out, std::string& error) {
  if (!in) {
    error = std::move(in.error());
    return false;
  }
  out = std::move(*in);
  return true;
}

}  // namespace

void register_stock_media_commands(shell::Dispatcher& dispatcher, StockMediaServices services) {
  (void)dispatcher.register_command("search_stock_media", [services](shell::CommandCall& call) {
    StockSearchArgs args;
    std::string error;
    // The chain stops at the first argument that cannot be read, so `error` holds that argument's
    // message.
    if (!take(call.arg<StockMediaKind>("kind"), args.kind, error) ||
        !take(call.text("query"), args.query, error) ||
        !take(call.optional_text("category"), args.category, error) ||
        !take(call.arg<std::uint32_t>("page"), args.page, error) ||
        !take(call.strict_arg<StockSearchFilters>("filters"), args.filters, error)) {
      return shell::CommandResult(std::unexpected(std::move(error)));
    }
    return answer(search_stock_media(args, services));
  });
  (void)dispatcher.register_command("download_stock_media", [services](shell::CommandCall& call) {
    StockDownloadArgs args;
    std::string error;
    if (!take(call.text("url"), args.url, error) ||
        !take(call.arg<StockMediaKind>("kind"), args.kind, error) ||
        !take(call.u64("id"), args.id, error)) {
      return shell::CommandResult(std::unexpected(std::move(error)));
    }
    auto path = download_stock_media(args, services);
    if (!path) return shell::CommandResult(std::unexpected(std::move(path.error())));
    std::string text;
    // The path is plain text and must be quoted to become JSON, unlike the search reply.
    qj::append_quoted(text, *path);
    return shell::CommandResult(shell::Answer::from_json_text(std::move(text)));
  });
}

}  // namespace quorvane::commands::stock_media
