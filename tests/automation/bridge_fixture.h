/*
 * Runs an automation bridge inside a temporary folder and lets a test play both of its partners:
 * the client that posts to the loopback port and the page that receives events. A test builds the
 * Bridge, pairs a client, enables control and then asks for the port and instance id, since these
 * are read from the enabled control. Requests are built as raw HTTP text and sent over a fresh
 * socket. Events emitted by the bridge land in a locked queue, from which the test or a page
 * thread takes them and replies through the shared state.
 */
#pragma once
// A bridge on a private application-data folder, with a small method table, the events it
// sends kept in order, and a raw loopback client of our own for the endpoint.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <thread>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/client_registry.h"
#include "automation/control_state.h"
#include "automation/enablement.h"
#include "automation/forwarding.h"
#include "support/temp_dir.h"

namespace quorvane::automation::test {

// connection_status, get_document and run_ui_perf_probe inspect, add_effect edits; params
// must be objects.
inline AutomationMethods test_methods() {
  AutomationMethods m;
  // The method name is judged before the params, so an unknown method with params [] gives
  // METHOD_NOT_FOUND and not INVALID_ARGUMENTS. An empty scope marks the unknown name.
  m.validate = [](std::string_view method,
                  const json::Value& params) -> std::expected<ToolInfo, std::string> {
    std::string scope;
    if (method == "connection_status" || method == "get_document" || method == "run_ui_perf_probe") {
      scope = "inspect";
    }
    if (method == "add_effect") scope = "edit";
    if (scope.empty()) {
      return std::unexpected("METHOD_NOT_FOUND: Unknown quorvane command " + std::string(method));
    }
    if (!params.is_object()) return std::unexpected(std::string("INVALID_ARGUMENTS: params must be an object"));
    return ToolInfo{scope, false};
  };
  return m;
}

struct Event {
  std::string name;
  json::Value payload;
  std::string text;  // the payload as emitted
};

class Bridge {
public:
  // The folder and a one-byte program file must exist before the state is used, because
  // installation paths are derived from the canonical program path. The root and program path are
  // captured by value; the emit callback captures this, so a state built from a copy of these
  // services must not emit after the Bridge is gone.
  explicit Bridge(AutomationMethods methods = test_methods(), std::optional<std::string> appimage = {}) {
    std::filesystem::create_directories(tmp_.path() / "bin");
    exe_ = tmp_.path() / "bin" / "quorvane";
    std::ofstream(exe_) << "x";
    AutomationServices s = default_automation_services();
    auto root = tmp_.path();
    auto exe = exe_;
    s.app_data_folder = [root]() -> std::expected<std::filesystem::path, std::string> {
      return root / "data";
    };
    s.executable_path = [exe]() -> std::expected<std::filesystem::path, std::string> { return exe; };
    // Answers for APPIMAGE alone and reports other variables as unset, so the environment of the
    // test run cannot change a result.
    s.env = [appimage](std::string_view name) -> std::optional<std::string> {
      if (name == "APPIMAGE") return appimage;
      return std::nullopt;
    };
    // May be called from any thread: the queue is changed under the mutex, and the notification
    // wakes a next_event that is waiting.
    s.emit = [this](std::string_view name, std::string_view payload) -> std::expected<void, std::string> {
      std::lock_guard<std::mutex> l(mutex_);
      events_.push_back(Event{std::string(name), json::Value::parse(payload), std::string(payload)});
      cv_.notify_all();
      return {};
    };
    state = std::make_shared<AutomationControlState>(std::move(s), std::move(methods));
  }
  // Control is turned off while the queue, mutex and temporary folder still exist, since the
  // destructor body runs before members are destroyed. The state itself is declared first and so
  // goes last.
  ~Bridge() { (void)set_automation_control_enabled(state, false); }

  const std::filesystem::path& root() const { return tmp_.path(); }
  const std::filesystem::path& exe() const { return exe_; }

  // The next event named `name` (earlier others are dropped); none after `patience`.
  std::optional<Event> next_event(std::string_view name,
                                  std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    // The deadline is fixed once, so a stream of events with other names cannot extend the wait.
    // Dropped events are lost to a later take_events as well.
    std::unique_lock<std::mutex> l(mutex_);
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      while (!events_.empty()) {
        Event e = std::move(events_.front());
        events_.pop_front();
        if (e.name == name) return e;
      }
      // A timeout ends the search only if the queue is empty; an event that arrived just at the
      // deadline is still looked at in another round.
      if (cv_.wait_until(l, until) == std::cv_status::timeout && events_.empty()) return std::nullopt;
    }
  }
  std::vector<Event> take_events() {
    std::lock_guard<std::mutex> l(mutex_);
    std::vector<Event> out(events_.begin(), events_.end());
    events_.clear();
    return out;
  }

  std::shared_ptr<AutomationControlState> state;

private:
  testing::TempDir tmp_;
  std::filesystem::path exe_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Event> events_;
};

struct Paired {
  std::string id;
  std::string token;
  std::filesystem::path connection_file;
};

// Throws when pairing is refused, which fails the calling test at once. The token has to be read
// from the connection file, because the answer names that file but does not hold the token.
inline Paired pair(Bridge& bridge, std::string name = "Agent", bool edit = true,
                   const std::vector<std::string>& read_roots = {},
                   const std::vector<std::string>& write_roots = {}) {
  auto answer = pair_mcp_client(*bridge.state, name, edit, read_roots, write_roots);
  if (!answer) throw std::runtime_error(answer.error());
  Paired p;
  p.id = (*answer)["client"]["id"].get<std::string>();
  // The arguments are --mcp, --connection and the file's path, hence index 2.
  p.connection_file = (*answer)["config"]["mcpServers"]["quorvane"]["args"][2].get<std::string>();
  std::ifstream in(p.connection_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  p.token = json::Value::parse(text)["token"].get<std::string>();
  return p;
}

// A plain TCP client: what it sends goes out as given, and it reads until the server closes.
class RawClient {
public:
  // A failed connect does not throw; it is reported by connected(), so a test can also check that
  // nothing listens on the port.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view data) {
    while (!data.empty()) {
      // One call may take just part of the data, so the loop drops what was sent and goes on with
      // the rest. MSG_NOSIGNAL turns a write to a closed connection into an error return where
      // SIGPIPE would end the test program.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the server closes; none when it stays open for `patience`.
  std::optional<std::string> read_to_close(std::chrono::milliseconds patience = std::chrono::seconds(30)) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + patience;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      // At the deadline the answer is none, even if some bytes have already been read.
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(left.count()));
      if (r <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // Zero is an orderly close and a negative result an error such as a reset; both end the
      // reading and give what came before.
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  // True when the server has closed (or reset) the connection within `patience`.
  bool closed_within(std::chrono::milliseconds patience) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(patience.count())) <= 0) return false;
    char c;
    // A readable socket means either data or the end of the stream, and the peek tells them apart
    // without consuming a byte. Unread data gives false, so read a pending answer first.
    return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
  }

private:
  int fd_ = -1;
  bool connected_ = false;
};

struct HttpAnswer {
  int status = 0;
  std::string head;
  json::Value body;
};

inline std::optional<HttpAnswer> parse_answer(const std::string& raw) {
  auto end = raw.find("\r\n\r\n");
  // The status line must reach through its code: in "HTTP/1.1 200" the code fills positions 9 to
  // 11, which makes 12 characters the least that can be read.
  if (raw.size() < 12 || end == std::string::npos) return std::nullopt;
  HttpAnswer a;
  a.status = std::stoi(raw.substr(9, 3));
  a.head = raw.substr(0, end);
  a.body = json::Value::parse(raw.substr(end + 4));
  return a;
}

// The headers of a well-formed call for `port`, `instance` and `client`.
inline std::string call_headers(std::uint16_t port, const std::string& instance, const Paired& client) {
  return "Host: 127.0.0.1:" + std::to_string(port) + "\r\nx-quorvane-instance: " + instance +
         "\r\nx-quorvane-client: " + client.id + "\r\nAuthorization: Bearer " + client.token + "\r\n";
}

// The headers must be empty or end in CRLF, as call_headers does, because Content-Length follows
// directly. A body of {} gives Content-Length: 2 and then the blank line.
inline std::string post(std::string_view path, const std::string& headers, const std::string& body) {
  return "POST " + std::string(path) + " HTTP/1.1\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Relies on the server closing the connection after its answer, as the end of the stream marks the
// end of the body. None covers a failed connect or send, a timeout, and an answer that is empty or
// has no complete head.
inline std::optional<HttpAnswer> http_exchange(std::uint16_t port, const std::string& request) {
  RawClient c(port);
  if (!c.connected() || !c.send(request)) return std::nullopt;
  auto raw = c.read_to_close();
  if (!raw || raw->empty()) return std::nullopt;
  return parse_answer(*raw);
}

// Stands in for the page: answers every forwarded request with `answer` until it is dropped.
class PageStandIn {
public:
  using Answer = std::function<void(AutomationControlState&, const Event&)>;
  PageStandIn(Bridge& bridge, Answer answer)
      : thread_([&bridge, answer, this] {
          while (!stop_) {
            // The short patience lets the loop look at stop_ about every 20 ms, so destruction
            // does not hang. While this thread runs it also drops events of other names, so a test
            // cannot count on finding them itself.
            auto e = bridge.next_event("quorvane:automation-request", std::chrono::milliseconds(20));
            if (e) {
              ++seen_;
              answer(*bridge.state, *e);
            }
          }
        }) {}
  ~PageStandIn() {
    stop_ = true;
    thread_.join();
  }
  unsigned seen() const { return seen_; }

private:
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> seen_{0};
  // Declared last so that both atomics are initialized before the thread starts to use them.
  std::thread thread_;
};

// A page that answers {"echo": params} at once.
inline void echo_params(AutomationControlState& state, const Event& e) {
  json::Value result = json::Value::object();
  result["echo"] = e.payload["params"];
  (void)automation_control_reply(state, e.payload["requestId"].get<std::string>(), result, std::nullopt);
}

// The running bridge's port and instance id.
inline std::pair<std::uint16_t, std::string> running(Bridge& bridge) {
  // Port and instance id are dereferenced unchecked, so control must have been enabled first.
  auto c = bridge.state->control.lock();
  return {*(*c)->port, *(*c)->instance_id};
}

}  // namespace quorvane::automation::test
