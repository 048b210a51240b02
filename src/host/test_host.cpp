#include "host/test_host.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <iostream>
#include <limits>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <dirent.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/session_tokens.h"
#include "shell/response_records.h"

namespace quorvane::host {

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string text = "{\"event\":";
  shell::append_json_string(text, event);
  text += ",\"payload\":";
  text += payload_json.empty() ? std::string_view("null") : payload_json;
  text += '}';
  return text;
}

namespace {

using namespace std::chrono_literals;

// Cookies ignore ports: two hosts on one machine share a browser's cookies, so each host's
// session cookie carries its port in its name ("quorvane_session_PORT"), and one host's
// exchange never replaces the other's cookie.
constexpr std::string_view session_cookie_prefix = "quorvane_session_";
constexpr std::string_view token_header = "x-quorvane-token";

// Sends `body` through a sized content provider, so the server sends it as it is.
void send(httplib::Response& res, int status, std::string mime,
          std::shared_ptr<const std::string> body) {
  res.status = status;
  const std::size_t size = body->size();
  res.set_content_provider(size, mime,
                           [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(body->data() + offset, length);
                           });
}

void send_text(httplib::Response& res, int status, std::string text) {
  send(res, status, "text/plain; charset=utf-8",
       std::make_shared<const std::string>(std::move(text)));
}

void refuse(httplib::Response& res) {
  send_text(res, 403, "forbidden");
}

void common_headers(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Value of the cookie `name` in the request's Cookie headers.
std::optional<std::string> cookie_value(const httplib::Request& req, std::string_view name) {
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      const auto end = rest.find(';');
      std::string_view pair = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
      const auto eq = pair.find('=');
      if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
        return std::string(pair.substr(eq + 1));
      }
    }
  }
  return std::nullopt;
}

// Ends the reading side of every connection accepted on 127.0.0.1:port. A request thread
// waiting on an idle keep-alive connection then sees the end of its input and closes the
// connection at once instead of waiting out the keep-alive time; responses being written
// are not affected. The process's connections are found among its open descriptors.
void end_reading_of_connections(int port) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == own) continue;
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        length != sizeof(local) || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port || ntohl(local.sin_addr.s_addr) != INADDR_LOOPBACK) {
      continue;
    }
    sockaddr_in peer{};
    length = sizeof(peer);
    // Only accepted connections have a peer (a client of this host has its own local port).
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
      continue;
    }
    shutdown(static_cast<int>(fd), SHUT_RD);
  }
  closedir(dir);
}

// Request threads started as connections arrive, up to a limit: a new connection never
// waits while another thread sits on an idle keep-alive connection, unless the limit is
// reached. Threads stay for the server's life once started.
class DemandThreadPool final : public httplib::TaskQueue {
public:
  explicit DemandThreadPool(std::size_t limit) : limit_(limit) {}
  ~DemandThreadPool() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    if (stopping_) {
      // The job owns an accepted socket; run here, it sees the server stopped and closes it.
      lock.unlock();
      fn();
      return;
    }
    jobs_.push_back(std::move(fn));
    // Every waiting thread takes one queued job; start one more when they are not enough.
    if (idle_ < jobs_.size() && threads_.size() < limit_) {
      try {
        threads_.emplace_back([this] { work(); });
        return;
      } catch (const std::system_error&) {
        // No thread now: the job waits for a running one.
      }
    }
    lock.unlock();
    wake_.notify_one();
  }

  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& t : threads) t.join();
  }

private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      wake_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (jobs_.empty()) return;  // stopping, nothing left
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      fn();
      lock.lock();
    }
  }

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Waits up to `timeout_ms` (negative: no limit) for `events` on `fd`: above 0 when ready (or
// at the connection's end or error), 0 at the limit, below 0 on a failure of the wait.
int wait_socket(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, timeout_ms);
    if (r >= 0 || errno != EINTR) return r;
  }
}

int milliseconds_of(time_t sec, time_t usec) {
  const long long ms = static_cast<long long>(sec) * 1000 + static_cast<long long>(usec) / 1000;
  return static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

void socket_address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  auto* a = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, a, &length) : ::getsockname(fd, a, &length)) != 0) return;
  if (address.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  } else if (address.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  } else {
    return;
  }
  char host[NI_MAXHOST];
  if (::getnameinfo(a, length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) == 0) ip = host;
}

// One accepted connection's bytes, kept for the connection's whole life: bytes that a client
// sent ahead of their turn (a next request written right behind the first) wait in its
// buffer for their request instead of being dropped with the one before. Reads and writes
// wait for the socket at most the server's read and write times, as the library's own
// stream does.
class ConnectionStream final : public httplib::Stream {
public:
  ConnectionStream(int fd, int read_timeout_ms, int write_timeout_ms)
      : fd_(fd), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

  bool is_readable() const override {
    return begin_ < end_ || wait_socket(fd_, POLLIN, read_timeout_ms_) > 0;
  }
  bool is_writable() const override { return wait_socket(fd_, POLLOUT, write_timeout_ms_) > 0; }

  ssize_t read(char* ptr, std::size_t size) override {
    if (begin_ == end_) {
      if (wait_socket(fd_, POLLIN, read_timeout_ms_) <= 0) return -1;
      // A large read goes straight into the caller's memory.
      if (size >= buffer_.size()) {
        const ssize_t n = receive(ptr, size);
        if (n > 0) consumed_ += static_cast<std::size_t>(n);
        return n;
      }
      const ssize_t n = receive(buffer_.data(), buffer_.size());
      if (n <= 0) return n;
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    const std::size_t n = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, n);
    begin_ += n;
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }

  using httplib::Stream::write;
  ssize_t write(const char* ptr, std::size_t size) override {
    if (!is_writable()) return -1;
    for (;;) {
      const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    socket_address(fd_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    socket_address(fd_, false, ip, port);
  }
  socket_t socket() const override { return fd_; }

  // Bytes of the connection handed to the request handling so far.
  std::size_t consumed() const { return consumed_; }

  // Waits until the next request begins (or the connection ends), for at most `timeout_ms`:
  // one wait that the first byte ends at once, however long the connection was idle.
  bool next_request(int timeout_ms) const {
    if (begin_ < end_) return true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      const int r = wait_socket(fd_, POLLIN, static_cast<int>(left.count()));
      if (r != 0) return r > 0;
    }
  }

private:
  ssize_t receive(char* ptr, std::size_t size) {
    for (;;) {
      const ssize_t n = ::recv(fd_, ptr, size, 0);
      if (n >= 0 || errno != EINTR) return n;
    }
  }

  const int fd_;
  const int read_timeout_ms_;
  const int write_timeout_ms_;
  std::array<char, 4096> buffer_{};
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t consumed_ = 0;
};

// How a request's body is framed, from its headers: chunked, or the length announced (none
// is 0; a length that cannot be read counts as more than any body).
struct BodyFraming {
  bool chunked = false;
  unsigned long long length = 0;
};

BodyFraming body_framing(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return {true, 0};
  const std::string length = req.get_header_value("Content-Length");
  if (length.empty()) return {};
  char* end = nullptr;
  const unsigned long long announced = std::strtoull(length.c_str(), &end, 10);
  if (end == length.c_str()) return {false, std::numeric_limits<unsigned long long>::max()};
  return {false, announced};
}

// Whether a request's body was left in the connection unread (a request refused on its
// headers alone): its bytes are not a next request.
bool body_left_unread(const BodyFraming& framing, std::size_t body_read) {
  return framing.chunked ? body_read == 0 : body_read < framing.length;
}

// The server with the host's own keep-alive loop. The library's loop looks for a
// connection's next request in 10 ms polls with a 1 ms sleep after each empty one: every idle
// connection's thread woke about 90 times a second, and a request that came during a sleep
// waited for its end (up to 1 ms more to a call on a connection idle for 10 ms or longer).
// Here the thread waits for the next request in one wait of the whole keep-alive time; the
// requests themselves go through the library's own request handling, as before. The loop
// ends, as the library's does, after the most requests a connection may carry, at the
// keep-alive time, when the connection ends or fails, and once the server has stopped. It
// also ends after an answer to a request that was not read whole (a request line or header
// that could not be read, or a body left unread by a refusal): where that request ends in
// the connection's bytes is not known, and its rest is no request of the caller's.
class LoopbackServer final : public httplib::Server {
private:
  bool process_and_close_socket(socket_t sock) override {
    ConnectionStream stream(sock, milliseconds_of(read_timeout_sec_, read_timeout_usec_),
                            milliseconds_of(write_timeout_sec_, write_timeout_usec_));
    const int keep_alive_ms = milliseconds_of(keep_alive_timeout_sec_, 0);
    bool ok = false;
    for (std::size_t left = keep_alive_max_count_;
         left > 0 && svr_sock_ != INVALID_SOCKET && stream.next_request(keep_alive_ms); --left) {
      bool connection_closed = false;
      // Called once the request line and headers are read.
      bool head_read = false;
      std::size_t head_end = 0;
      BodyFraming framing;
      ok = process_request(stream, left == 1, connection_closed, [&](httplib::Request& req) {
        head_read = true;
        head_end = stream.consumed();
        framing = body_framing(req);
      });
      if (!ok || connection_closed || !head_read) break;
      if (body_left_unread(framing, stream.consumed() - head_end)) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

}  // namespace

// One open event stream of a window's page.
struct TestHost::Stream {
  std::string label;
  std::string page;  // the page's own id, when it gave one
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  bool closed = false;
};

TestHost::TestHost(InvokeSink sink, const PageAssets& assets, TestHostOptions options)
    : sink_(std::move(sink)), assets_(assets), options_(options) {
  if (!options_.asset_check) options_.asset_check = app_asset_path_check();
}

TestHost::~TestHost() {
  stop();
}

std::string TestHost::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void TestHost::announce(const std::string& line) {
  std::ostream& out = options_.announce ? *options_.announce : std::cout;
  out << line << '\n';
  out.flush();
}

std::expected<void, std::string> TestHost::start() {
  auto token = random_token();
  if (!token) return std::unexpected(token.error());
  {
    std::lock_guard lock(mutex_);
    windows_.push_back(Window{std::string(shell::main_window_label), *token, "/"});
  }
  server_ = std::make_unique<LoopbackServer>();
  auto& svr = *server_;
  const std::size_t threads = std::max(16u, options_.threads);
  svr.new_task_queue = [threads] { return new DemandThreadPool(threads); };
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_max_count(1u << 20);
  svr.set_keep_alive_timeout(30);

  // Requests read and not yet answered: the stop lets them write their answers first. The
  // library also answers a request it could not read (400, 414) and logs that answer without
  // routing it; only a request counted on its way in is counted out. A request is routed,
  // answered and logged on one thread.
  static thread_local bool counted = false;
  svr.set_logger([this](const httplib::Request&, const httplib::Response&) {
    if (!std::exchange(counted, false)) return;
    unanswered_.fetch_sub(1);
  });
  svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    counted = true;
    unanswered_.fetch_add(1);
    common_headers(res);
    bool origin_present = false;
    if (!host_header_ok(req) || !origin_ok(req, origin_present)) {
      refuse(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    // A POST is admitted before its body is read: the body of a caller without a token or
    // session would otherwise be held in memory whole, at any size, only to be refused.
    if (req.method == "POST" && !admit(req, true)) {
      refuse(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  svr.Post(R"(/invoke/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
    handle_invoke(req, res);
  });
  if (options_.dialog_answers) {
    svr.Post("/test/dialog-answers", [this](const httplib::Request& req, httplib::Response& res) {
      handle_dialog_answers(req, res);
    });
  }
  svr.Get("/events",
          [this](const httplib::Request& req, httplib::Response& res) { handle_events(req, res); });
  svr.Get(R"(/.*)",
          [this](const httplib::Request& req, httplib::Response& res) { handle_get(req, res); });

  // The port is this host's alone: the library's default (SO_REUSEPORT) would let a second
  // host bind a port that one already listens on and take half of its connections. Only
  // SO_REUSEADDR is kept, so that a port whose earlier connections linger can be bound again.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    (void)::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  if (options_.port == 0) {
    port_ = svr.bind_to_any_port("127.0.0.1");
  } else {
    port_ = svr.bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    if (options_.port == 0) return std::unexpected(std::string("cannot listen on 127.0.0.1"));
    return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(options_.port) +
                           ": the port is in use or not open to this user");
  }
  const std::string port_text = std::to_string(port_);
  for (std::size_t i = 0; i < 2; ++i) {
    own_hosts_[i] = i == 0 ? "127.0.0.1" : "localhost";
    own_hosts_[i].append(":").append(port_text);
    own_origins_[i] = "http://";
    own_origins_[i].append(own_hosts_[i]);
  }
  session_cookie_ = std::string(session_cookie_prefix) + port_text;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    std::lock_guard lock(listen_mutex_);
    listen_ended_ = true;
    listen_end_.notify_all();
  });
  announce("quorvane-testhost listening on " + origin() + "/?token=" + *token);
  return {};
}

void TestHost::stop() {
  if (stopping_.exchange(true)) return;
  {
    // No window event is handled from here on; one being handled ends first.
    std::lock_guard events(events_mutex_);
    page_load_sink_ = nullptr;
    window_event_sink_ = nullptr;
  }
  {
    std::lock_guard lock(mutex_);
    for (auto& s : streams_) {
      std::lock_guard slock(s->mutex);
      s->closed = true;
      s->wake.notify_all();
    }
  }
  if (!thread_.joinable()) return;
  // A request read before the stop writes its answer before its connection is closed: one
  // that waits for a command gives up within 50 ms (the stopping check), and an event stream
  // ends its chunks now. Bounded, for a client that stopped reading.
  for (int i = 0; i < 200 && unanswered_.load() > 0; ++i) std::this_thread::sleep_for(5ms);
  // Each round closes the listening socket (a serving thread that had not begun to listen at
  // the first round is stopped by a later one) and ends the reading side of the open
  // connections: their request threads finish what they are writing and close them, idle
  // keep-alive connections at once. A connection accepted just before the listening socket
  // closed is found by the next round.
  bool listening_closed = false;
  std::unique_lock lock(listen_mutex_);
  while (!listen_ended_) {
    lock.unlock();
    if (!listening_closed && server_->is_running()) {
      server_->stop();
      listening_closed = true;
    }
    end_reading_of_connections(port_);
    lock.lock();
    listen_end_.wait_for(lock, 50ms, [this] { return listen_ended_; });
  }
  lock.unlock();
  thread_.join();
}

std::string TestHost::token_for(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w.label == label) return w.token;
  }
  return {};
}

namespace {

bool bad_page_path(std::string_view path) {
  return path.empty() || path.front() != '/' ||
         path.find_first_of("#\r\n ") != std::string_view::npos;
}

}  // namespace

std::expected<void, std::string> TestHost::open_window(std::string_view label,
                                                       std::string_view path) {
  // A query (the Canvas Output's activation) is kept; the token joins it.
  if (bad_page_path(path)) {
    return std::unexpected("cannot open window " + std::string(label) + ": bad page path");
  }
  std::string token;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_) {
      if (w.label != label) continue;
      w.path = std::string(path);
      token = w.token;
    }
  }
  if (token.empty()) {
    auto fresh = random_token();
    if (!fresh) return std::unexpected(fresh.error());
    token = *fresh;
    std::lock_guard lock(mutex_);
    windows_.push_back(Window{std::string(label), token, std::string(path)});
  }
  announce("quorvane-testhost window " + std::string(label) + " at " + origin() +
           std::string(path) + (path.find('?') == std::string_view::npos ? "?" : "&") +
           "token=" + token);
  return {};
}

std::expected<std::string, std::string> TestHost::page_url(std::string_view label) {
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (w.label == label) return origin() + w.path;
  }
  return std::unexpected("no window " + std::string(label) + " is open");
}

std::expected<void, std::string> TestHost::load_url(std::string_view label, std::string_view url) {
  const std::string own = origin();
  if (!url.starts_with(own) || bad_page_path(url.substr(own.size()))) {
    return std::unexpected("cannot navigate window " + std::string(label) + " outside the app");
  }
  if (token_for(label).empty()) {
    return std::unexpected("no window " + std::string(label) + " is open");
  }
  return open_window(label, url.substr(own.size()));
}

std::expected<void, std::string> TestHost::destroy_window(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    if (std::erase_if(windows_, [&](const Window& w) { return w.label == label; }) == 0) {
      return std::unexpected("no window " + std::string(label) + " is open");
    }
    // Its sessions and event streams end with it.
    std::erase_if(sessions_, [&](const Session& s) { return s.label == label; });
    for (auto& s : streams_) {
      if (s->label != label) continue;
      std::lock_guard slock(s->mutex);
      s->closed = true;
      s->wake.notify_all();
    }
  }
  dispatch_window_event(std::string(label),
                        shell::WindowEvent{.kind = shell::WindowEventKind::destroyed});
  return {};
}

std::expected<void, std::string> TestHost::close_window(std::string_view label) {
  if (token_for(label).empty()) {
    return std::unexpected("no window " + std::string(label) + " is open");
  }
  bool prevented = false;
  dispatch_window_event(std::string(label),
                        shell::WindowEvent{.kind = shell::WindowEventKind::close_requested,
                                           .prevent_close = [&prevented] { prevented = true; }});
  // The handling may have destroyed the window itself.
  if (!prevented) (void)destroy_window(label);
  return {};
}

void TestHost::set_page_load_sink(PageLoadSink sink) {
  std::lock_guard events(events_mutex_);
  page_load_sink_ = std::move(sink);
}

void TestHost::set_window_event_sink(WindowEventSink sink) {
  std::lock_guard events(events_mutex_);
  window_event_sink_ = std::move(sink);
}

void TestHost::dispatch_page_load(const std::string& label) {
  std::lock_guard events(events_mutex_);
  if (page_load_sink_) page_load_sink_(label, shell::PageLoadEvent::started);
}

void TestHost::dispatch_window_event(const std::string& label, const shell::WindowEvent& event) {
  std::lock_guard events(events_mutex_);
  if (window_event_sink_) window_event_sink_(label, event);
}

void TestHost::emit(std::string_view event, std::string_view payload_json, std::string_view label) {
  const std::string frame = "data: " + event_message(event, payload_json) + "\n\n";
  std::lock_guard lock(mutex_);
  for (auto& s : streams_) {
    if (!label.empty() && s->label != label) continue;
    std::lock_guard slock(s->mutex);
    s->queue.push_back(frame);
    s->wake.notify_all();
  }
}

std::expected<void, std::string> TestHost::send_channel(const shell::ChannelAddress& to,
                                                        std::string_view message_json) {
  std::string frame = "data: {\"channel\":" + std::to_string(to.id) + ",\"message\":";
  // Each line of the message is a data line of its own; the page joins them again.
  for (char c : message_json.empty() ? std::string_view("null") : message_json) {
    if (c == '\n') {
      frame += "\ndata: ";
    } else if (c != '\r') {
      frame += c;
    }
  }
  frame += "}\n\n";
  std::lock_guard lock(mutex_);
  for (auto& s : streams_) {
    if (to.page.empty() || s->page != to.page || s->label != to.window_label) continue;
    std::lock_guard slock(s->mutex);
    if (s->closed) break;
    s->queue.push_back(std::move(frame));
    s->wake.notify_all();
    return {};
  }
  return std::unexpected("the page of channel " + std::to_string(to.id) + " is gone");
}

bool TestHost::host_header_ok(const httplib::Request& req) const {
  const std::string host = req.get_header_value("Host");
  return host == own_hosts_[0] || host == own_hosts_[1];
}

bool TestHost::origin_ok(const httplib::Request& req, bool& present) const {
  present = req.has_header("Origin");
  if (!present) return true;
  const std::string o = req.get_header_value("Origin");
  return o == own_origins_[0] || o == own_origins_[1];
}

std::optional<std::string> TestHost::label_for_token(std::string_view token) const {
  std::optional<std::string> label;
  std::lock_guard lock(mutex_);
  for (const auto& w : windows_) {
    if (tokens_equal(w.token, token)) label = w.label;
  }
  return label;
}

std::optional<std::string> TestHost::label_for_cookie(const httplib::Request& req) const {
  const auto id = cookie_value(req, session_cookie_);
  if (!id) return std::nullopt;
  std::optional<std::string> label;
  std::lock_guard lock(mutex_);
  for (const auto& s : sessions_) {
    if (tokens_equal(s.id, *id)) label = s.label;
  }
  return label;
}

std::optional<std::string> TestHost::admit(const httplib::Request& req, bool is_post) const {
  if (req.has_header(std::string(token_header).c_str())) {
    return label_for_token(req.get_header_value(std::string(token_header).c_str()));
  }
  // A cookie alone admits a POST only with this host's Origin: pages of other sites
  // cannot make the browser call commands.
  bool origin_present = false;
  if (is_post && (!origin_ok(req, origin_present) || !origin_present)) return std::nullopt;
  return label_for_cookie(req);
}

void TestHost::handle_dialog_answers(const httplib::Request& req, httplib::Response& res) {
  // Only a script holding a window's token fills the queue; a page's cookie is not enough.
  if (!req.has_header(std::string(token_header).c_str()) ||
      !label_for_token(req.get_header_value(std::string(token_header).c_str()))) {
    return refuse(res);
  }
  if (auto pushed = options_.dialog_answers(req.body); !pushed) {
    return send_text(res, 400, pushed.error());
  }
  res.status = 204;
}

void TestHost::handle_invoke(const httplib::Request& req, httplib::Response& res) {
  const auto label = admit(req, true);
  if (!label) return refuse(res);

  shell::Invoke invoke;
  invoke.name = req.matches[1].str();
  invoke.window_label = *label;
  // The request headers go with every call, JSON or raw; credentials stay with the host.
  for (const auto& [name, value] : req.headers) {
    std::string key = lower(name);
    if (key == "cookie" || key == token_header || key == "authorization") continue;
    invoke.headers.push_back(shell::Header{std::move(key), value});
  }
  if (req.get_header_value("Content-Type").starts_with("application/octet-stream")) {
    shell::RawBody raw;
    raw.bytes.assign(req.body.begin(), req.body.end());
    invoke.payload = std::move(raw);
  } else {
    invoke.payload = req.body;
  }
  auto answered = std::make_shared<std::promise<shell::CommandResult>>();
  auto future = answered->get_future();
  invoke.resolver = shell::Resolver([answered = std::move(answered)](shell::CommandResult r) {
    answered->set_value(std::move(r));
  });
  sink_(std::move(invoke));

  // Waits for the answer; a host that is stopping gives up on calls still running.
  while (future.wait_for(50ms) != std::future_status::ready) {
    if (stopping_) return send_text(res, 503, "the editor is shutting down");
  }
  shell::CommandResult result;
  try {
    result = future.get();
  } catch (const std::future_error&) {
    return send_text(res, 503, "the editor is shutting down");
  }
  if (!result) return send_text(res, 400, std::move(result.error()));
  if (result->kind == shell::Answer::Kind::bytes) {
    auto bytes = result->bytes;
    res.status = 200;
    if (bytes->empty()) {
      // An empty answer ("no frame") still says its length: without one a keep-alive client
      // waits for the connection to close and reads the next answer as this one's body.
      res.set_content(std::string(), "application/octet-stream");
      return;
    }
    res.set_content_provider(
        bytes->size(), "application/octet-stream",
        [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          return sink.write(reinterpret_cast<const char*>(bytes->data()) + offset, length);
        });
    return;
  }
  send(res, 200, "application/json", std::make_shared<const std::string>(std::move(result->json)));
}

void TestHost::handle_events(const httplib::Request& req, httplib::Response& res) {
  const auto label = admit(req, false);
  if (!label) return refuse(res);
  auto stream = std::make_shared<Stream>();
  stream->label = *label;
  if (req.has_param("page")) stream->page = req.get_param_value("page");
  stream->queue.push_back(": connected\n\n");
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return send_text(res, 503, "the editor is shutting down");
    streams_.push_back(stream);
  }
  res.set_chunked_content_provider(
      "text/event-stream",
      [stream](std::size_t, httplib::DataSink& sink) {
        std::unique_lock lock(stream->mutex);
        if (stream->queue.empty() && !stream->closed) {
          if (!stream->wake.wait_for(lock, 15s,
                                     [&] { return !stream->queue.empty() || stream->closed; })) {
            stream->queue.push_back(": keep-alive\n\n");
          }
        }
        if (stream->closed) {
          sink.done();
          return true;
        }
        std::deque<std::string> frames;
        frames.swap(stream->queue);
        lock.unlock();
        for (const auto& f : frames) {
          if (!sink.write(f.data(), f.size())) return false;
        }
        return true;
      },
      [this, stream](bool) {
        std::lock_guard lock(mutex_);
        std::erase(streams_, stream);
      });
  res.set_header("X-Accel-Buffering", "no");
}

namespace {

// The query of a request target without its "token" parameters, with its "?" (empty when
// nothing else is left): the page keeps its own parameters across the token exchange. A
// parameter with anything but unreserved, percent-encoded and "+" characters is left out.
std::string query_without_token(std::string_view target) {
  const auto mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  std::string kept;
  std::string_view rest = target.substr(mark + 1);
  while (!rest.empty()) {
    const auto amp = rest.find('&');
    const std::string_view part = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::string_view name = part.substr(0, part.find('='));
    const bool plain = std::all_of(part.begin(), part.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) ||
             std::string_view("-._~%+=").find(c) != std::string_view::npos;
    });
    if (part.empty() || name == "token" || !plain) continue;
    kept += kept.empty() ? "?" : "&";
    kept += part;
  }
  return kept;
}

}  // namespace

void TestHost::handle_get(const httplib::Request& req, httplib::Response& res) {
  if (req.has_param("token")) {
    // The token exchange: a valid token becomes a session cookie of its window.
    const auto label = label_for_token(req.get_param_value("token"));
    if (!label) return refuse(res);
    auto id = random_token();
    if (!id) return send_text(res, 500, id.error());
    {
      std::lock_guard lock(mutex_);
      sessions_.push_back(Session{*id, *label});
    }
    res.set_header("Set-Cookie",
                   session_cookie_ + "=" + *id + "; HttpOnly; SameSite=Strict; Path=/");
    // Back to the same page of this host, never to another site ("//host", "/\\host", and
    // "/<tab>/host", which a browser reads as "//host" since it drops tabs from addresses).
    const bool local_path = req.path.starts_with("/") && !req.path.starts_with("//") &&
                            std::none_of(req.path.begin(), req.path.end(), [](unsigned char c) {
                              return c <= 0x20 || c == 0x7f || c == '\\';
                            });
    res.set_header("Location", local_path ? req.path + query_without_token(req.target)
                                          : std::string("/"));
    return send_text(res, 303, "see other");
  }
  const auto label = admit(req, false);
  if (!label) return refuse(res);
  // A navigation of the window's page: its new document starts to load, and what the old one
  // held ends before the new one runs.
  if (req.get_header_value("Sec-Fetch-Dest") == "document") dispatch_page_load(*label);
  if (req.path.starts_with(asset_route_prefix)) {
    // The raw target: the route decodes the path once itself.
    std::string_view target = req.target;
    target = target.substr(0, target.find('?'));
    if (!target.starts_with(asset_route_prefix)) return send_text(res, 400, "bad asset address");
    // The route answers the Range header itself, as the product window's does. Every answer
    // goes out through a provider of unstated length, with its length in the headers, which
    // keeps the server's own range handling off it; the file is read as it is sent, a buffer
    // at a time.
    auto reply = serve_asset_file(options_.asset_check, target.substr(asset_route_prefix.size()),
                                  req.get_header_value("Range"));
    res.set_header("Cache-Control", "no-store");
    if (req.ranges.size() > 1 && reply.file && reply.file->length() > 0) {
      // A list of ranges (the route's answer is the whole file): the server sends the parts
      // in one multipart answer, its status left to the server.
      res.set_content_provider(
          reply.file->length(), reply.mime_type,
          [file = reply.file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            char buffer[64 * 1024];
            const auto got = file->read(offset, buffer, std::min(length, sizeof buffer));
            return got && *got > 0 && sink.write(buffer, *got);
          });
      return;
    }
    res.status = reply.status;
    if (!reply.content_range.empty()) res.set_header("Content-Range", reply.content_range);
    res.set_header("Content-Length",
                   std::to_string(reply.file ? reply.file->length() : reply.body.size()));
    res.set_content_provider(
        reply.mime_type, [file = reply.file, body = std::move(reply.body)](
                             std::size_t offset, httplib::DataSink& sink) {
          if (!file) {
            if (!body.empty() && !sink.write(body.data(), body.size())) return false;
            sink.done();
            return true;
          }
          char buffer[64 * 1024];
          const auto got = file->read(offset, buffer, sizeof buffer);
          if (!got) return false;  // the connection ends short of the stated length
          if (*got == 0) {
            sink.done();
            return true;
          }
          return sink.write(buffer, *got);
        });
    return;
  }
  // The raw path, as the product window's scheme hands it over: the table decodes its
  // escapes once itself (the server's decoded path would be decoded a second time).
  std::string_view raw_path = req.target;
  raw_path = raw_path.substr(0, raw_path.find_first_of("?#"));
  const auto file = assets_.find(page_path(raw_path));
  if (!file) return send_text(res, 404, "not found");
  if (!file->content_security_policy.empty()) {
    res.set_header("Content-Security-Policy", file->content_security_policy);
  }
  // Table bytes are sent in place; bytes made for this request are held until sent.
  const std::string_view bytes = file->bytes;
  res.status = 200;
  res.set_content_provider(bytes.size(), file->mime_type,
                           [bytes, owner = file->owner](std::size_t offset, std::size_t length,
                                                        httplib::DataSink& sink) {
                             return sink.write(bytes.data() + offset, length);
                           });
}

}  // namespace quorvane::host
