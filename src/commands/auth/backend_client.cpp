/*
 * Posts one JSON object to the account backend over libcurl and gives back either the answer or an
 * error text that starts with a category code. exchange_auth_backend is the whole path: it writes
 * the body, checks the URL, builds a client for this one exchange, posts, and wipes its body and
 * the request text on the way out. An HTTP error status is not a failure at this level; the caller
 * judges the status and can turn the exchange into error text through detail::non_success_error.
 */
#include "commands/auth/backend_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <mutex>

#include "base/unicode_text.h"
#include "json/output.h"

namespace quorvane::commands::auth {

std::string_view http_reason_phrase(long status) {
  // The HTTP status code registry.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// The kind matters only for 401 and 403; other statuses become AUTH_BACKEND. A 401 from a refresh
// with the body " expired " gives AUTH_REFRESH_REJECTED:401 Unauthorized: expired, and a 500 with
// a blank body gives AUTH_BACKEND:500 Internal Server Error, with nothing after the phrase.
std::string map_auth_backend_error(long status, std::string_view body, AuthBackendEndpointKind kind) {
  std::string out;
  if (status == 401 || status == 403) {
    switch (kind) {
      case AuthBackendEndpointKind::General: out = "AUTH_FORBIDDEN:"; break;
      case AuthBackendEndpointKind::CodeExchange: out = "AUTH_INVALID_CODE:"; break;
      case AuthBackendEndpointKind::Refresh: out = "AUTH_REFRESH_REJECTED:"; break;
    }
  } else {
    out = "AUTH_BACKEND:";
  }
  out += std::to_string(status);
  out += ' ';
  const std::string_view phrase = http_reason_phrase(status);
  out += phrase.empty() ? std::string_view("<unknown status code>") : phrase;
  const std::string_view trimmed = base::trim_unicode_whitespace(body);
  if (!trimmed.empty()) {
    out += ": ";
    out += trimmed;
  }
  return out;
}

void wipe_secret_text(std::string& text) {
  // Must come before clear, which sets the size to zero. explicit_bzero is used because a compiler
  // may drop a plain memset of memory that is not read again.
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

std::string write_auth_request_body(const AuthRequestBody& body) {
  std::string out;
  json::TextOutput writer(out);
  writer.begin_object();
  for (const auto& member : body) {
    writer.key(member.name);
    writer.value(member.value);
  }
  writer.end_object();
  return out;
}

// --- The client ------------------------------------------------------------------------------

struct AuthHttpClient::Handle {
  CURL* curl = nullptr;
  // libcurl is given the addresses of this string and of the error buffer. They stay valid when an
  // AuthHttpClient is moved, because the handle lives on the heap and only its pointer changes
  // owner.
  std::string extra_ca_bundle;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    // Runs before the members are destroyed, so libcurl is finished while the buffers it points to
    // still exist.
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

AuthHttpClient::AuthHttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
AuthHttpClient::AuthHttpClient(AuthHttpClient&&) noexcept = default;
AuthHttpClient& AuthHttpClient::operator=(AuthHttpClient&&) noexcept = default;
AuthHttpClient::~AuthHttpClient() = default;

namespace {

std::string network_error(std::string_view description) {
  return "AUTH_NETWORK:" + std::string(description);
}

// Adds the policy's extra CA bundle to the certificates libcurl already trusts.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  // libcurl calls this while setting up a TLS connection, so a bundle that cannot be loaded shows
  // up as a failed post_json and not when the client is built.
  const auto* bundle = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr || X509_STORE_load_file(store, bundle->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// Where an answer body goes: at most kMaxAuthAnswerBytes, past which the transfer stops.
struct AnswerSink {
  std::string* body = nullptr;
  // Lets post_json tell this limit apart from other write errors.
  bool too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<AnswerSink*>(user);
  const size_t n = size * count;
  // Compares with the room left, since adding n to the size could overflow; the size never passes
  // the limit, so the subtraction cannot wrap. With 10 bytes of room a chunk of 10 is kept and one
  // of 11 is refused whole, leaving the earlier bytes in place.
  if (n > kMaxAuthAnswerBytes - sink->body->size()) {
    sink->too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  sink->body->append(data, n);
  return n;
}

}  // namespace

std::expected<AuthHttpClient, std::string> build_auth_http_client(const AuthBackendPolicy& policy,
                                                                 const AuthHttpOptions& options) {
  // libcurl's global setup runs once per process, and its result is kept so that each later call
  // reports the same failure.
  static std::once_flag global;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return std::unexpected(network_error(curl_easy_strerror(global_result)));

  auto handle = std::make_unique<AuthHttpClient::Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return std::unexpected(network_error("could not create the HTTP client"));
  CURL* curl = handle->curl;
  const char* protocols = policy.loopback_http ? "http,https" : "https";
  bool ok = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK;
  // A redirect comes back as the answer, so the body with its secrets is not sent on to another
  // address.
  ok = ok && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  // Keeps libcurl from using signals for its time-outs, which does not work well with several
  // threads.
  ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                              static_cast<long>(options.connect_timeout.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle->error) == CURLE_OK;
  if (ok && policy.extra_ca_bundle) {
    // Copied into the handle because CURLOPT_SSL_CTX_DATA keeps only the pointer, and add_extra_ca
    // reads it later, during the transfer.
    handle->extra_ca_bundle = policy.extra_ca_bundle->string();
    ok = curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca) == CURLE_OK &&
         curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &handle->extra_ca_bundle) == CURLE_OK;
  }
  if (!ok) return std::unexpected(network_error("the HTTP client does not support its settings"));
  return AuthHttpClient(std::move(handle));
}

std::expected<AuthHttpClient::Exchange, std::string> AuthHttpClient::post_json(const std::string& url,
                                                                              std::string_view body) {
  CURL* curl = handle_->curl;
  // Only the content type: libcurl's own Accept and Expect headers are taken out.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  if (headers != nullptr) headers = curl_slist_append(headers, "Accept:");
  if (headers != nullptr) headers = curl_slist_append(headers, "Expect:");
  if (headers == nullptr) return std::unexpected(network_error("out of memory"));
  Exchange exchange;
  AnswerSink sink{.body = &exchange.answer.body};
  // Otherwise text from an earlier post could be reported for this one.
  handle_->error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy the body, so it must live until the transfer ends. The explicit size is
  // needed because a string_view need not end in a null character.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  const CURLcode result = curl_easy_perform(curl);
  // The easy handle keeps its options between posts; clearing these two leaves it no pointer to
  // the freed list or to the caller's body.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
  curl_slist_free_all(headers);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  exchange.answer.status = status;
  if (result != CURLE_OK) {
    // The size limit is tested first, since libcurl knows it only as a write error.
    const std::string description =
        sink.too_large ? "the answer is larger than " + std::to_string(kMaxAuthAnswerBytes) + " bytes"
        : handle_->error[0] != '\0' ? std::string(handle_->error)
                                     : std::string(curl_easy_strerror(result));
    // No status line: no answer at all.
    if (status == 0) {
      wipe_secret_text(exchange.answer.body);
      return std::unexpected(network_error(description));
    }
    // The status arrived, so this is an answer with a broken body: a 401 cut off midway still
    // returns status 401. Callers must look at body_failure before they use the body.
    exchange.body_failure = description;
  }
  return exchange;
}

std::expected<AuthHttpClient::Exchange, std::string> exchange_auth_backend(const AuthBackendPolicy& policy,
                                                                          std::string_view base_url,
                                                                          std::string_view path,
                                                                          AuthRequestBody body,
                                                                          const AuthHttpOptions& options) {
  std::string text = write_auth_request_body(body);
  // The destructor wipes on each return from here on, including a refused URL. Being declared
  // before the client, it runs after the client is destroyed, when libcurl no longer has a use for
  // the text.
  struct Wiped {
    std::string& text;
    AuthRequestBody& body;
    ~Wiped() {
      wipe_secret_text(text);
      for (auto& member : body) {
        if (member.value.is_string()) wipe_secret_text(member.value.get_ref<std::string&>());
      }
    }
  } wiped{text, body};
  auto url = validate_auth_backend_url(base_url, path, policy);
  if (!url) return std::unexpected(std::move(url.error()));
  auto client = build_auth_http_client(policy, options);
  if (!client) return std::unexpected(std::move(client.error()));
  return client->post_json(*url, text);
}

namespace detail {

// Bytes that are not valid UTF-8 are replaced, which keeps the error text valid. With a broken
// body the text ends after the phrase, such as AUTH_FORBIDDEN:403 Forbidden for a General
// endpoint.
std::string non_success_error(const AuthHttpClient::Exchange& exchange, AuthBackendEndpointKind kind) {
  // A body that broke off counts as unreadable: the empty text.
  const std::string body = exchange.body_failure.empty()
                               ? base::encode_utf8(base::decode_utf8_lossy(exchange.answer.body))
                               : std::string();
  return map_auth_backend_error(exchange.answer.status, body, kind);
}

}  // namespace detail

}  // namespace quorvane::commands::auth
