/*
 * Accepts loopback connections, reads one HTTP request from each, decides whether its sender may
 * speak to this instance, and returns the outcome of the JSON-RPC handler. The listener loop
 * counts a connection in active_connections and gives it to ConnectionThreads, whose thread calls
 * serve_automation_connection; that reads, judges, answers, closes and gives the place back. A
 * request that can't be read is closed without an answer, while one that is read but refused gets
 * status 400 with an error text. Counting must come before the hand-over, because the serving side
 * subtracts without checking.
 */
#include "automation/http_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "automation/client_registry.h"
#include "automation/enablement.h"
#include "automation/json_rpc.h"
#include "base/unicode_text.h"
#include "logging/log.h"

namespace quorvane::automation {

namespace {

constexpr std::string_view kLogTarget = "quorvane::automation";

std::string errno_text(int e) { return std::system_category().message(e); }

bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_http_space(s.back())) s.remove_suffix(1);
  return s;
}

// Changes only A to Z, independent of the locale, so header names compare the same on any system.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An unsigned decimal with an optional leading "+", digits only, no overflow; else 0.
std::size_t content_length(std::string_view v) {
  // from_chars accepts no plus sign, so one is removed here: "+12" gives 12, while "++12" gives 0.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The end check refuses trailing characters, so "12a" counts as 0 rather than 12. A length of 0
  // makes read_request go on with an empty body instead of failing.
  if (ec != std::errc() || end != v.data() + v.size()) return 0;
  return static_cast<std::size_t>(n);
}

struct Failure {
  std::string text;
};

// Receives into `buf` while honouring the overall bound counted from accept.
std::expected<std::size_t, int> receive(int fd, std::string& buf,
                                        std::chrono::steady_clock::time_point give_up) {
  // The time left is worked out anew for each read, so a peer that sends one byte at a time can't
  // extend the overall bound. With 7 s of the 10 s used, the wait is 3 s; with 2 s used, it is
  // capped at kSocketTimeout, 5 s.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      give_up - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds(0)) return std::unexpected(ETIMEDOUT);
  auto wait = std::min(left, kSocketTimeout);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
  // A zero timeval means no timeout at all for SO_RCVTIMEO, so the wait must stay above zero.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::size_t old = buf.size();
  // The buffer grows by a full chunk before the read and is cut back to the bytes received, or to
  // its old size on failure, so callers see no filler bytes. Growing may move the storage, which
  // ends views into `buf`.
  buf.resize(old + kReceiveChunk);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data() + old, kReceiveChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      buf.resize(old);
      // A blocking socket reports an expired SO_RCVTIMEO as EAGAIN; it becomes ETIMEDOUT so that
      // the log speaks of a timeout.
      return std::unexpected(e == EAGAIN ? ETIMEDOUT : e);
    }
    buf.resize(old + static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
  }
}

// Collects bytes until the blank line, parses the header part, then reads on until content-length
// bytes of body are present. One deadline covers both phases.
std::expected<AutomationHttpRequest, Failure> read_request(
    int fd, std::chrono::steady_clock::time_point accepted) {
  const auto give_up = accepted + kRequestReadBound;
  std::string buf;
  std::size_t header_end = std::string::npos;
  while (header_end == std::string::npos) {
    auto n = receive(fd, buf, give_up);
    if (!n) return std::unexpected(Failure{"failed to read HTTP request: " + errno_text(n.error())});
    if (*n == 0) return std::unexpected(Failure{"connection closed before HTTP headers completed"});
    // Searches the whole buffer, so a terminator split between two reads is still found.
    header_end = buf.find("\r\n\r\n");
    // The size is checked after each chunk that leaves the headers incomplete, so the buffer can
    // pass the limit by less than one chunk before the request is refused.
    if (header_end == std::string::npos && buf.size() > kMaxHeaderBytes) {
      return std::unexpected(Failure{"HTTP request headers are too large"});
    }
  }
  std::string_view head(buf.data(), header_end);
  if (!base::is_valid_utf8(head)) {
    return std::unexpected(Failure{"HTTP headers are not UTF-8: invalid utf-8 sequence"});
  }
  AutomationHttpRequest req;
  std::size_t line_start = 0;
  bool first = true;
  while (line_start <= head.size()) {
    std::size_t line_end = head.find("\r\n", line_start);
    // The last header line has no line break inside `head`, so it ends where `head` ends; the loop
    // leaves on that condition.
    if (line_end == std::string_view::npos) line_end = head.size();
    std::string_view line = head.substr(line_start, line_end - line_start);
    if (first) {
      first = false;
      std::vector<std::string_view> words;
      std::size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && is_http_space(line[i])) ++i;
        std::size_t j = i;
        while (j < line.size() && !is_http_space(line[j])) ++j;
        if (j > i) words.push_back(line.substr(i, j - i));
        i = j;
      }
      // Only the first two words of the request line are used; the protocol version is neither
      // required nor checked.
      if (words.empty()) return std::unexpected(Failure{"HTTP request is missing method"});
      if (words.size() < 2) return std::unexpected(Failure{"HTTP request is missing path"});
      // Method, path and headers are copied into strings because `line` points into `buf`, which
      // the body reads below may move.
      req.method = words[0];
      req.path = words[1];
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      // Names are stored in lower case, which is what find_header expects. A line without a colon
      // is skipped, and repeated headers are kept in their order of arrival.
      req.headers.emplace_back(ascii_lower(trim(line.substr(0, colon))),
                               std::string(trim(line.substr(colon + 1))));
    }
    if (line_end == head.size()) break;
    line_start = line_end + 2;
  }
  std::size_t length = 0;
  if (auto v = find_header(req.headers, "content-length")) length = content_length(*v);
  // Refused before any further read, which also keeps body_start + length far from overflow.
  if (length > kMaxBodyBytes) return std::unexpected(Failure{"automation request body is too large"});
  const std::size_t body_start = header_end + 4;
  // The header reads may already have brought in part of the body or the whole of it, so this loop
  // may not run at all.
  while (buf.size() < body_start + length) {
    auto n = receive(fd, buf, give_up);
    if (!n) {
      return std::unexpected(Failure{"failed to read HTTP request body: " + errno_text(n.error())});
    }
    if (*n == 0) return std::unexpected(Failure{"connection closed before HTTP body completed"});
  }
  // Bytes beyond the declared length are dropped, as a connection carries one request.
  req.body = buf.substr(body_start, length);
  return req;
}

std::expected<void, std::string> write_all_nosignal(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE, whose
    // default action ends the process. A send may take only part of the data, so the loop
    // continues with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_text(errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string http_response(int code, std::string_view body) {
  std::string out = code == 200 ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 400 Bad Request\r\n";
  out += "Content-Type: application/json\r\nContent-Length: ";
  // The length counts bytes, not characters, as Content-Length requires.
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

std::expected<std::string, std::string> local_address_text(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected(errno_text(errno));
  }
  char ip[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
}

// Steps that judge a request once it is read; the refusal text, or the JSON-RPC response.
std::expected<std::string, std::string> judge(int fd, const AutomationHttpRequest& req,
                                              AutomationControlState& state) {
  if (req.method != "POST" || req.path != "/rpc") {
    return std::unexpected(std::string("Unknown MCP endpoint"));
  }
  // The mere presence of the header refuses the request, whatever its value; browsers add it to
  // the POST requests of web pages.
  if (find_header(req.headers, "origin")) {
    return std::unexpected(std::string("Browser-origin requests are not accepted"));
  }
  auto local = local_address_text(fd);
  if (!local) return std::unexpected(std::move(local.error()));
  if (find_header(req.headers, "host").value_or("") != *local) {
    return std::unexpected(std::string("Invalid loopback Host"));
  }
  const std::string instance(find_header(req.headers, "x-quorvane-instance").value_or(""));
  {
    // The block ends the lock before the client lookup and the RPC, which may wait long for the
    // front end; holding it that long would keep others from the control state.
    auto control = state.control.lock(kStatePoisoned);
    if (!control) return std::unexpected(std::move(control.error()));
    if (!(*control)->enabled || !(*control)->instance_id || *(*control)->instance_id != instance) {
      return std::unexpected(std::string("INSTANCE_CHANGED: Reconnect to quorvane"));
    }
  }
  auto client = authenticate_automation_client(
      state, find_header(req.headers, "x-quorvane-client").value_or(""),
      bearer_token(req.headers).value_or(""));
  if (!client) return std::unexpected(std::move(client.error()));
  return handle_automation_rpc(req.body, state, *client, instance);
}

void log_ended(std::string_view error) {
  logging::log_event(logging::Level::debug, kLogTarget, "MCP connection ended",
                     {logging::Field("error", error)});
}

// The socket must block: on a non-blocking one, recv returns EAGAIN at once and receive would
// report a timeout without having waited.
std::expected<void, std::string> configure(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return std::unexpected("failed to configure blocking automation stream: " + errno_text(errno));
  }
  timeval tv{};
  // Only whole seconds are set, so kSocketTimeout must be at least 1000 ms; a smaller value would
  // become 0, which means no timeout.
  tv.tv_sec = static_cast<time_t>(kSocketTimeout.count() / 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return std::unexpected(errno_text(errno));
  }
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return std::unexpected("failed to configure automation read timeout: " + errno_text(errno));
  }
  return {};
}

// These errors concern a single connection or a shortage that can pass, so the listener tries
// again; other errors, apart from an empty accept queue, end it.
bool transient_accept_error(int e) {
  return e == EINTR || e == ECONNABORTED || e == EPROTO || e == EMFILE || e == ENFILE ||
         e == ENOBUFS || e == ENOMEM;
}

// The connection threads of one listener. Each accepted connection is served by a thread of
// its own from start to close; a thread that has closed its connection waits for the next one
// instead of ending, because starting a thread costs far more than the request itself on a
// busy machine (the new thread waits for a time slice, a woken one runs at once). There are
// never more threads than connections may be served at once. When the listener ends, waiting
// threads end too, and busy ones after their connection.
class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
public:
  explicit ConnectionThreads(std::shared_ptr<AutomationControlState> state) : state_(std::move(state)) {}

  // Hands `fd` (already counted in active_connections) to a waiting thread, or to a new one.
  void serve(int fd) {
    std::unique_lock lock(mutex_);
    if (!waiting_.empty()) {
      // Taken from the list under the lock, so no second connection can be given to the same
      // thread. The thread that began waiting last is chosen first.
      Waiting* w = waiting_.back();
      waiting_.pop_back();
      w->fd = fd;
      w->wake.notify_one();
      return;
    }
    if (threads_ >= kMaxConnections) {
      // Every thread is busy, one of them just past its close: it takes this one next.
      queued_.push_back(fd);
      return;
    }
    // Counted before the thread exists, so the limit also covers threads still being started.
    ++threads_;
    // Released before the thread is created, and the failure path below locks the same
    // non-recursive mutex again.
    lock.unlock();
    try {
      // The thread is detached and holds a shared pointer to this object, so the mutex and lists
      // outlive the listener for as long as a thread uses them.
      std::thread([self = shared_from_this(), fd] { self->run(fd); }).detach();
    } catch (const std::system_error&) {
      ::close(fd);
      state_->active_connections.fetch_sub(1);
      const std::lock_guard relock(mutex_);
      --threads_;
    }
  }

  void stop() {
    const std::lock_guard lock(mutex_);
    // Waiting threads are woken to end; a busy one sees the flag when it next takes the lock.
    stopping_ = true;
    for (Waiting* w : waiting_) w->wake.notify_one();
    waiting_.clear();
  }

private:
  struct Waiting {
    std::condition_variable wake;
    int fd = -1;
  };

  void run(int fd) {
    // Lives on this thread's stack while waiting_ holds its address. The thread leaves the wait
    // only after serve or stop has taken that address out, so no stale pointer remains.
    Waiting self;
    for (;;) {
      serve_automation_connection(fd, state_);
      std::unique_lock lock(mutex_);
      // Queued connections come first, even while stopping: they are already accepted and counted,
      // and would otherwise stay open with their places taken.
      if (!queued_.empty()) {
        fd = queued_.front();
        queued_.pop_front();
        continue;
      }
      if (!stopping_) {
        // Reset so that the previous hand-over can't satisfy the wait below.
        self.fd = -1;
        waiting_.push_back(&self);
        self.wake.wait(lock, [&] { return self.fd >= 0 || stopping_; });
        // A connection handed over just before stop is still served; only a thread without one
        // ends.
        if (self.fd >= 0) {
          fd = self.fd;
          continue;
        }
      }
      --threads_;
      return;
    }
  }

  std::shared_ptr<AutomationControlState> state_;
  std::mutex mutex_;
  std::vector<Waiting*> waiting_;
  std::deque<int> queued_;
  unsigned threads_ = 0;
  bool stopping_ = false;
};

}  // namespace

// Returns the first match as a view into the list, so the list must outlive it. `name` must be in
// lower case, as read_request stores names that way.
std::optional<std::string_view> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<std::string> bearer_token(const HeaderList& headers) {
  auto v = find_header(headers, "authorization");
  // The scheme is matched with its case and one space, so "bearer abc" yields no token.
  if (!v || v->size() < 7 || !v->starts_with("Bearer ")) return std::nullopt;
  return std::string(v->substr(7));
}

std::expected<Client, std::string> authenticate_automation_client(AutomationControlState& state,
                                                                  std::string_view client_id,
                                                                  std::string_view token) {
  return with_client_store(state,
                           [&](McpClientRegistry& registry) -> std::expected<Client, std::string> {
                             // A request without a secret never authenticates, not even a client
                             // whose stored token is empty (a hand-edited or damaged clients.json).
                             if (token.empty()) return std::unexpected(std::string(kClientRevoked));
                             return find_paired_client(registry.clients, client_id, token);
                           });
}

void serve_automation_connection(int fd, std::shared_ptr<AutomationControlState> state) {
  // The read deadline starts when a thread takes up the connection, so time spent in the queue
  // doesn't count. The steady clock is unaffected by changes to the system time.
  const auto accepted = std::chrono::steady_clock::now();
  if (auto ok = configure(fd); !ok) {
    log_ended(ok.error());
  } else if (auto req = read_request(fd, accepted); !req) {
    log_ended(req.error().text);
  } else {
    auto outcome = judge(fd, *req, *state);
    std::string response;
    if (outcome) {
      response = http_response(200, *outcome);
    } else {
      json::Value body = json::Value::object();
      body["error"] = outcome.error();
      // Replaces invalid UTF-8 in the error text; the default handler would throw instead, and the
      // close below would be skipped.
      response = http_response(400, body.dump(-1, ' ', false, json::Value::error_handler_t::replace));
    }
    if (auto sent = write_all_nosignal(fd, response); !sent) log_ended(sent.error());
  }
  ::close(fd);
  // Given back only after the close, so the counter doesn't fall below the number of sockets still
  // being served.
  state->active_connections.fetch_sub(1);
}

void run_automation_listener(int listener, std::shared_ptr<StopSignal> stop,
                             std::shared_ptr<AutomationControlState> state,
                             std::string instance_id) {
  const auto threads = std::make_shared<ConnectionThreads>(state);
  // The destructor stops the threads on both ways out of this function, the stop signal and a
  // fatal accept error.
  struct StopThreads {
    ConnectionThreads& threads;
    ~StopThreads() { threads.stop(); }
  } const stop_threads{*threads};
  while (!stop->stop.load()) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        // Wait for the next connection at most one pause, so a stop is still seen in time.
        pollfd p{listener, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(kAcceptPause.count()));
        continue;
      }
      if (transient_accept_error(e)) {
        // A shortage such as EMFILE would fail again at once, so the pause keeps the loop from
        // spinning.
        std::this_thread::sleep_for(kAcceptPause);
        continue;
      }
      logging::log_event(logging::Level::warn, kLogTarget, "MCP listener stopped",
                         {logging::Field("error", errno_text(e))});
      ::close(listener);
      listener = -1;
      disable_automation_instance(*state, instance_id);
      return;
    }
    // fetch_add returns the count before the addition: with 31 in service this one becomes the
    // 32nd, with 32 it is taken back and closed without an answer.
    if (state->active_connections.fetch_add(1) >= kMaxConnections) {
      state->active_connections.fetch_sub(1);
      ::close(fd);
      continue;
    }
    threads->serve(fd);
  }
  ::close(listener);
}

}  // namespace quorvane::automation
