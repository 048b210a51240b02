#include "mcp/stdio_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include "base/unique_fd.h"
#include "mcp/bridge_client.h"
#include "mcp/server_handler.h"

namespace quorvane::mcp {

std::expected<void, std::string> BoundedInput::count(std::string_view bytes) {
  std::uint64_t n = since_line_feed_;
  for (char c : bytes) {
    if (c == '\n') {
      n = 0;
    } else if (++n > kMcpLineLimit) {
      since_line_feed_ = n;
      return std::unexpected(std::string(kMcpLineTooLong));
    }
  }
  since_line_feed_ = n;
  return {};
}

std::expected<std::size_t, std::string> BoundedInput::read(char* buffer, std::size_t size) {
  ssize_t n;
  do {
    n = ::read(fd_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (auto ok = count(std::string_view(buffer, static_cast<std::size_t>(n))); !ok)
    return std::unexpected(ok.error());
  return static_cast<std::size_t>(n);
}

std::string negotiate_protocol_version(const json::Value& requested) {
  if (requested.is_string()) {
    const std::string& v = requested.get_ref<const std::string&>();
    for (auto known : kKnownProtocolVersions)
      if (v == known && v < kServerProtocolVersion) return v;
  }
  return "2025-11-25";
}

namespace {

constexpr std::string_view kMetaVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kTasksExtension = "io.modelcontextprotocol/tasks";
constexpr auto kDrainTime = std::chrono::seconds(5);
// The deepest nesting of arrays and objects that a message may have, the message itself
// counting as the first level. Every later step walks values recursively (copies, the checks
// of a call, the text sent to the editor), so a deeper message is refused as it is read; the
// editor reads no request nested deeper than this either (its request object begins one
// level below the message).
constexpr int kMaxMessageDepth = 128;

bool is_known_version(std::string_view v) {
  for (auto known : kKnownProtocolVersions)
    if (v == known) return true;
  return false;
}

std::string dump(const json::Value& v) {
  return v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
}

// The protocol stream: whole lines written in order by one thread.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd), thread_([this] { run(); }) {}
  ~LineWriter() { close(); }

  void send(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(line));
    wake_.notify_one();
  }

  // Writes what is queued, then ends the thread and closes the stream.
  void close() {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      wake_.notify_one();
    }
    thread_.join();
    ::close(fd_);
  }

 private:
  void run() {
    bool broken = false;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::string line = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::string_view rest = line;
      while (!broken && !rest.empty()) {
        ssize_t n = ::write(fd_, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) broken = true;  // the client is gone: later answers are dropped
        else rest.remove_prefix(static_cast<std::size_t>(n));
      }
      lock.lock();
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  std::thread thread_;
};

class Service {
 public:
  Service(asio::io_context& io, McpBridgeHandler& handler, LineWriter& out)
      : io_(io), handler_(handler), out_(out), drain_(io), guard_(io.get_executor()) {}

  // From the reader thread.
  void post_line(std::string line) {
    asio::post(io_, [this, line = std::move(line)]() mutable { on_line(std::move(line)); });
  }
  void post_end(std::optional<std::string> failure) {
    asio::post(io_, [this, failure = std::move(failure)] { on_input_end(failure); });
  }

  // The failure text of a service that was never established, once the loop has stopped.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  void on_line(std::string line) {
    if (input_ended_ || finished_) return;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::string_view(line).starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (line.empty()) return;
    // Containers below the deepest allowed level are dropped while reading (the parser itself
    // keeps no recursion), and the message then counts as unreadable.
    bool too_deep = false;
    const json::Value::parser_callback_t depth_check =
        [&too_deep](int depth, json::Value::parse_event_t event, json::Value&) {
          if ((event == json::Value::parse_event_t::object_start ||
               event == json::Value::parse_event_t::array_start) &&
              depth >= kMaxMessageDepth) {
            too_deep = true;
            return false;
          }
          return true;
        };
    json::Value msg = json::Value::parse(line, depth_check, /*allow_exceptions=*/false);
    if (msg.is_discarded() || !msg.is_object()) return;  // no id to answer
    auto id = msg.find("id");
    const bool has_id = id != msg.end() && (id->is_string() || id->is_number());
    auto method = msg.find("method");
    auto params = msg.find("params");
    auto version = msg.find("jsonrpc");
    const bool well_formed = !too_deep && version != msg.end() && *version == "2.0" &&
                             method != msg.end() && method->is_string() &&
                             (params == msg.end() || params->is_object());
    if (method == msg.end() && (msg.contains("result") || msg.contains("error"))) return;
    if (!well_formed) {
      if (has_id) reply_error(*id, -32600, "Invalid request");
      return;
    }
    // An id that cannot be read leaves nothing to answer to.
    if (id != msg.end() && !has_id) return;
    if (!has_id) return;  // notifications need nothing from this server
    on_request(*id, method->get<std::string>(),
               params == msg.end() ? json::Value::object() : *params);
  }

  void on_request(const json::Value& id, const std::string& method, const json::Value& params) {
    if (method == "initialize") {
      const std::string v = negotiate_protocol_version(
          params.contains("protocolVersion") ? params["protocolVersion"] : json::Value());
      agreed_version_ = v;
      established_ = true;
      json::Value info = handler_.server_info();
      info["protocolVersion"] = v;
      return reply(id, std::move(info));
    }
    json::Value meta = json::Value::object();
    if (auto m = params.find("_meta"); m != params.end() && m->is_object()) meta = *m;
    auto named = meta.find(kMetaVersionKey);
    const bool names_version = named != meta.end();
    if (names_version && !(named->is_string() && is_known_version(named->get<std::string>()))) {
      json::Value supported = json::Value::array();
      for (auto v : kKnownProtocolVersions) supported.push_back(v);
      return reply_error(id, -32022, "Unsupported protocol version",
                         json::Value{{"requested", *named}, {"supported", supported}});
    }
    std::optional<std::string> in_effect =
        names_version ? std::optional(named->get<std::string>()) : agreed_version_;
    if (method == "server/discover" || (names_version && *in_effect >= kServerProtocolVersion)) {
      std::string missing;
      auto caps = meta.find(kMetaCapabilitiesKey);
      if (!names_version) missing = kMetaVersionKey;
      if (caps == meta.end() || !caps->is_object()) {
        if (!missing.empty()) missing += ", ";
        missing += kMetaCapabilitiesKey;
      }
      if (!missing.empty())
        return reply_error(id, -32602,
                           "request _meta is missing or has malformed required fields: " + missing);
    }
    // Before the handshake only ping is served, and the requests that carry their own version
    // at or above the server's (they need no handshake); anything else means the client does
    // not speak this protocol, and the service is not established.
    if (!established_) {
      if (method == "server/discover" || (names_version && *in_effect >= kServerProtocolVersion)) {
        established_ = true;
      } else if (method != "ping") {
        failure_ = "the MCP client sent " + method + " before initialize";
        return finish();
      }
    }
    if (method == "ping") {
      if (in_effect && *in_effect >= kServerProtocolVersion) return reply_error(id, -32601, "ping");
      return reply(id, json::Value::object());
    }
    if (method == "server/discover") {
      json::Value info = handler_.server_info();
      json::Value supported = json::Value::array();
      for (auto v : kKnownProtocolVersions) supported.push_back(v);
      json::Value answer{{"supportedVersions", std::move(supported)},
                         {"capabilities", info["capabilities"]},
                         {"serverInfo", info["serverInfo"]},
                         {"instructions", info["instructions"]}};
      return reply(id, std::move(answer));
    }
    if (method == "tasks/get" || method == "tasks/cancel" || method == "tasks/update") {
      const json::Value caps = handler_.server_info()["capabilities"];
      const bool advertised = caps.contains("extensions") && caps["extensions"].is_object() &&
                              caps["extensions"].contains(kTasksExtension);
      if (!advertised) return reply_error(id, -32601, method);
    }
    if (method == "resources/templates/list")
      return reply(id, json::Value{{"resourceTemplates", json::Value::array()}});
    if (method == "completion/complete")
      return reply(id, json::Value{{"completion", {{"values", json::Value::array()}}}});
    // A subscription stream that is kept open and never publishes anything.
    if (method == "subscriptions/listen" && in_effect && *in_effect >= kServerProtocolVersion) return;
    if (!McpBridgeHandler::serves(method)) return reply_error(id, -32601, method);
    ++pending_;
    handler_.handle(method, params, [this, id](HandlerResult result) {
      if (result) reply(id, std::move(*result));
      else reply_error(id, result.error().code, result.error().message);
      --pending_;
      if (input_ended_ && pending_ == 0) finish();
    });
  }

  void reply(const json::Value& id, json::Value result) {
    if (finished_) return;
    out_.send(dump(json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}));
  }

  void reply_error(const json::Value& id, int code, std::string message,
                   std::optional<json::Value> data = std::nullopt) {
    if (finished_) return;
    json::Value error{{"code", code}, {"message", std::move(message)}};
    if (data) error["data"] = std::move(*data);
    out_.send(dump(json::Value{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(error)}}));
  }

  void on_input_end(const std::optional<std::string>& failure) {
    if (input_ended_ || finished_) return;
    input_ended_ = true;
    if (!established_) {
      failure_ = failure ? "the MCP input failed before the handshake: " + *failure
                         : std::string("the MCP input ended before the handshake");
      return finish();
    }
    if (pending_ == 0) return finish();
    drain_.expires_after(kDrainTime);
    drain_.async_wait([this](const asio::error_code& ec) {
      if (!ec) finish();
    });
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    drain_.cancel();
    guard_.reset();
    io_.stop();
  }

  asio::io_context& io_;
  McpBridgeHandler& handler_;
  LineWriter& out_;
  asio::steady_timer drain_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::optional<std::string> agreed_version_;
  std::optional<std::string> failure_;
  std::size_t pending_ = 0;
  bool established_ = false;
  bool input_ended_ = false;
  bool finished_ = false;
};

// Reads standard input until it ends, fails, or `stop_fd` becomes readable (the service ended
// while the input was still open).
void read_stdin(Service& service, int stop_fd) {
  BoundedInput input(0);
  std::string buffer(64 * 1024, '\0');
  std::string line;
  for (;;) {
    pollfd fds[2] = {{0, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return service.post_end(std::string(std::strerror(errno)));
    }
    if (fds[1].revents != 0) return;
    auto got = input.read(buffer.data(), buffer.size());
    if (!got) return service.post_end(got.error());
    if (*got == 0) break;
    std::string_view chunk(buffer.data(), *got);
    while (!chunk.empty()) {
      const auto lf = chunk.find('\n');
      if (lf == std::string_view::npos) {
        line.append(chunk);
        break;
      }
      line.append(chunk.substr(0, lf));
      service.post_line(std::move(line));
      line.clear();
      chunk.remove_prefix(lf + 1);
    }
  }
  if (!line.empty()) service.post_line(std::move(line));
  service.post_end(std::nullopt);
}

// Test seam: a library that prints on standard output after the transport started.
void stray_print_for_tests() {
  if (const char* v = std::getenv("QUORVANE_MCP_TEST_STRAY_PRINT"); v == nullptr || *v == '\0')
    return;
  std::printf("stray text from a library\n");
  std::fflush(stdout);
  const char raw[] = "stray bytes on fd 1\n";
  [[maybe_unused]] ssize_t n = ::write(1, raw, sizeof raw - 1);
}

}  // namespace

std::expected<void, std::string> serve_mcp_stdio(const std::string& connection_file,
                                                 const ServerOptions& options) {
  if (!std::filesystem::path(connection_file).is_absolute())
    return std::unexpected(std::string("Connection file path must be absolute"));
  // A client that goes away makes writes fail instead of ending the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::fflush(stdout);
  const int protocol_fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0)
    return std::unexpected("cannot take the standard output: " + std::string(std::strerror(errno)));
  if (::dup2(2, 1) < 0) {
    ::close(protocol_fd);
    return std::unexpected("cannot divert the standard output: " + std::string(std::strerror(errno)));
  }
  stray_print_for_tests();

  asio::io_context io(1);
  auto bridge = BridgeClient::create(io);
  if (!bridge) {
    ::close(protocol_fd);
    return std::unexpected(bridge.error());
  }
  McpBridgeHandler handler(connection_file, **bridge, options.version);
  LineWriter writer(protocol_fd);
  Service service(io, handler, writer);
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0)
    return std::unexpected("cannot set up the MCP input: " + std::string(std::strerror(errno)));
  base::UniqueFd stop_read(stop[0]), stop_write(stop[1]);
  std::thread reader([&service, fd = stop_read.get()] { read_stdin(service, fd); });
  io.run();
  // Calls still in flight after the drain are dropped with the HTTP client.
  bridge->reset();
  // A service that ended with its input still open lets the reader go.
  [[maybe_unused]] ssize_t woken = ::write(stop_write.get(), "x", 1);
  reader.join();
  writer.close();
  if (service.failure()) return std::unexpected(*service.failure());
  return {};
}

}  // namespace quorvane::mcp
