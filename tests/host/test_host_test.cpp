// The loopback host over real sockets: admission, the command channel and events.
#include "host/test_host.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/eventually.h"

namespace quorvane::host {
namespace {

using namespace std::chrono_literals;

bool is_token(std::string_view t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Reads "PREFIX http://127.0.0.1:PORT" + "PATH?token=TOKEN" from one printed line.
bool parse_line(std::string_view line, std::string_view prefix, std::string_view path, int& port,
                std::string& token) {
  const std::string_view origin = "http://127.0.0.1:";
  if (!line.starts_with(prefix)) return false;
  line.remove_prefix(prefix.size());
  if (!line.starts_with(origin)) return false;
  line.remove_prefix(origin.size());
  const auto digits = line.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos) return false;
  port = std::stoi(std::string(line.substr(0, digits)));
  line.remove_prefix(digits);
  const std::string marker = std::string(path) + "?token=";
  if (!line.starts_with(marker)) return false;
  line.remove_prefix(marker.size());
  if (!is_token(line)) return false;
  token = std::string(line);
  return true;
}

const StaticPageAssets& test_page() {
  static const StaticPageAssets assets(
      {{"/index.html", "text/html; charset=utf-8", "<!doctype html><title>t</title>"},
       {"/output.html", "text/html; charset=utf-8", "<!doctype html><title>o</title>"}},
      "default-src 'self'");
  return assets;
}

class TestHostTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dispatcher.register_json("load_image", [this](shell::CommandCall& call) {
      ++load_runs;
      return json::Value{{"label", call.window_label()}};
    }));
    ASSERT_TRUE(dispatcher.register_json("log_from_frontend", [](shell::CommandCall& call) {
      return json::Value(std::string(call.window_label()));
    }));
    ASSERT_TRUE(dispatcher.register_bytes("render_effect_stack", [](shell::CommandCall& call) {
      const auto* raw = call.raw_body();
      if (raw == nullptr)
        return std::expected<shell::Bytes, std::string>(std::unexpected("no body"));
      shell::Bytes out(raw->header("x-frame-tag").value_or("").begin(),
                       raw->header("x-frame-tag").value_or("").end());
      out.insert(out.end(), raw->bytes.begin(), raw->bytes.end());
      return std::expected<shell::Bytes, std::string>(std::move(out));
    }));
    // The request headers a command sees, for either kind of body.
    ASSERT_TRUE(dispatcher.register_json("estimate_export_size", [](shell::CommandCall& call) {
      bool credentials = false;
      for (const auto& h : call.headers()) {
        credentials = credentials || h.name == "cookie" || h.name == "authorization" ||
                      h.name == "x-quorvane-token";
      }
      const auto tag = call.header("x-frame-tag");
      return json::Value{{"tag", tag ? json::Value(std::string(*tag)) : json::Value()},
                         {"credentials", credentials}};
    }));
    host = std::make_unique<TestHost>([this](shell::Invoke i) { handler.submit(std::move(i)); },
                                      test_page(), TestHostOptions{0, &announced, 16});
    ASSERT_TRUE(host->start());
    const std::string text = announced.str();
    ASSERT_TRUE(text.ends_with("\n") && text.find('\n') == text.size() - 1) << text;
    ASSERT_TRUE(parse_line(std::string_view(text).substr(0, text.size() - 1),
                           "quorvane-testhost listening on ", "/", port, token))
        << text;
    EXPECT_EQ(port, host->port());
  }
  void TearDown() override { host->stop(); }

  // Stops the host while a call's command holds its resolver and never answers, once the call
  // has reached it (a stop before that leaves the caller nothing to connect to): the status the
  // caller got.
  int status_of_a_call_held_at_stop() {
    std::mutex held_mutex;
    std::vector<shell::Resolver> held;
    EXPECT_TRUE(dispatcher.register_deferred("export_image",
                                             [&](shell::CommandCall&, shell::Resolver resolver) {
                                               std::lock_guard lock(held_mutex);
                                               held.push_back(std::move(resolver));
                                             }));
    int status = 0;
    std::thread caller([&] {
      auto r = invoke("export_image", "{}", with_token(token));
      status = r ? r->status : -1;
    });
    const bool arrived = test_support::eventually([&] {
      std::lock_guard lock(held_mutex);
      return !held.empty();
    });
    host->stop();
    caller.join();
    EXPECT_TRUE(arrived);
    return status;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers with_token(const std::string& t) { return {{"x-quorvane-token", t}}; }
  httplib::Result invoke(const std::string& name, const std::string& body, httplib::Headers h) {
    return client().Post(("/invoke/" + name).c_str(), h, body, "application/json");
  }

  shell::Dispatcher dispatcher{shell::DispatcherOptions{2}};
  shell::InvokeRouter handler{dispatcher};
  std::ostringstream announced;
  std::unique_ptr<TestHost> host;
  std::atomic<int> load_runs{0};
  int port = 0;
  std::string token;
};

TEST_F(TestHostTest, AnswersJsonAndCommandErrors) {
  auto r = invoke("load_image", "{}", with_token(token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(r->body, R"({"label":"main"})");

  r = invoke("foo", "{}", with_token(token));
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r->body, "Command foo not found");

  r = invoke("export_image", "{}", with_token(token));
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "Command export_image is not available in this build");
}

TEST_F(TestHostTest, MatchesNamesExactly) {
  struct Case {
    std::string path, answer;
  };
  const Case cases[] = {
      {"load_image%20", "Command load_image  not found"},
      {"load_imag", "Command load_imag not found"},
      {"Load_image", "Command Load_image not found"},
      {"acknowledge_realtime_output_presentation_flushx",
       "Command acknowledge_realtime_output_presentation_flushx not found"},
      {"acknowledge_realtime_output_presentation_flush",
       "Command acknowledge_realtime_output_presentation_flush is not available in this build"},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.path, R"({"requestId":1,"session":2,"success":true})", with_token(token));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << c.path;
    EXPECT_EQ(r->body, c.answer) << c.path;
  }
}

TEST_F(TestHostTest, CanvasOutputWindowIsHeldToItsAllowList) {
  ASSERT_TRUE(host->open_window("realtime-output", "/output.html"));
  const std::string lines = announced.str();
  const auto first_end = lines.find('\n');
  ASSERT_TRUE(lines.ends_with("\n")) << lines;
  const std::string second = lines.substr(first_end + 1, lines.size() - first_end - 2);
  int output_port = 0;
  std::string output_token;
  ASSERT_TRUE(parse_line(second, "quorvane-testhost window realtime-output at ", "/output.html",
                         output_port, output_token))
      << lines;
  EXPECT_EQ(output_port, port);
  EXPECT_NE(output_token, token);

  auto r = invoke("load_image", "{}", with_token(output_token));
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "canvas output window is not allowed to invoke load_image");
  EXPECT_EQ(load_runs.load(), 0);

  r = invoke("log_from_frontend", "{}", with_token(output_token));
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "\"realtime-output\"");
}

TEST_F(TestHostTest, RefusesForeignCallersWith403) {
  const std::string wrong(64, '0');
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"no credentials", {}},
      {"wrong token", with_token(wrong)},
      {"short token", with_token(token.substr(0, 63))},
      {"foreign origin", {{"x-quorvane-token", token}, {"Origin", "http://evil.example"}}},
      {"other port origin",
       {{"x-quorvane-token", token}, {"Origin", "http://127.0.0.1:" + std::to_string(port + 1)}}},
      {"foreign host",
       {{"x-quorvane-token", token}, {"Host", "evil.example:" + std::to_string(port)}}},
      {"label claim only", {{"x-quorvane-window", "main"}}},
  };
  for (const auto& c : cases) {
    auto r = invoke("load_image", "{}", c.headers);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, 403) << c.what;
  }
  auto page = client().Get("/?token=" + wrong);
  EXPECT_EQ(page->status, 403);
  EXPECT_EQ(load_runs.load(), 0);
}

// A fresh connection to the host on which `request`, written by hand, has been sent whole; -1
// when that failed. Reads on it give up after `read_limit_s` seconds (0: never).
int sent_on_fresh_connection(int port, const std::string& request, time_t read_limit_s = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  const timeval limit{read_limit_s, 0};
  if (read_limit_s > 0) (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The first answer the host writes to one request written by hand on a fresh connection.
std::string raw_exchange(int port, const std::string& request) {
  const int fd = sent_on_fresh_connection(port, request);
  if (fd < 0) return {};
  std::string answer;
  char buffer[4096];
  if (const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0); n > 0) answer.assign(buffer, n);
  ::close(fd);
  return answer;
}

// Everything the host writes for `request` (written by hand on a fresh connection) until it
// closes the connection; `closed` tells whether it did (a read of a host that keeps the
// connection open gives up after 10 s).
std::string answers_until_close(int port, const std::string& request, bool& closed) {
  closed = false;
  const int fd = sent_on_fresh_connection(port, request, 10);
  if (fd < 0) return {};
  std::string answers;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) answers.append(buffer, n);
  closed = n == 0;
  ::close(fd);
  return answers;
}

// A caller without credentials is refused on its headers alone: the host does not first take
// in a body of whatever size it announces.
TEST_F(TestHostTest, RefusesAForeignPostBeforeItsBody) {
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const std::string& credentials :
       {std::string("x-quorvane-token: ") + std::string(64, '0') + "\r\n", std::string()}) {
    // The body announced never comes: a host that waits for it answers only when its read
    // times out, and then not with the refusal.
    const std::string answer = raw_exchange(
        port, "POST /invoke/load_image HTTP/1.1\r\n" + host_line + credentials +
                  "Content-Type: application/octet-stream\r\nContent-Length: 4000000000\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 403")) << credentials << answer;
  }
  EXPECT_EQ(load_runs.load(), 0);
}

TEST_F(TestHostTest, TokenExchangeGivesAWindowSessionCookie) {
  auto c = client();
  auto r = c.Get(("/?token=" + token).c_str());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 303);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  const std::string set_cookie = r->get_header_value("Set-Cookie");
  ASSERT_TRUE(set_cookie.find("HttpOnly") != std::string::npos) << set_cookie;
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  EXPECT_EQ(set_cookie.find(token), std::string::npos);
  // The exchange sends the browser back to this host only.
  // A browser drops tabs from an address, so "/<tab>/evil.example/" would be "//evil.example/".
  for (const std::string target : {"//evil.example/", "/%5Cevil.example/", "/%09/evil.example/"}) {
    EXPECT_EQ(c.Get((target + "?token=" + token).c_str())->get_header_value("Location"), "/")
        << target;
  }
  // The page's own parameters stay in its address; the token goes.
  const std::pair<std::string, std::string> kept[] = {
      {"/output.html?activationGeneration=3&token=" + token, "/output.html?activationGeneration=3"},
      {"/output.html?token=" + token + "&a=1&b=x.y~z", "/output.html?a=1&b=x.y~z"},
      {"/output.html?token=" + token + "&token=other", "/output.html"},
  };
  for (const auto& [target, location] : kept) {
    EXPECT_EQ(c.Get(target.c_str())->get_header_value("Location"), location) << target;
  }

  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  auto page = c.Get("/", {{"Cookie", cookie}});
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'self'");
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(c.Get("/missing.js", {{"Cookie", cookie}})->status, 404);

  auto ok = invoke("load_image", "{}", {{"Cookie", cookie}, {"Origin", origin}});
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"label":"main"})");
  // A cookie alone, without the page's Origin, does not call commands.
  EXPECT_EQ(invoke("load_image", "{}", {{"Cookie", cookie}})->status, 403);
  EXPECT_EQ(invoke("load_image", "{}", {{"Cookie", cookie + "x"}, {"Origin", origin}})->status,
            403);
}

// Browsers keep cookies by host name, whatever the port: two hosts on one machine share one
// jar, and opening the second host's address must not cost the first its session.
TEST_F(TestHostTest, HostsOnTwoPortsKeepTheirOwnSessionsInOneCookieJar) {
  std::ostringstream line;
  TestHost second([this](shell::Invoke i) { handler.submit(std::move(i)); }, test_page(),
                  TestHostOptions{0, &line, 16});
  ASSERT_TRUE(second.start());
  std::map<std::string, std::string> jar;  // name -> value, as the browser keeps them
  auto open_address = [&](int p, const std::string& t) {
    httplib::Client c("127.0.0.1", p);
    auto r = c.Get(("/?token=" + t).c_str());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 303);
    const std::string set_cookie = r->get_header_value("Set-Cookie");
    const std::string pair = set_cookie.substr(0, set_cookie.find(';'));
    jar[pair.substr(0, pair.find('='))] = pair.substr(pair.find('=') + 1);
  };
  auto cookie_header = [](const std::map<std::string, std::string>& cookies) {
    std::string header;
    for (const auto& [name, value] : cookies) {
      header += (header.empty() ? "" : "; ") + name + "=" + value;
    }
    return header;
  };
  open_address(port, token);
  open_address(second.port(), second.token_for("main"));
  ASSERT_EQ(jar.size(), 2u);
  EXPECT_TRUE(jar.contains("quorvane_session_" + std::to_string(port)));
  EXPECT_TRUE(jar.contains("quorvane_session_" + std::to_string(second.port())));

  const std::string both = cookie_header(jar);
  for (int p : {port, second.port(), port}) {
    httplib::Client c("127.0.0.1", p);
    const std::string origin = "http://127.0.0.1:" + std::to_string(p);
    auto page = c.Get("/", {{"Cookie", both}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << p;
    auto call = c.Post("/invoke/load_image", {{"Cookie", both}, {"Origin", origin}}, "{}",
                       "application/json");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->status, 200) << p;
    EXPECT_EQ(call->body, R"({"label":"main"})");
  }
  // Each host reads only its own cookie: the other host's session admits nothing here.
  auto others = jar;
  others.erase("quorvane_session_" + std::to_string(port));
  EXPECT_EQ(client().Get("/", {{"Cookie", cookie_header(others)}})->status, 403);
  second.stop();
}

// A second host asked for the port the first one listens on must not share it: the kernel
// would hand it some of the first host's connections, which it refuses as foreign.
TEST_F(TestHostTest, APortInUseIsRefusedNotShared) {
  std::ostringstream line;
  TestHost second([this](shell::Invoke i) { handler.submit(std::move(i)); }, test_page(),
                  TestHostOptions{port, &line, 16});
  auto started = second.start();
  ASSERT_FALSE(started) << line.str();
  EXPECT_EQ(started.error(), "cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": the port is in use or not open to this user");
  EXPECT_EQ(line.str(), "");  // no address is announced
  // Every call still reaches the first host.
  for (int i = 0; i < 8; ++i) {
    auto r = invoke("log_from_frontend", "{}", with_token(token));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << i;
  }
  second.stop();
}

TEST_F(TestHostTest, StoppingAnswersCallsThatNeverFinish) {
  EXPECT_EQ(status_of_a_call_held_at_stop(), 503);
}

TEST_F(TestHostTest, PassesRequestHeadersWithEveryKindOfBody) {
  for (const char* type : {"application/json", "application/octet-stream"}) {
    httplib::Headers h = with_token(token);
    h.emplace("x-frame-tag", "T7");
    h.emplace("Authorization", "Bearer secret");
    h.emplace("Cookie", "quorvane_session=none");
    auto r = client().Post("/invoke/estimate_export_size", h, "{}", type);
    ASSERT_TRUE(r) << type;
    EXPECT_EQ(r->status, 200) << type;
    EXPECT_EQ(r->body, R"({"credentials":false,"tag":"T7"})") << type;
  }
}

TEST_F(TestHostTest, CarriesRawBodiesAndBinaryAnswers) {
  std::string frame(8 << 20, '\0');
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 31);
  httplib::Headers h = with_token(token);
  h.emplace("x-frame-tag", "T:");
  auto r = client().Post("/invoke/render_effect_stack", h, frame, "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_EQ(r->body.size(), frame.size() + 2);
  EXPECT_TRUE(r->body == "T:" + frame);
}

// An empty binary answer ("no frame") says its length, so a keep-alive caller is answered at
// once and its next call on the same connection gets its own answer.
TEST_F(TestHostTest, AnEmptyBinaryAnswerEndsAtOnceOnAKeepAliveConnection) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(true);
  c.set_read_timeout(5, 0);
  for (std::string tag : {"", "T:"}) {
    httplib::Headers h = with_token(token);
    h.emplace("x-frame-tag", tag);
    auto r = c.Post("/invoke/render_effect_stack", h, std::string(), "application/octet-stream");
    ASSERT_TRUE(r) << "tag '" << tag << "' got no answer";
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(tag.size()));
    EXPECT_EQ(r->body, tag);
  }
}

// A caller may write its next request right behind the first on one keep-alive connection
// (HTTP/1.1 pipelining): the bytes that arrive with the first request belong to the second,
// which is answered after it, in order, instead of being dropped with the first one's read.
TEST_F(TestHostTest, AnswersRequestsWrittenBackToBackOnOneConnection) {
  const std::string head = "Host: 127.0.0.1:" + std::to_string(port) +
                           "\r\nx-quorvane-token: " + token + "\r\n";
  const std::string requests =
      "POST /invoke/load_image HTTP/1.1\r\n" + head +
      "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" +
      "GET /index.html HTTP/1.1\r\n" + head + "Connection: close\r\n\r\n";
  // Everything the host writes until it closes the connection after the second answer.
  bool closed = false;
  const std::string answers = answers_until_close(port, requests, closed);
  const auto first = answers.find("HTTP/1.1 200");
  const auto second = answers.find("HTTP/1.1 200", first + 1);
  ASSERT_NE(second, std::string::npos) << answers;
  EXPECT_NE(answers.substr(first, second - first).find("\r\n\r\n{\"label\":\"main\"}"),
            std::string::npos)
      << answers;
  EXPECT_TRUE(answers.ends_with("\r\n\r\n<!doctype html><title>t</title>")) << answers;
  EXPECT_EQ(load_runs.load(), 1);
}

// A request the host answers without reading it whole ends its connection after the answer:
// the rest of its bytes (a header after one over the length limit, a refused POST's body) is
// no request of the caller's, and is neither answered nor run.
TEST_F(TestHostTest, EndsTheConnectionAfterARequestNotReadWhole) {
  const std::string host_line = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string inner = "POST /invoke/load_image HTTP/1.1\r\n" + host_line +
                            "x-quorvane-token: " + token +
                            "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
                            "Connection: close\r\n\r\n{}";
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"header over the length limit",
       "GET /index.html HTTP/1.1\r\n" + host_line + "X-Long: " + std::string(9000, 'a') +
           "\r\nX-After: 1\r\n\r\n",
       "HTTP/1.1 400"},
      {"refused POST whose body is a request",
       "POST /invoke/load_image HTTP/1.1\r\n" + host_line + "x-quorvane-token: " +
           std::string(64, '0') + "\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(inner.size()) + "\r\n\r\n" + inner,
       "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    bool closed = false;
    const std::string answers = answers_until_close(port, c.request, closed);
    EXPECT_TRUE(closed) << c.name;
    EXPECT_TRUE(answers.starts_with(c.status)) << c.name << answers;
    EXPECT_EQ(answers.find("HTTP/1.1", 1), std::string::npos) << c.name << answers;
  }
  EXPECT_EQ(load_runs.load(), 0);
}

// An answer the library writes on its own (a request line over its length limit) is no
// request the host admitted: a call still waiting for its command when the host stops is
// answered before its connection ends.
TEST_F(TestHostTest, StoppingAnswersAHeldCallAfterAnUnreadableRequest) {
  bool closed = false;
  const std::string unreadable = answers_until_close(
      port, "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(port) + "\r\n\r\n",
      closed);
  ASSERT_TRUE(closed);
  ASSERT_TRUE(unreadable.starts_with("HTTP/1.1 414")) << unreadable;
  EXPECT_EQ(status_of_a_call_held_at_stop(), 503);
}

// WebKit opens a fresh connection for every POST and keeps the earlier ones open and idle;
// idle connections must not leave later callers waiting for a thread, even on a host asked
// for few threads.
TEST_F(TestHostTest, IdleKeepAliveConnectionsLeaveRoomForNewCallers) {
  std::ostringstream line;
  TestHost small([this](shell::Invoke i) { handler.submit(std::move(i)); }, test_page(),
                 TestHostOptions{0, &line, 4});
  ASSERT_TRUE(small.start());
  const std::string small_token = small.token_for("main");
  std::vector<std::unique_ptr<httplib::Client>> held;
  for (int i = 0; i < 12; ++i) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", small.port());
    c->set_keep_alive(true);
    c->set_read_timeout(5, 0);
    auto r = c->Post("/invoke/load_image", with_token(small_token), "{}", "application/json");
    ASSERT_TRUE(r) << "call " << i << " got no answer";
    EXPECT_EQ(r->status, 200);
    held.push_back(std::move(c));  // stays open, idle
  }
  held.clear();
  small.stop();
}

TEST_F(TestHostTest, SendsEventsToTheWindowsStreams) {
  ASSERT_TRUE(host->open_window("realtime-output", "/output.html"));
  const std::string output_token = host->token_for("realtime-output");
  std::atomic<bool> main_got{false}, output_got{false};
  std::string main_text, output_text;
  auto listen = [&](std::string t, std::string& text, std::atomic<bool>& done) {
    return std::thread([&, t] {
      auto c = client();
      c.Get("/events", with_token(t), [&](const char* data, std::size_t n) {
        text.append(data, n);
        if (text.find("\"event\"") != std::string::npos &&
            text.find("\n\n", text.find("data:")) != std::string::npos) {
          done = true;
          return false;
        }
        return true;
      });
    });
  };
  auto a = listen(token, main_text, main_got);
  auto b = listen(output_token, output_text, output_got);
  // Events sent before a stream is open are not kept; send until both streams have one.
  for (int i = 0; i < 200 && !(main_got && output_got); ++i) {
    if (!main_got) host->emit("quorvane:liveness-ping", R"({"n":1})", "main");
    if (!output_got) host->emit("quorvane:output-diagnostics-mode", "true", "realtime-output");
    std::this_thread::sleep_for(20ms);
  }
  a.join();
  b.join();
  EXPECT_NE(main_text.find(R"(data: {"event":"quorvane:liveness-ping","payload":{"n":1}})"),
            std::string::npos)
      << main_text;
  EXPECT_EQ(main_text.find("output-diagnostics"), std::string::npos);
  EXPECT_NE(
      output_text.find(R"(data: {"event":"quorvane:output-diagnostics-mode","payload":true})"),
      std::string::npos)
      << output_text;
  EXPECT_EQ(output_text.find("liveness"), std::string::npos);
}

TEST_F(TestHostTest, CanvasOutputWindowTakesItsActivationQueryButHasNoHandle) {
  using Url = std::expected<std::string, std::string>;
  using Done = std::expected<void, std::string>;
  ASSERT_TRUE(host->open_window("realtime-output", "/output.html?activationGeneration=1"));
  const std::string output_token = host->token_for("realtime-output");
  ASSERT_FALSE(output_token.empty());
  EXPECT_TRUE(announced.str().ends_with("quorvane-testhost window realtime-output at " +
                                        host->origin() + "/output.html?activationGeneration=1" +
                                        "&token=" + output_token + "\n"))
      << announced.str();
  EXPECT_EQ(host->page_url("realtime-output"),
            Url(host->origin() + "/output.html?activationGeneration=1"));
  EXPECT_EQ(host->page_url("main"), Url(host->origin() + "/"));
  for (const char* bad : {"/output.html#x", "output.html", "/out put.html", ""}) {
    EXPECT_FALSE(host->open_window("realtime-output", bad)) << bad;
  }

  // Navigating keeps the window's token and announces the new address.
  ASSERT_TRUE(
      host->load_url("realtime-output", host->origin() + "/output.html?activationGeneration=2"));
  EXPECT_EQ(host->page_url("realtime-output"),
            Url(host->origin() + "/output.html?activationGeneration=2"));
  EXPECT_EQ(host->token_for("realtime-output"), output_token);
  EXPECT_TRUE(announced.str().ends_with("/output.html?activationGeneration=2&token=" +
                                        output_token + "\n"));
  EXPECT_EQ(host->load_url("realtime-output", "http://127.0.0.1:1/output.html"),
            Done(std::unexpect, "cannot navigate window realtime-output outside the app"));
  EXPECT_EQ(host->load_url("elsewhere", host->origin() + "/output.html"),
            Done(std::unexpect, "no window elsewhere is open"));

  auto handle = canvas_output_window_handle(*host);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "Canvas Output does not expose a GTK window handle");

  // Destroyed, the window's token admits nothing.
  ASSERT_TRUE(host->destroy_window("realtime-output"));
  EXPECT_TRUE(host->token_for("realtime-output").empty());
  auto r = invoke("log_from_frontend", "{}", with_token(output_token));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(host->destroy_window("realtime-output"),
            Done(std::unexpect, "no window realtime-output is open"));
  EXPECT_EQ(host->page_url("realtime-output"),
            Url(std::unexpect, "no window realtime-output is open"));
}

}  // namespace
}  // namespace quorvane::host
