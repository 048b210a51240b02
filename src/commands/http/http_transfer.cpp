#include "commands/http/http_transfer.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/url.h"

namespace quorvane::commands::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

bool global_init(std::string& error) {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) error = curl_easy_strerror(code);
  return code == CURLE_OK;
}

struct Transfer {
  const HttpHandlers* handlers = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  HttpHead head;
  bool head_done = false;
  bool stopped = false;
  bool cancelled = false;
};

bool cancel_raised(Transfer& t) {
  if (t.cancel != nullptr && t.cancel->load()) t.cancelled = true;
  return t.cancelled;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer): a fresh head.
    t->head = HttpHead{};
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) t->head.status = std::strtol(std::string(line.substr(sp + 1, 3)).c_str(), nullptr, 10);
    return n;
  }
  const std::string_view body = trim_ows(line);
  if (body.empty()) {
    if (t->head.status >= 200 || t->head.status < 100) {
      t->head_done = true;
      if (t->handlers->on_head && !t->handlers->on_head(t->head)) {
        t->stopped = true;
        return 0;
      }
    }
    return n;
  }
  const size_t colon = body.find(':');
  if (colon != std::string_view::npos) {
    t->head.headers.emplace_back(lower(body.substr(0, colon)), std::string(trim_ows(body.substr(colon + 1))));
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (cancel_raised(*t)) return CURL_WRITEFUNC_ERROR;
  if (t->handlers->on_chunk && !t->handlers->on_chunk(std::span<const char>(data, n))) {
    t->stopped = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

}  // namespace

std::optional<std::string_view> HttpHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

bool http_client_available(std::string& error) { return global_init(error); }

HttpExchange http_exchange(const HttpRequest& request, const HttpHandlers& handlers) {
  HttpExchange out;
  if (!global_init(out.error)) return out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!curl || !multi) {
    out.error = "could not create the HTTP client";
    return out;
  }
  Transfer t{.handlers = &handlers, .cancel = request.cancel};
  curl_slist* list = nullptr;
  for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  if (request.connect_timeout) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout->count()));
  }
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);

  // The transfer runs on a multi handle so that the cancel flag is looked at while nothing
  // arrives, not only between chunks.
  CURLM* m = multi.get();
  CURLcode code = CURLE_FAILED_INIT;
  bool done = false;
  if (curl_multi_add_handle(m, c) == CURLM_OK) {
    while (!done) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
          code = msg->data.result;
          done = true;
        }
      }
      if (done || cancel_raised(t)) break;
      curl_multi_poll(m, nullptr, 0, 100, nullptr);
    }
    curl_multi_remove_handle(m, c);
  }
  out.head = std::move(t.head);
  if (t.cancelled) {
    out.outcome = HttpOutcome::cancelled;
  } else if (t.stopped) {
    out.outcome = HttpOutcome::stopped;
  } else if (!t.head_done) {
    out.outcome = HttpOutcome::no_head;
  } else if (!done || code != CURLE_OK) {
    out.outcome = HttpOutcome::body_failed;
  } else {
    out.outcome = HttpOutcome::complete;
  }
  if (t.cancelled) {
    out.error = "cancelled";
  } else if (!done) {
    out.error = "the HTTP transfer could not run";
  } else if (code != CURLE_OK) {
    out.error = curl_easy_strerror(code);
  }
  return out;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view location) {
  auto from = platform::Url::parse(base);
  auto target = from ? from->resolve(location) : std::nullopt;
  if (!target) return std::nullopt;
  return std::move(target->text);
}

}  // namespace quorvane::commands::http
