// The loopback host: the editor's page and command channel over HTTP on 127.0.0.1, for
// browser tests and for anyone who wants the editor in a browser.
//
// At start it prints one line, "quorvane-testhost listening on http://127.0.0.1:PORT/?token=T",
// to its announce stream and nowhere else. Opening that address exchanges the token for an
// HttpOnly session cookie ("quorvane_session_PORT", so that hosts on other ports keep their
// own) bound to the window "main"; a second window opened by the editor
// gets a token and line of its own. Scripts may send a token in `x-quorvane-token` instead.
// Every request must name this host in Host, and a present Origin must be this host's own;
// a cookie-only POST must carry the Origin. Anything else is answered 403.
//
//   POST /invoke/NAME   JSON arguments, or raw bytes as application/octet-stream
//                       200 application/json | 200 application/octet-stream
//                       400 text/plain (the command's error) | 403 (admission refused)
//   GET  /events        server-sent events of the session's window; `?page=ID` names the
//                       page, whose channels' messages then come on this stream
//   POST /test/dialog-answers   (test builds' queue of file-dialog answers, token header only)
//   GET  /asset/PATH    a local file the asset scope allows (one byte range on request)
//   GET  /PATH          page files
//
// A browser navigation of a window's page (a GET marked "Sec-Fetch-Dest: document": the first
// load, a reload, another page of that window) is that window's document starting to load;
// the host tells the application before it answers. The window's close button (`close_window`)
// is a close request and `destroy_window` the window's destruction, as the window events of the
// product window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/asset_route.h"
#include "host/page_assets.h"
#include "host/window_host.h"
#include "shell/framework.h"
#include "shell/invoke_admission.h"
#include "shell/message_channel.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quorvane::host {

struct TestHostOptions {
  int port = 0;                      // 0: any free port
  std::ostream* announce = nullptr;  // where the start and window lines go (stdout if null)
  // The most request threads at once, never fewer than 16. Each open connection holds one
  // while it stays open, idle or not: a browser keeps several idle connections per host, and
  // WebKit opens a fresh one for every POST. Each event stream holds one for its life.
  // Threads start as connections need them.
  unsigned threads = 64;
  // Test-only: when set, `POST /test/dialog-answers` (token header required, a cookie does
  // not do) hands its body, a JSON list of file-dialog answers, to this queue.
  std::function<std::expected<void, std::string>(std::string_view body)> dialog_answers;
  // Which local files `GET /asset/<percent-encoded path>` may serve; unset: the application's
  // asset-protocol scope.
  AssetPathCheck asset_check;
};

// Takes one admitted call; it answers through the invoke's resolver, from any thread.
using InvokeSink = std::function<void(shell::Invoke)>;

class TestHost final : public WindowHost {
public:
  TestHost(InvokeSink sink, const PageAssets& assets, TestHostOptions options = {});
  ~TestHost() override;
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Binds 127.0.0.1, prints the start line and serves on a thread of its own.
  std::expected<void, std::string> start();
  // Stops accepting, answers calls still running with 503, ends the event streams and
  // closes idle keep-alive connections at once; returns when every request thread is done.
  void stop();

  int port() const { return port_; }
  std::string origin() const;
  // Token of the window `label` (for tests acting as that window), empty if none.
  std::string token_for(std::string_view label) const;

  void emit(std::string_view event, std::string_view payload_json,
            std::string_view label = {}) override;
  // `path` may carry a query; the window's line joins its token to it.
  std::expected<void, std::string> open_window(std::string_view label,
                                               std::string_view path) override;
  // The window's last page address on this host's origin, navigation within it (announced
  // like an opening) and destruction (its token, sessions and event streams end).
  std::expected<std::string, std::string> page_url(std::string_view label) override;
  std::expected<void, std::string> load_url(std::string_view label, std::string_view url) override;
  std::expected<void, std::string> destroy_window(std::string_view label) override;
  // The window's close button: a close request, which its handling may prevent; unless it
  // does, the window is destroyed. A window that is not open is an error.
  std::expected<void, std::string> close_window(std::string_view label);

  // What the application hears of the windows (set them before `start`): a document starting
  // to load in a window, and a window's close request and destruction. They are called one at a
  // time on the thread that saw the event; an event raised while another is handled on the same
  // thread (a window destroyed by its close request's handling) is handled at once. None is
  // called once `stop` has begun, and `stop` waits for one being handled.
  using PageLoadSink = std::function<void(const std::string& label, shell::PageLoadEvent event)>;
  using WindowEventSink =
      std::function<void(const std::string& label, const shell::WindowEvent& event)>;
  void set_page_load_sink(PageLoadSink sink);
  void set_window_event_sink(WindowEventSink sink);

  // Queues one channel message, {"channel":ID,"message":MESSAGE}, on the event stream of the
  // channel's page; fails when that page has no open stream in the channel's window.
  std::expected<void, std::string> send_channel(const shell::ChannelAddress& to,
                                                std::string_view message_json);

private:
  struct Stream;
  struct Session {
    std::string id;
    std::string label;
  };
  struct Window {
    std::string label;
    std::string token;
    std::string path;  // the page and its query
  };

  // The window label of the request's caller, if the request is admitted.
  std::optional<std::string> admit(const httplib::Request& req, bool is_post) const;
  bool host_header_ok(const httplib::Request& req) const;
  bool origin_ok(const httplib::Request& req, bool& present) const;
  std::optional<std::string> label_for_token(std::string_view token) const;
  std::optional<std::string> label_for_cookie(const httplib::Request& req) const;

  void handle_invoke(const httplib::Request& req, httplib::Response& res);
  void handle_dialog_answers(const httplib::Request& req, httplib::Response& res);
  void handle_events(const httplib::Request& req, httplib::Response& res);
  void handle_get(const httplib::Request& req, httplib::Response& res);
  void announce(const std::string& line);
  void dispatch_page_load(const std::string& label);
  void dispatch_window_event(const std::string& label, const shell::WindowEvent& event);

  InvokeSink sink_;
  const PageAssets& assets_;
  TestHostOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::string own_hosts_[2];    // "127.0.0.1:PORT", "localhost:PORT"
  std::string own_origins_[2];  // the same with "http://"
  std::atomic<bool> stopping_{false};
  std::atomic<int> unanswered_{0};  // requests read and not yet answered
  std::string session_cookie_;  // the name of this host's session cookie

  std::mutex listen_mutex_;  // listen_ended_
  std::condition_variable listen_end_;
  bool listen_ended_ = false;  // the serving thread is done (every request thread joined)

  // Held while the application handles a window's event; never taken while mutex_ is held.
  std::recursive_mutex events_mutex_;
  PageLoadSink page_load_sink_;
  WindowEventSink window_event_sink_;

  mutable std::mutex mutex_;  // windows_, sessions_, streams_
  std::vector<Window> windows_;
  std::vector<Session> sessions_;
  std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace quorvane::host
