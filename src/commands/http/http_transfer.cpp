#include "commands/http/http_transfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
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
  bool via_proxy = false;
  bool allow_loopback = false;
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

// Every socket of a transfer: a connection to a proxy is made as asked, any other only to a
// public address; a refused one fails the connection as an unreachable host does.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  const auto* t = static_cast<const Transfer*>(user);
  if (!t->via_proxy && !is_public_address(&address->addr, t->allow_loopback)) return CURL_SOCKET_BAD;
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool ipv4_is_public(std::uint32_t a, bool allow_loopback) {
  const auto in = [a](std::uint32_t net, int bits) {
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return (a & mask) == net;
  };
  if (in(0x7f000000, 8)) return allow_loopback;  // loopback
  return !(in(0x00000000, 8) ||                  // this network, unspecified
           in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) ||  // private
           in(0xa9fe0000, 16) ||                 // link-local
           in(0x64400000, 10) ||                 // shared address space
           in(0xe0000000, 4) ||                  // multicast
           in(0xf0000000, 4));                   // reserved, broadcast
}

bool host_matches_no_proxy(std::string_view host, std::string_view list) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view entry = trim_ows(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    if (entry == "*") return true;
    if (entry.starts_with('.')) entry.remove_prefix(1);
    if (entry.empty()) continue;
    const std::string e = lower(entry);
    if (host == e || (host.size() > e.size() && host.ends_with(e) && host[host.size() - e.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

bool may_reach_loopback(std::string_view url, const ConnectionPolicy& policy) {
  if (policy.loopback_hosts.empty()) return false;
  auto parts = platform::parse_url(url);
  return parts && std::find(policy.loopback_hosts.begin(), policy.loopback_hosts.end(), lower(parts->host)) !=
                      policy.loopback_hosts.end();
}

}  // namespace

bool is_public_address(const sockaddr* address, bool allow_loopback) {
  if (address->sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return ipv4_is_public(ntohl(v4.sin_addr.s_addr), allow_loopback);
  }
  if (address->sa_family != AF_INET6) return false;
  sockaddr_in6 v6;
  std::memcpy(&v6, address, sizeof v6);
  const std::uint8_t* b = v6.sin6_addr.s6_addr;
  const bool zero80 = std::all_of(b, b + 10, [](std::uint8_t x) { return x == 0; });
  if (zero80 && ((b[10] == 0xff && b[11] == 0xff) || (b[10] == 0 && b[11] == 0))) {
    // IPv4-mapped or IPv4-compatible: ::1 and :: are the IPv6 loopback and unspecified.
    const std::uint32_t v4 = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) |
                             (std::uint32_t{b[14]} << 8) | b[15];
    if (b[10] == 0 && v4 == 1) return allow_loopback;
    return ipv4_is_public(v4, allow_loopback);
  }
  if ((b[0] & 0xfe) == 0xfc) return false;                    // unique-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;    // link-local
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;    // site-local (deprecated)
  if (b[0] == 0xff) return false;                             // multicast
  return true;
}

std::optional<std::string> user_proxy_for(std::string_view url, const platform::EnvLookup& env) {
  auto parts = platform::parse_url(url);
  if (!parts) return std::nullopt;
  const auto set = [&env](std::string_view name) -> std::optional<std::string> {
    auto value = env(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
  };
  for (std::string_view name : {"no_proxy", "NO_PROXY"}) {
    if (auto list = set(name); list && host_matches_no_proxy(lower(parts->host), *list)) return std::nullopt;
  }
  // As libcurl reads them: the scheme's own variable (only the lower-case one for http),
  // then the one for every scheme.
  std::optional<std::string> proxy;
  if (parts->scheme == "https") {
    proxy = set("https_proxy");
    if (!proxy) proxy = set("HTTPS_PROXY");
  } else if (parts->scheme == "http") {
    proxy = set("http_proxy");
  }
  if (!proxy) proxy = set("all_proxy");
  if (!proxy) proxy = set("ALL_PROXY");
  return proxy;
}

namespace {

// libcurl's percent-encoding of `text` (every byte but ASCII letters, digits and "-._~"),
// with "%20" written as "+" when `plus_for_space`.
std::optional<std::string> escaped(std::string_view text, bool plus_for_space) {
  char* raw = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (raw == nullptr) return std::nullopt;
  std::string out;
  for (std::string_view rest = raw; !rest.empty();) {
    if (plus_for_space && rest.starts_with("%20")) {
      out += '+';
      rest.remove_prefix(3);
    } else {
      out += rest.front();
      rest.remove_prefix(1);
    }
  }
  curl_free(raw);
  return out;
}

}  // namespace

std::optional<std::string> build_url(std::string_view base, std::span<const std::string_view> segments,
                                     std::span<const std::pair<std::string_view, std::string_view>> query) {
  // The base, read and written back by libcurl's URL API; it carries no query or fragment.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(base).c_str(), 0) != CURLUE_OK) return std::nullopt;
  for (CURLUPart part : {CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
    char* present = nullptr;
    if (curl_url_get(u.get(), part, &present, 0) == CURLUE_OK) {
      curl_free(present);
      return std::nullopt;
    }
  }
  char* text = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out = text;
  curl_free(text);
  // Each segment and each query name and value encoded whole: a "/", "?", "#", "&" or "="
  // in one stays inside it, so a value arrives as the one parameter it is.
  for (std::string_view segment : segments) {
    auto part = escaped(segment, false);
    if (!part) return std::nullopt;
    if (!out.ends_with('/')) out += '/';
    out += *part;
  }
  char separator = '?';
  for (const auto& [name, value] : query) {
    auto n = escaped(name, true);
    auto v = escaped(value, true);
    if (!n || !v) return std::nullopt;
    out += separator;
    out += *n + "=" + *v;
    separator = '&';
  }
  return out;
}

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
  // The user's proxy, decided here and handed to libcurl, so that the address check knows
  // whether a connection goes to the proxy or to the host itself.
  const std::optional<std::string> proxy = user_proxy_for(request.url, platform::process_env());
  Transfer t{.handlers = &handlers,
             .cancel = request.cancel,
             .via_proxy = proxy.has_value(),
             .allow_loopback = may_reach_loopback(request.url, request.connection)};
  curl_slist* list = nullptr;
  for (const auto& h : request.headers) list = curl_slist_append(list, h.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(list, curl_slist_free_all);
  curl_slist* pinned = nullptr;
  for (const auto& r : request.connection.resolve) pinned = curl_slist_append(pinned, r.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_list(pinned, curl_slist_free_all);
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(c, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &t);
  if (!request.connection.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.connection.ca_file.c_str());
  if (resolve_list) curl_easy_setopt(c, CURLOPT_RESOLVE, resolve_list.get());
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
  std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(nullptr, curl_mime_free);
  if (!request.form.empty()) {
    form.reset(curl_mime_init(c));
    bool built = form != nullptr;
    for (const auto& p : request.form) {
      if (!built) break;
      curl_mimepart* part = curl_mime_addpart(form.get());
      built = part != nullptr && curl_mime_name(part, p.name.c_str()) == CURLE_OK &&
              (!p.filename || curl_mime_filename(part, p.filename->c_str()) == CURLE_OK) &&
              (!p.type || curl_mime_type(part, p.type->c_str()) == CURLE_OK) &&
              curl_mime_data(part, p.data.data(), p.data.size()) == CURLE_OK;
    }
    if (!built) {
      out.error = "could not prepare the form data";
      return out;
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
  } else if (request.method == "POST" || request.send_body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  if (request.method != "POST" && request.send_body) {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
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
