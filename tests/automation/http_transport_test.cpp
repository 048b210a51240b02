// The /rpc transport as a raw client sees it: what is read, what is refused with which text,
// and which connections end without an answer.
#include <sys/socket.h>

#include <fstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "automation/http_transport.h"
#include "bridge_fixture.h"
#include "support/eventually.h"

namespace quorvane::automation::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A valid 65-byte body that needs no page to answer it, so a refusal in these tests comes from the
// request around it. Tests that pad it to a set length rely on JSON allowing trailing whitespace.
const std::string kStatusCall = R"({"jsonrpc":"2.0","id":1,"method":"connection_status","params":{}})";

// Gives every test its own bridge with one paired client and the server switched on, so requests
// travel over a real loopback socket. The port and instance are those of the first switch-on and
// go stale if a test switches the bridge off and on.
class Transport : public ::testing::Test {
protected:
  void SetUp() override {
    client = pair(bridge);
    ASSERT_TRUE(set_automation_control_enabled(bridge.state, true));
    // The server must be on before this line, since the port and instance belong to the running
    // server. headers() and host() are built from them.
    std::tie(port, instance) = running(bridge);
  }
  std::string headers() const { return call_headers(port, instance, client); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // Sends `request` and reads to the close: the raw answer, empty when none came.
  std::string raw(const std::string& request) {
    // An empty result stands for a connection closed without an answer. A connection still open
    // after 30 seconds also returns "", but the expectation on the read fails the test first, so
    // the two can't be confused.
    RawClient c(port);
    EXPECT_TRUE(c.connected());
    c.send(request);
    auto out = c.read_to_close(seconds(30));
    EXPECT_TRUE(out.has_value()) << "the connection stayed open";
    return out.value_or("");
  }

  Bridge bridge;
  Paired client;
  std::uint16_t port = 0;
  std::string instance;
};

TEST_F(Transport, AWellFormedCallIsAnsweredOnceAndClosed) {
  RawClient c(port);
  ASSERT_TRUE(c.send(post("/rpc", headers(), kStatusCall)));
  auto out = c.read_to_close();
  ASSERT_TRUE(out);
  auto answer = parse_answer(*out);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_NE(answer->head.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(answer->head.find("\r\nConnection: close"), std::string::npos);
  EXPECT_EQ(answer->body["result"]["connected"], true);
  // The connection is closed: a second request finds nobody.
  c.send(post("/rpc", headers(), kStatusCall));
  // The fallback "x" keeps a read that gives no value from passing as the empty answer expected
  // here.
  EXPECT_EQ(c.read_to_close().value_or("x"), "");
}

TEST_F(Transport, RefusalsAndTheirTexts) {
  // Holds no Host line, so that the rows about Host can supply a wrong one or none while the
  // credentials stay valid.
  const std::string good_auth = "x-quorvane-instance: " + instance + "\r\nx-quorvane-client: " +
                                client.id + "\r\nAuthorization: Bearer " + client.token + "\r\n";
  const std::string with_host = "Host: " + host() + "\r\n" + good_auth;
  struct Case {
    std::string request;
    std::string error;  // empty: answered 200
  };
  // `start` is the method and target, for example "GET /rpc". The body and its length are correct
  // in every row, which leaves the request line or the headers as the only cause of a refusal.
  auto line = [&](std::string start, const std::string& hdrs) {
    return start + " HTTP/1.1\r\n" + hdrs + "Content-Length: " + std::to_string(kStatusCall.size()) +
           "\r\n\r\n" + kStatusCall;
  };
  // Each refused row departs from an accepted request in one respect. Method, path and the word
  // "Bearer" are matched with case, while header names are not, and the space after a header's
  // colon may be missing. An Origin header is refused whatever its value, even an empty one, and
  // Host must be the numeric address with the port.
  const Case cases[] = {
      {line("GET /rpc", with_host), "Unknown MCP endpoint"},
      {line("POST /rpc/", with_host), "Unknown MCP endpoint"},
      {line("POST /RPC", with_host), "Unknown MCP endpoint"},
      {line("post /rpc", with_host), "Unknown MCP endpoint"},
      {line("POST /rpc?x=1", with_host), "Unknown MCP endpoint"},
      {line("POST /rpc", "Origin: null\r\n" + with_host), "Browser-origin requests are not accepted"},
      {line("POST /rpc", "Origin:\r\n" + with_host), "Browser-origin requests are not accepted"},
      {line("POST /rpc", "oRiGiN: http://127.0.0.1\r\n" + with_host),
       "Browser-origin requests are not accepted"},
      {line("POST /rpc", "Host: localhost:" + std::to_string(port) + "\r\n" + good_auth),
       "Invalid loopback Host"},
      {line("POST /rpc", "Host: 127.0.0.1\r\n" + good_auth), "Invalid loopback Host"},
      {line("POST /rpc", good_auth), "Invalid loopback Host"},
      {line("POST /rpc", "HOST: " + host() + "\r\n" + good_auth), ""},
      {line("POST /rpc", "host:" + host() + "\r\n" + good_auth), ""},
      {line("POST /rpc", "Host: " + host() + "\r\nx-quorvane-instance: other\r\nx-quorvane-client: " +
                             client.id + "\r\nAuthorization: Bearer " + client.token + "\r\n"),
       "INSTANCE_CHANGED: Reconnect to quorvane"},
      {line("POST /rpc", "Host: " + host() + "\r\nx-quorvane-instance: " + instance +
                             "\r\nx-quorvane-client: " + client.id + "\r\nAuthorization: bearer " +
                             client.token + "\r\n"),
       "CLIENT_REVOKED: Reconnect this client in Settings > Integrations"},
      {line("POST /rpc", "Host: " + host() + "\r\nx-quorvane-instance: " + instance +
                             "\r\nx-quorvane-client: " + client.id + "\r\nAuthorization: Bearer " +
                             std::string(64, '0') + "\r\n"),
       "CLIENT_REVOKED: Reconnect this client in Settings > Integrations"},
  };
  for (const auto& c : cases) {
    auto answer = parse_answer(raw(c.request));
    ASSERT_TRUE(answer) << c.request;
    if (c.error.empty()) {
      EXPECT_EQ(answer->status, 200) << c.request;
    } else {
      // An unknown path and a rejected token both give 400, not 404 or 401, so a client can tell
      // refusals apart only by their text.
      EXPECT_EQ(answer->status, 400) << c.request;
      EXPECT_EQ(answer->body, json::Value({{"error", c.error}})) << c.request;
    }
  }
  // The refusal body is compact.
  auto text = raw(line("GET /rpc", with_host));
  // Compares the raw text after the four bytes of the blank line, because a parsed body would hide
  // extra whitespace.
  EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), R"({"error":"Unknown MCP endpoint"})");
}

TEST_F(Transport, ReadingTheRequest) {
  const std::string h = headers();
  // "\r\n\r\n" split across two sends.
  {
    RawClient c(port);
    std::string request = post("/rpc", h, kStatusCall);
    // The +2 ends the first send after the last header's own line break. The second send then
    // begins with the "\r\n" of the blank line, so the end marker is found only if the search
    // spans both reads.
    auto split = request.find("\r\n\r\n") + 2;
    c.send(request.substr(0, split));
    c.send(request.substr(split));
    auto answer = parse_answer(c.read_to_close().value_or(""));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  // Exactly 1,048,576 header bytes without the end are waited on.
  {
    std::string start = "POST /rpc HTTP/1.1\r\n" + h + "Content-Length: " +
                        std::to_string(kStatusCall.size()) + "\r\nX-Pad: ";
    // Sized so that start and pad together make exactly kMaxHeaderBytes. The end marker then
    // arrives in a later send, beyond the limit, and the request must still be answered.
    std::string pad(kMaxHeaderBytes - start.size(), 'a');
    RawClient c(port);
    c.send(start + pad);
    c.send("\r\n\r\n" + kStatusCall);
    auto answer = parse_answer(c.read_to_close().value_or(""));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  // One byte more closes without an answer.
  EXPECT_EQ(raw(std::string(kMaxHeaderBytes + 1, 'a')), "");
  // Content lengths.
  {
    // Spaces fill the 65-byte call up to exactly kMaxBodyBytes, so the largest allowed body is
    // still valid JSON.
    std::string body = kStatusCall + std::string(kMaxBodyBytes - kStatusCall.size(), ' ');
    auto answer = parse_answer(raw(post("/rpc", h, body)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  // 8,388,609 is 8 times 1,048,576 plus one. A length that is too large ends without an answer,
  // unlike the malformed lengths below, which get a 400.
  EXPECT_EQ(raw("POST /rpc HTTP/1.1\r\n" + h + "Content-Length: 8388609\r\n\r\n"), "");
  for (std::string length : {"abc", "-1", "1x"}) {
    auto answer = parse_answer(raw("POST /rpc HTTP/1.1\r\n" + h + "Content-Length: " + length + "\r\n\r\n"));
    ASSERT_TRUE(answer) << length;
    EXPECT_EQ(answer->status, 400);
    // rfind with position 0 tests for a prefix; the rest of the message is the parser's own detail
    // and is left unchecked.
    EXPECT_EQ(answer->body["error"].get<std::string>().rfind("Invalid JSON-RPC: ", 0), 0u) << length;
  }
  // 50 of 100 announced bytes, then the client stops sending: no answer.
  {
    RawClient c(port);
    c.send("POST /rpc HTTP/1.1\r\n" + h + "Content-Length: 100\r\n\r\n" + std::string(50, ' '));
    // Closes only the sending side, so an answer could still be read if the server sent one.
    c.shutdown_write();
    EXPECT_EQ(c.read_to_close(seconds(30)).value_or("open"), "");
  }
  // 150 bytes of which the first 100 are the body.
  {
    // The first 100 bytes are the 65-byte call and 35 spaces. If any of the 50 '!' were taken into
    // the body, parsing would fail. The length is written "+100", so a leading plus is accepted as
    // well.
    std::string body = kStatusCall + std::string(100 - kStatusCall.size(), ' ') + std::string(50, '!');
    auto answer = parse_answer(raw("POST /rpc HTTP/1.1\r\n" + h + "Content-Length: +100\r\n\r\n" + body));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
}

TEST_F(Transport, NoTokenAuthenticatesNoClient) {
  // A clients.json whose client has an empty stored token, read anew.
  const std::string id = "0b7b7a5e-8d3c-4a55-9f0e-1a2b3c4d5e6f";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the loaded registry is dropped below and read again from disk.
  std::ofstream(client.connection_file.parent_path() / "clients.json")
      << "[{\"id\":\"" << id << "\",\"name\":\"old\",\"edit\":true,\"readRoots\":[],"
      << "\"writeRoots\":[],\"token\":\"\"}]";
  *bridge.state->client_store.lock().value() = std::nullopt;
  const std::string start = "Host: " + host() + "\r\nx-quorvane-instance: " + instance +
                            "\r\nx-quorvane-client: " + id + "\r\n";
  // The second form yields an empty bearer token, equal to the stored one, so a plain comparison
  // of the two would let it in.
  for (std::string auth : {"", "Authorization: Bearer \r\n"}) {
    auto answer = parse_answer(raw(post("/rpc", start + auth, kStatusCall)));
    ASSERT_TRUE(answer) << auth;
    EXPECT_EQ(answer->status, 400) << auth;
    EXPECT_EQ(answer->body["error"],
              "CLIENT_REVOKED: Reconnect this client in Settings > Integrations")
        << auth;
  }
}

TEST_F(Transport, BareLineFeedsEndSilently) {
  auto start = std::chrono::steady_clock::now();
  std::string request = "POST /rpc HTTP/1.1\nHost: " + host() + "\nContent-Length: 2\n\n{}";
  EXPECT_EQ(raw(request), "");
  // The lower bound shows that the server went on waiting for "\r\n\r\n" instead of rejecting the
  // line feeds on sight.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(4500));
}

TEST_F(Transport, AStaleInstanceAfterOffAndOnIsRefused) {
  ASSERT_TRUE(set_automation_control_enabled(bridge.state, false));
  ASSERT_TRUE(set_automation_control_enabled(bridge.state, true));
  const auto run = running(bridge);
  const std::uint16_t new_port = run.first;
  const std::string new_instance = run.second;
  ASSERT_NE(new_instance, instance);
  // Uses the new port for both the connection and the Host header, so the old instance is the one
  // thing out of date.
  auto answer = http_exchange(new_port, post("/rpc", call_headers(new_port, instance, client), kStatusCall));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body["error"], "INSTANCE_CHANGED: Reconnect to quorvane");
}

TEST_F(Transport, TheThirtyThirdConnectionIsClosedAtOnce) {
  std::vector<std::unique_ptr<RawClient>> held;
  for (unsigned i = 0; i < kMaxConnections; ++i) {
    held.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(held.back()->connected());
  }
  // A connect can succeed before the server has accepted the connection, so the test waits for the
  // server's own count before trying one more.
  ASSERT_TRUE(test_support::eventually(
      [&] { return bridge.state->active_connections.load() == kMaxConnections; }));
  {
    RawClient extra(port);
    EXPECT_EQ(extra.read_to_close(seconds(30)).value_or("open"), "");
  }
  // Destroying the client closes its socket. The wait that follows matters, because a request sent
  // before the count drops could itself be turned away.
  held.pop_back();  // one slow client gives up
  ASSERT_TRUE(test_support::eventually(
      [&] { return bridge.state->active_connections.load() == kMaxConnections - 1; }));
  auto answer = http_exchange(port, post("/rpc", headers(), kStatusCall));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(Transport, ATricklingClientIsClosedTenSecondsAfterAccept) {
  RawClient c(port);
  const auto start = std::chrono::steady_clock::now();
  std::string request = post("/rpc", headers(), kStatusCall);
  bool closed = false;
  for (std::size_t i = 0; i < request.size() && !closed; ++i) {
    if (!c.send(request.substr(i, 1))) break;
    // Doubles as the pacing: each byte is followed by a wait of up to a second, so no single pause
    // is long and only a limit on the whole request can end it.
    closed = c.closed_within(milliseconds(1000));
    if (std::chrono::steady_clock::now() - start > seconds(40)) break;
  }
  auto ended = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed);
  // `start` is read after the connect, so the server may have begun counting slightly earlier; 9.9
  // seconds leaves room for that.
  EXPECT_GE(ended, milliseconds(9900));
  EXPECT_LT(ended, seconds(30));
}

// The first of two equal names wins. "Bearer " gives an empty token, while "Bearer" without the
// space, or in lower case, gives none, so callers must handle an empty token separately from a
// missing one.
TEST(TransportHelpers, HeaderLookupAndBearerToken) {
  HeaderList h = {{"authorization", "Bearer abc"}, {"authorization", "Bearer other"}, {"x", ""}};
  EXPECT_EQ(find_header(h, "authorization"), "Bearer abc");
  EXPECT_EQ(find_header(h, "y"), std::nullopt);
  EXPECT_EQ(bearer_token(h), "abc");
  EXPECT_EQ(bearer_token({{"authorization", "Bearer "}}), "");
  EXPECT_EQ(bearer_token({{"authorization", "Bearer"}}), std::nullopt);
  EXPECT_EQ(bearer_token({{"authorization", "bearer abc"}}), std::nullopt);
}

}  // namespace
}  // namespace quorvane::automation::test
