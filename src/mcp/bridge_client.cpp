#include "mcp/bridge_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <variant>
#include <vector>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "base/unique_fd.h"

namespace quorvane::mcp {
namespace {

// The deepest nesting of arrays and objects that a file or a reply may have, the value itself
// counting as the first level. The editor writes nothing deeper (its replies carry values that
// its own reader took in), and the steps after reading (copies, the tool result's text) walk
// values recursively, so a deeper text is refused as it is read.
constexpr int kMaxReplyDepth = 128;

// Parses one JSON value that only whitespace may surround; a byte-order mark is no whitespace.
// `top_keys` receives every key of a top-level object, repeats included.
std::expected<json::Value, std::monostate> parse_whole(std::string_view text,
                                                       std::vector<std::string>* top_keys) {
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::monostate{});
  bool too_deep = false;
  json::Value::parser_callback_t cb = [&](int d, json::Value::parse_event_t event,
                                          json::Value& parsed) {
    if ((event == json::Value::parse_event_t::object_start ||
         event == json::Value::parse_event_t::array_start) &&
        d >= kMaxReplyDepth) {
      // Dropped while reading (the parser itself keeps no recursion); the text is refused.
      too_deep = true;
      return false;
    }
    if (event == json::Value::parse_event_t::key && d == 1 && top_keys != nullptr)
      top_keys->push_back(parsed.get<std::string>());
    return true;
  };
  json::Value v = json::Value::parse(text.begin(), text.end(), cb, /*allow_exceptions=*/false);
  if (v.is_discarded() || too_deep) return std::unexpected(std::monostate{});
  return v;
}

using Fd = base::UniqueFd;

std::expected<std::string, std::string> read_bridge_bytes(const std::filesystem::path& path) {
  // No file has a NUL byte in its path: the system would be given the text before it and
  // read another file in its place.
  if (path.native().find('\0') != std::string::npos)
    return std::unexpected(std::string(kConnectionUnavailable));
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // A link at the path is refused as the file it is, not as a missing one.
    if (errno == ELOOP) return std::unexpected(std::string(kInvalidConnectionFile));
    // Only an entry that cannot be looked at is unavailable; one that exists but cannot be
    // opened (a socket, a file without read access) is judged by what it is.
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0)
      return std::unexpected(std::string(kConnectionUnavailable));
    if (!S_ISREG(entry.st_mode) || entry.st_size < 0 ||
        static_cast<std::uint64_t>(entry.st_size) > kBridgeFileLimit)
      return std::unexpected(std::string(kInvalidConnectionFile));
    return std::unexpected(std::string(kCannotReadConnectionFile));
  }
  Fd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::string(kCannotReadConnectionFile));
  if (!S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > kBridgeFileLimit)
    return std::unexpected(std::string(kInvalidConnectionFile));
  // One byte more than the limit is asked for, so a file that grew after fstat is caught.
  std::string bytes(kBridgeFileLimit + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(kCannotReadConnectionFile));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kBridgeFileLimit) return std::unexpected(std::string(kInvalidConnectionFile));
  bytes.resize(got);
  return bytes;
}

// The named string members of a top-level object, each exactly once; `closed` refuses others.
std::expected<std::map<std::string, std::string>, std::string> read_record(
    const std::filesystem::path& path, std::initializer_list<std::string_view> names,
    bool closed) {
  auto bytes = read_bridge_bytes(path);
  if (!bytes) return std::unexpected(bytes.error());
  std::vector<std::string> keys;
  auto value = parse_whole(*bytes, &keys);
  if (!value || !value->is_object()) return std::unexpected(std::string(kInvalidConnectionFile));
  std::set<std::string> seen;
  for (const auto& k : keys) {
    bool known = false;
    for (auto n : names) known = known || k == n;
    if (!known) {
      if (closed) return std::unexpected(std::string(kInvalidConnectionFile));
      continue;
    }
    if (!seen.insert(k).second) return std::unexpected(std::string(kInvalidConnectionFile));
  }
  std::map<std::string, std::string> out;
  for (auto n : names) {
    auto it = value->find(n);
    if (it == value->end() || !it->is_string())
      return std::unexpected(std::string(kInvalidConnectionFile));
    out.emplace(std::string(n), it->get<std::string>());
  }
  return out;
}

// A header value libcurl would send as it is: control characters (other than tab) would end
// the header line, so such a value is refused before anything is sent.
bool header_value_ok(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Whether the socket at the far end of a connection on 127.0.0.1 belongs to this process's
// user. The port of the discovery file is only a number: once the editor has ended (its file
// stays behind) any user of the machine may listen on it and would be sent the client's token
// and answer in the editor's place. The kernel's table of IPv4 TCP sockets names the owner of
// the socket whose local end is 127.0.0.1:peer_port and whose far end is our local_port; a
// connection that is not found there (an IPv6 socket that took the IPv4 connection included)
// is not ours either.
bool loopback_peer_is_ours(unsigned local_port, unsigned peer_port) {
  std::ifstream table("/proc/net/tcp");
  if (!table) return false;
  // Addresses are the network-order value written as one hexadecimal number, ports in hex.
  const auto address = [](std::string_view text, std::uint32_t& ip, unsigned& port) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto a = std::from_chars(text.data(), text.data() + colon, ip, 16);
    auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), port, 16);
    return a.ec == std::errc() && a.ptr == text.data() + colon && b.ec == std::errc() &&
           b.ptr == text.data() + text.size();
  };
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::vector<std::string_view> fields;
    std::string_view rest = line;
    while (fields.size() < 8) {
      const auto start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      const auto end = std::min(rest.find(' '), rest.size());
      fields.push_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    if (fields.size() < 8) continue;
    std::uint32_t local_ip = 0, remote_ip = 0;
    unsigned local = 0, remote = 0;
    if (!address(fields[1], local_ip, local) || !address(fields[2], remote_ip, remote)) continue;
    if (local_ip != loopback || remote_ip != loopback || local != peer_port || remote != local_port)
      continue;
    if (fields[3] == "06") continue;  // a closed connection waiting out its time names no owner
    unsigned long uid = 0;
    auto [end, ec] = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    return ec == std::errc() && end == fields[7].data() + fields[7].size() && uid == ::geteuid();
  }
  return false;
}

// Runs once the connection is made and before anything is sent on it: the request, and the
// token in it, go only to a socket of this user on 127.0.0.1.
int check_peer(void*, char* peer_ip, char*, int peer_port, int local_port) {
  const bool ours =
      std::string_view(peer_ip) == "127.0.0.1" && peer_port > 0 && local_port > 0 &&
      loopback_peer_is_ours(static_cast<unsigned>(local_port), static_cast<unsigned>(peer_port));
  return ours ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

}  // namespace

std::expected<Connection, std::string> read_connection_file(const std::filesystem::path& path) {
  auto rec = read_record(path, {"clientId", "token", "discoveryPath"}, /*closed=*/true);
  if (!rec) return std::unexpected(rec.error());
  return Connection{(*rec)["clientId"], (*rec)["token"], (*rec)["discoveryPath"]};
}

std::expected<Discovery, std::string> read_discovery_file(const std::filesystem::path& path) {
  auto rec = read_record(path, {"url", "instanceId"}, /*closed=*/false);
  if (!rec) return std::unexpected(rec.error());
  return Discovery{(*rec)["url"], (*rec)["instanceId"]};
}

std::expected<base::Url, std::string> check_bridge_url(std::string_view url) {
  auto parsed = base::parse_url(url);
  if (!parsed) return std::unexpected(std::string("Invalid local bridge URL"));
  const base::Url& u = *parsed;
  const bool ok = u.scheme == "http" && u.host && *u.host == "127.0.0.1" && !u.has_opaque_path &&
                  u.pathname() == "/rpc" && u.username.empty() && u.password.empty() &&
                  !u.query && !u.fragment;
  if (!ok)
    return std::unexpected(std::string("The quorvane bridge must be a loopback HTTP /rpc endpoint"));
  return u;
}

std::expected<json::Value, std::string> decode_bridge_reply(std::string_view body) {
  auto value = parse_whole(body, nullptr);
  if (!value) return std::unexpected(std::string("Invalid quorvane bridge response"));
  if (!value->is_object()) return json::Value(nullptr);
  if (auto err = value->find("error"); err != value->end()) {
    if (err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) return std::unexpected(msg->get<std::string>());
    } else if (err->is_string()) {
      return std::unexpected(err->get<std::string>());
    }
    return std::unexpected(std::string("quorvane request failed"));
  }
  if (auto res = value->find("result"); res != value->end()) return *res;
  return json::Value(nullptr);
}

std::string bridge_request_body(std::string_view method, const json::Value& params) {
  json::Value envelope = json::Value::object();
  envelope["id"] = 1;
  envelope["jsonrpc"] = "2.0";
  envelope["method"] = std::string(method);
  envelope["params"] = params;
  return envelope.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// ---- the exchanges: one curl multi handle on the io_context ----

struct Exchange {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string body;
  std::string reply;
  bool headers_done = false;
  bool too_large = false;
  std::function<void(BridgeResult)> done;

  ~Exchange() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

struct WatchedSocket {
  WatchedSocket(asio::io_context& io, curl_socket_t s) : fd(s), descriptor(io, s) {}
  ~WatchedSocket() { forget(); }
  // Ends the watch: the waits are cancelled and the descriptor leaves the reactor, while the
  // number still names this socket. libcurl owns and closes the socket, and may open the next
  // one under the same number before an event handler lets go of this watch, so the watch
  // must never outlive the socket's removal in the reactor.
  void forget() {
    if (!descriptor.is_open()) return;
    asio::error_code ec;
    descriptor.cancel(ec);
    descriptor.release();
  }
  curl_socket_t fd;
  asio::posix::stream_descriptor descriptor;
  int wanted = 0;
  bool read_armed = false;
  bool write_armed = false;
};

struct BridgeClient::Impl {
  asio::io_context& io;
  CURLM* multi = nullptr;
  asio::steady_timer timer;
  std::map<curl_socket_t, std::shared_ptr<WatchedSocket>> sockets;
  std::map<CURL*, std::unique_ptr<Exchange>> exchanges;

  explicit Impl(asio::io_context& ctx) : io(ctx), timer(ctx) {}
  ~Impl() {
    sockets.clear();
    for (auto& [easy, ex] : exchanges) curl_multi_remove_handle(multi, easy);
    exchanges.clear();
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  static int on_socket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<Impl*>(userp);
    if (what == CURL_POLL_REMOVE) {
      // Told before libcurl closes the socket; a handler running may still hold the watch.
      if (auto it = self->sockets.find(s); it != self->sockets.end()) {
        it->second->forget();
        self->sockets.erase(it);
      }
      return 0;
    }
    auto& w = self->sockets[s];
    if (!w) w = std::make_shared<WatchedSocket>(self->io, s);
    w->wanted = what;
    self->arm(w);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    self->timer.cancel();
    if (timeout_ms < 0) return 0;
    self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    self->timer.async_wait([self](const asio::error_code& ec) {
      if (ec) return;
      int running = 0;
      curl_multi_socket_action(self->multi, CURL_SOCKET_TIMEOUT, 0, &running);
      self->collect();
    });
    return 0;
  }

  void arm(const std::shared_ptr<WatchedSocket>& w) {
    if ((w->wanted & CURL_POLL_IN) && !w->read_armed) {
      w->read_armed = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                               [this, weak = std::weak_ptr(w)](const asio::error_code& ec) {
                                 on_ready(weak, ec, CURL_CSELECT_IN);
                               });
    }
    if ((w->wanted & CURL_POLL_OUT) && !w->write_armed) {
      w->write_armed = true;
      w->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                               [this, weak = std::weak_ptr(w)](const asio::error_code& ec) {
                                 on_ready(weak, ec, CURL_CSELECT_OUT);
                               });
    }
  }

  void on_ready(const std::weak_ptr<WatchedSocket>& weak, const asio::error_code& ec, int which) {
    auto w = weak.lock();
    if (!w) return;
    (which == CURL_CSELECT_IN ? w->read_armed : w->write_armed) = false;
    if (ec) return;
    const curl_socket_t fd = w->fd;
    int running = 0;
    curl_multi_socket_action(multi, fd, which, &running);
    // The socket may have been removed, or replaced, by libcurl meanwhile.
    if (auto it = sockets.find(fd); it != sockets.end() && it->second == w) arm(w);
    collect();
  }

  void collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode code = msg->data.result;
      curl_multi_remove_handle(multi, easy);
      auto node = exchanges.extract(easy);
      if (node.empty()) continue;
      std::unique_ptr<Exchange> ex = std::move(node.mapped());
      BridgeResult result = finish(*ex, code);
      auto done = std::move(ex->done);
      ex.reset();
      asio::post(io, [done = std::move(done), result = std::move(result)]() mutable {
        done(std::move(result));
      });
    }
  }

  static BridgeResult finish(const Exchange& ex, CURLcode code) {
    if (ex.too_large || code == CURLE_FILESIZE_EXCEEDED)
      return std::unexpected(std::string(kResponseTooLarge));
    if (code != CURLE_OK) {
      if (!ex.headers_done) return std::unexpected(std::string(kAppUnavailable));
      return std::unexpected(std::string("Invalid bridge response"));
    }
    return decode_bridge_reply(ex.reply);
  }

  static size_t on_header(char* data, size_t size, size_t count, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    const size_t n = size * count;
    std::string_view line(data, n);
    // The blank line ends the head of the final reply (an interim 1xx head starts over).
    if (line == "\r\n" || line == "\n") ex->headers_done = true;
    else if (line.starts_with("HTTP/")) ex->headers_done = false;
    return n;
  }

  static size_t on_body(char* data, size_t size, size_t count, void* userp) {
    auto* ex = static_cast<Exchange*>(userp);
    const size_t n = size * count;
    if (ex->reply.size() + n > kBridgeReplyLimit) {
      ex->too_large = true;
      return CURL_WRITEFUNC_ERROR;
    }
    ex->reply.append(data, n);
    return n;
  }

  std::string start(const base::Url& url, const Connection& conn, const Discovery& disc,
                    std::string body, std::function<void(BridgeResult)>& done) {
    if (!header_value_ok(conn.token) || !header_value_ok(conn.client_id) ||
        !header_value_ok(disc.instance_id))
      return std::string(kAppUnavailable);
    auto ex = std::make_unique<Exchange>();
    ex->easy = curl_easy_init();
    if (ex->easy == nullptr) return std::string(kAppUnavailable);
    ex->body = std::move(body);
    const std::string auth = "authorization: Bearer " + conn.token;
    for (const std::string& h :
         {auth, "x-quorvane-client: " + conn.client_id, "x-quorvane-instance: " + disc.instance_id,
          std::string("content-type: application/json"), std::string("Expect:"),
          std::string("Accept:")}) {
      curl_slist* next = curl_slist_append(ex->headers, h.c_str());
      if (next == nullptr) return std::string(kAppUnavailable);
      ex->headers = next;
    }
    CURL* e = ex->easy;
    const std::string href = url.href();
    bool ok = curl_easy_setopt(e, CURLOPT_URL, href.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK;
    // No proxy at all: without these libcurl would take http_proxy from the environment and
    // hand the token to it.
    ok = ok && curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_TIMEOUT, kBridgeExchangeSeconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_VERBOSE, 0L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDS, ex->body.data()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                static_cast<curl_off_t>(ex->body.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HTTPHEADER, ex->headers) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                                static_cast<curl_off_t>(kBridgeReplyLimit)) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_HEADERDATA, ex.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_WRITEDATA, ex.get()) == CURLE_OK;
    ok = ok && curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &check_peer) == CURLE_OK;
    if (!ok) return std::string(kAppUnavailable);
    ex->done = std::move(done);
    exchanges.emplace(e, std::move(ex));
    if (curl_multi_add_handle(multi, e) != CURLM_OK) {
      auto node = exchanges.extract(e);
      done = std::move(node.mapped()->done);
      return std::string(kAppUnavailable);
    }
    return {};
  }
};

BridgeClient::BridgeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BridgeClient::~BridgeClient() = default;

std::expected<std::unique_ptr<BridgeClient>, std::string> BridgeClient::create(
    asio::io_context& io) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global)));
  auto impl = std::make_unique<Impl>(io);
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return std::unexpected(std::string("cannot create the HTTP client"));
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
  curl_multi_setopt(impl->multi, CURLMOPT_SOCKETDATA, impl.get());
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
  curl_multi_setopt(impl->multi, CURLMOPT_TIMERDATA, impl.get());
  return std::unique_ptr<BridgeClient>(new BridgeClient(std::move(impl)));
}

std::size_t BridgeClient::in_flight() const { return impl_->exchanges.size(); }

void BridgeClient::forward_to_editor(const std::filesystem::path& connection_file,
                                     std::string_view method, const json::Value& params,
                                     std::function<void(BridgeResult)> done) {
  auto fail_now = [&](std::string text) {
    asio::post(impl_->io, [done = std::move(done), text = std::move(text)]() mutable {
      done(std::unexpected(std::move(text)));
    });
  };
  auto conn = read_connection_file(connection_file);
  if (!conn) return fail_now(conn.error());
  auto disc = read_discovery_file(std::filesystem::path(conn->discovery_path));
  if (!disc) return fail_now(disc.error());
  auto url = check_bridge_url(disc->url);
  if (!url) return fail_now(url.error());
  std::string err = impl_->start(*url, *conn, *disc, bridge_request_body(method, params), done);
  if (!err.empty()) return fail_now(std::move(err));
}

}  // namespace quorvane::mcp
