// JSON-RPC handling: the envelope, connection_status, the request gate, the retry cache and
// the response forms.
#include <thread>

#include <gtest/gtest.h>

#include "automation/http_transport.h"
#include "automation/json_rpc.h"
#include "bridge_fixture.h"
#include "support/eventually.h"

namespace quorvane::automation::test {
namespace {

// Tests either call the handler directly through call(), or go through the real server with `port`
// when a request has to wait on another thread. The editor is marked ready, so calls reach the
// page unless a test changes that.
class JsonRpc : public ::testing::Test {
protected:
  void SetUp() override {
    client = pair(bridge);
    ASSERT_TRUE(set_automation_control_enabled(bridge.state, true));
    set_mcp_editor_ready(*bridge.state, true);
    std::tie(port, instance) = running(bridge);
    // The handler takes an authenticated client record, not an id and token, so direct calls
    // obtain it here just once. A failed authentication would make this dereference invalid.
    record = *authenticate_automation_client(*bridge.state, client.id, client.token);
  }
  // Handles `body` for `who` as the endpoint would.
  std::expected<json::Value, std::string> call(const std::string& body, const Client* who = nullptr) {
    // Failures come back in two forms. A refused request is the unexpected string, while a call
    // that was forwarded and then failed, timed out or was cancelled is a value with an "error"
    // member. `instance` is read at each call, so a test that restarts the bridge must update it.
    auto out = handle_automation_rpc(body, *bridge.state, who ? *who : record, instance);
    if (!out) return std::unexpected(out.error());
    return json::Value::parse(*out);
  }
  // `id` and `params` are pasted in as raw JSON and `method` is quoted here. A string id must
  // therefore bring its own quotes: "\"abc\"" gives "id":"abc", while "7" gives "id":7.
  static std::string request(const std::string& id, const std::string& method, const std::string& params) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + R"(","params":)" + params + "}";
  }

  Bridge bridge;
  Paired client;
  Client record;
  std::uint16_t port = 0;
  std::string instance;
};

TEST_F(JsonRpc, EnvelopeIdsAndConnectionStatus) {
  for (std::string id : {"7", "1.5", "\"abc\""}) {
    auto answer = call(request(id, "connection_status", "{}"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["id"], json::Value::parse(id));
  }
  auto status = handle_automation_rpc(request("7", "connection_status", "{}"), *bridge.state, record, instance);
  // Compares the text itself, which fixes the sorted key order and the exact set of client fields.
  EXPECT_EQ(*status, R"({"id":7,"jsonrpc":"2.0","result":{"client":{"edit":true,"id":")" + client.id +
                         R"(","name":"Agent","readRoots":[],"writeRoots":[]},"connected":true,"instanceId":")" +
                         instance + R"("}})");
  EXPECT_EQ(status->find(client.token), std::string::npos);

  // These bodies parse as JSON, but the id is missing or neither a number nor a string, or the
  // version is not "2.0". They share one fixed message.
  for (std::string body : {std::string(R"({"jsonrpc":"2.0","method":"connection_status","params":{}})"),
                           request("null", "connection_status", "{}"), request("true", "connection_status", "{}"),
                           request("[1]", "connection_status", "{}"), request("{}", "connection_status", "{}"),
                           std::string(R"({"jsonrpc":"1.0","id":1,"method":"connection_status","params":{}})")}) {
    EXPECT_EQ(call(body).error(), "Invalid JSON-RPC request") << body;
  }
  // These fail while being decoded: empty text, no JSON, trailing text, a version of the wrong
  // type and a repeated key. The message is a prefix followed by details of the failure.
  for (std::string body : {std::string(), std::string("nope"), request("1", "connection_status", "{}") + " x",
                           std::string(R"({"jsonrpc":2,"id":1,"method":"connection_status"})"),
                           std::string(R"({"jsonrpc":"2.0","id":1,"id":2,"method":"connection_status"})")}) {
    auto refused = call(body);
    ASSERT_FALSE(refused) << body;
    EXPECT_EQ(refused.error().rfind("Invalid JSON-RPC: ", 0), 0u) << refused.error();
  }
  // Absent params are null and fail validation.
  EXPECT_EQ(call(R"({"jsonrpc":"2.0","id":1,"method":"connection_status"})").error(),
            "INVALID_ARGUMENTS: params must be an object");
}

TEST_F(JsonRpc, StatusAnswersWhileACallWaitsAndASecondCallIsBusy) {
  // Written by the agent thread and read only after the join, so it needs no lock.
  std::optional<HttpAnswer> first;
  std::thread agent([&] {
    first = http_exchange(port, post("/rpc", call_headers(port, instance, client), request("1", "get_document", "{}")));
  });
  // Waiting for the announcement guarantees that the first call is pending before the next two are
  // sent; without it the busy answer would depend on timing.
  auto event = bridge.next_event("quorvane:automation-request");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->payload["method"], "get_document");
  EXPECT_EQ(event->payload["clientId"], client.id);
  EXPECT_TRUE(event->payload["expiresAtUnixMs"].is_number_unsigned());

  auto status = http_exchange(port, post("/rpc", call_headers(port, instance, client), request("2", "connection_status", "{}")));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // A second forwarded call is refused at once and not queued. connection_status passes above
  // because it doesn't need the page.
  auto busy = http_exchange(port, post("/rpc", call_headers(port, instance, client), request("3", "get_document", "{}")));
  EXPECT_EQ(busy->status, 400);
  EXPECT_EQ(busy->body["error"], "BUSY: Another MCP request is running; retry shortly");

  const std::string request_id = event->payload["requestId"];
  // The test plays the page here: it first claims the request by its id and then replies, which
  // releases the agent's blocked exchange.
  ASSERT_TRUE(begin_automation_request(*bridge.state, request_id));
  ASSERT_TRUE(automation_control_reply(*bridge.state, request_id, json::Value({{"ok", 1}}), std::nullopt));
  agent.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body, json::Value::parse(R"({"id":1,"jsonrpc":"2.0","result":{"ok":1}})"));
  // A completed request is forgotten, so a late reply or a late claim gets an error and can't
  // touch a newer call.
  EXPECT_EQ(automation_control_reply(*bridge.state, request_id, std::nullopt, std::nullopt).error(),
            "MCP request " + request_id + " is no longer pending");
  EXPECT_EQ(begin_automation_request(*bridge.state, request_id).error(),
            "CONTROL_STOPPED: Request is no longer pending");

  // With a page that answers, the call refused as busy now succeeds, which shows that the finished
  // request freed the slot.
  PageStandIn page(bridge, echo_params);
  auto again = http_exchange(port, post("/rpc", call_headers(port, instance, client), request("3", "get_document", "{}")));
  EXPECT_EQ(again->status, 200);
}

TEST_F(JsonRpc, RepeatedOperationsReplayOrConflict) {
  PageStandIn page(bridge, echo_params);
  auto first = call(request("1", "add_effect", R"({"operationId":"op","a":1})"));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["result"]["echo"]["a"], 1);
  ASSERT_EQ(page.seen(), 1u);

  // The rpc id and the key order differ from the first call, yet it counts as the same operation.
  // The stored result comes back under the new id, and the page's count stays at 1.
  auto replay = call(request("\"second\"", "add_effect", R"({"a":1,"operationId":"op"})"));
  ASSERT_TRUE(replay);
  EXPECT_EQ((*replay)["id"], "second");
  EXPECT_EQ((*replay)["result"], (*first)["result"]);
  EXPECT_EQ(page.seen(), 1u);

  // The stored value is the integer 1, so 1.0, 2 and a missing "a" all conflict.
  for (std::string params : {R"({"operationId":"op","a":1.0})", R"({"operationId":"op","a":2})",
                             R"({"operationId":"op"})"}) {
    EXPECT_EQ(call(request("3", "add_effect", params)).error(), kOperationConflict) << params;
  }
  // The method is part of the comparison too: the same operationId and params under another method
  // conflict.
  EXPECT_EQ(call(request("3", "get_document", R"({"operationId":"op","a":1})")).error(), kOperationConflict);

  // Operation ids are separate for each client, so "op" with a=5 runs here instead of conflicting.
  // The page's count ends at 2, one run for each client, as no conflict was forwarded.
  auto other = pair(bridge, "other");
  auto other_record = *authenticate_automation_client(*bridge.state, other.id, other.token);
  auto independent = call(request("4", "add_effect", R"({"operationId":"op","a":5})"), &other_record);
  ASSERT_TRUE(independent) << independent.error();
  EXPECT_EQ((*independent)["result"]["echo"]["a"], 5);
  EXPECT_EQ(page.seen(), 2u);
}

TEST_F(JsonRpc, RefusalsAreNotStoredAndTheCacheEmptiesWhole) {
  auto reader_pair = pair(bridge, "reader", false);
  auto reader = *authenticate_automation_client(*bridge.state, reader_pair.id, reader_pair.token);
  // The body carries an operationId, so it would be eligible for storing; the empty cache below
  // shows that a refusal leaves nothing behind. A client later given edit access could then reuse
  // the id.
  const auto body = request("1", "add_effect", R"({"operationId":"x"})");
  EXPECT_EQ(call(body, &reader).error(), "PERMISSION_DENIED: This client has inspection access only");
  EXPECT_EQ(call(body, &reader).error(), "PERMISSION_DENIED: This client has inspection access only");
  EXPECT_TRUE(bridge.state->retries.lock().value()->empty());
  // The method is checked before readiness.
  set_mcp_editor_ready(*bridge.state, false);
  // The editor is marked not ready at this point, so the answer shows which of the two checks
  // comes first.
  EXPECT_EQ(call(request("1", "no_such_tool", "{}")).error(),
            "METHOD_NOT_FOUND: Unknown quorvane command no_such_tool");
  set_mcp_editor_ready(*bridge.state, true);

  PageStandIn page(bridge, echo_params);
  // Fills the cache with op0 to op255. Repeating op0 is a replay and leaves 256 entries, but the
  // new id "last" finds the cache full, so all entries are dropped and only "last" remains.
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(call(request("1", "get_document", R"({"operationId":"op)" + std::to_string(i) + R"("})")));
  }
  EXPECT_EQ(bridge.state->retries.lock().value()->size(), 256u);
  ASSERT_TRUE(call(request("1", "get_document", R"({"operationId":"op)" + std::to_string(0) + R"("})")));
  EXPECT_EQ(page.seen(), 256u);  // a replay
  ASSERT_TRUE(call(request("1", "get_document", R"({"operationId":"last"})")));
  EXPECT_EQ(bridge.state->retries.lock().value()->size(), 1u);
  ASSERT_TRUE(call(request("1", "get_document", R"({"operationId":"op0"})")));
  // 256 first runs, one for "last" and one for the second op0, whose stored result was dropped.
  EXPECT_EQ(page.seen(), 258u);  // runs again
}

TEST_F(JsonRpc, ATimedOutCallReplaysItsTimeout) {
  // run_ui_perf_probe with durationMs 1000 waits 5 s; nobody answers.
  const auto body = request("1", "run_ui_perf_probe", R"({"operationId":"slow","durationMs":1000})");
  auto timed_out = call(body);
  ASSERT_TRUE(timed_out);
  // A timeout leaves it unknown whether the operation took effect, so it is stored like a result,
  // and repeating the same operationId can't run it twice.
  EXPECT_EQ((*timed_out)["error"],
            json::Value::parse(R"({"code":-32000,"message":"REQUEST_TIMEOUT: Result unknown; do not repeat with a new operationId"})"));
  auto start = std::chrono::steady_clock::now();
  auto replay = call(request("2", "run_ui_perf_probe", R"({"operationId":"slow","durationMs":1000})"));
  // Three seconds is below the 5-second wait, so a replay passes and a second run that waits again
  // does not.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ((*replay)["error"], (*timed_out)["error"]);
  EXPECT_EQ((*replay)["id"], 2);
}

TEST_F(JsonRpc, AReplyStoredAsTheBridgeSwitchesOffDoesNotOutliveIt) {
  // The page's side, run where the call is announced: the first announcement switches the
  // bridge off and on again (its call then ends cancelled and is stored as it ends, after the
  // cache was emptied); later ones are answered at once.
  int announced = 0;
  // The handler captures `announced` by reference and runs during the call, so the switch or the
  // reply happens before call() returns.
  bridge.state->services.emit = [&](std::string_view name,
                                    std::string_view payload) -> std::expected<void, std::string> {
    if (name != "quorvane:automation-request") return {};
    const std::string request_id = json::Value::parse(payload)["requestId"];
    if (announced++ == 0) {
      EXPECT_TRUE(set_automation_control_enabled(bridge.state, false));
      EXPECT_TRUE(set_automation_control_enabled(bridge.state, true));
    } else {
      EXPECT_TRUE(automation_control_reply(*bridge.state, request_id, json::Value({{"ran", true}}),
                                           std::nullopt));
    }
    return {};
  };
  const auto body = request("1", "get_document", R"({"operationId":"op"})");
  auto cancelled = call(body);
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_EQ((*cancelled)["error"]["message"], "CONTROL_STOPPED: Request cancelled");

  // The new switch-on runs the repeated operation again.
  instance = running(bridge).second;
  auto again = call(body);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)["result"], json::Value({{"ran", true}}));
  // If the cancelled result had outlived the restart, the repeat would have returned it and the
  // count would still be 1.
  EXPECT_EQ(announced, 2);
  // From now on it is replayed as usual.
  EXPECT_EQ((*call(body))["result"], json::Value({{"ran", true}}));
  EXPECT_EQ(announced, 2);
  // The bridge belongs to the fixture and outlives this function, so the handler that refers to
  // local variables must be replaced before they go.
  bridge.state->services.emit =
      [](std::string_view, std::string_view) -> std::expected<void, std::string> { return {}; };
}

TEST_F(JsonRpc, RevokingEndsOnlyThatClientsCall) {
  std::optional<HttpAnswer> answer;
  std::thread agent([&] {
    answer = http_exchange(port, post("/rpc", call_headers(port, instance, client), request("1", "get_document", "{}")));
  });
  // The call has to be pending before a client is revoked, or there would be nothing to cancel.
  ASSERT_TRUE(bridge.next_event("quorvane:automation-request"));
  auto other = pair(bridge, "other");
  ASSERT_TRUE(revoke_mcp_client(*bridge.state, other.id));
  // Revoking the other client leaves this call waiting, so cancelling is matched by client and not
  // applied to whatever is pending.
  EXPECT_EQ(bridge.state->pending.lock().value()->size(), 1u);
  ASSERT_TRUE(revoke_mcp_client(*bridge.state, client.id));
  agent.join();
  EXPECT_EQ(answer->body["error"]["message"], "CONTROL_STOPPED: Request cancelled");
  auto after = http_exchange(port, post("/rpc", call_headers(port, instance, client), request("2", "connection_status", "{}")));
  // The call cut short above returned a JSON-RPC error object with a message; a new call from the
  // revoked client is refused by the transport, where "error" is a plain string.
  EXPECT_EQ(after->body["error"], "CLIENT_REVOKED: Reconnect this client in Settings > Integrations");
}

TEST(JsonRpcForms, ResponsesAndValueEquality) {
  // With both an error and a value in the reply, the error wins and the value is left out. With
  // neither, as in the next case, the result is null.
  EXPECT_EQ(build_rpc_response(json::Value("a"), AutomationReply{std::string("boom"), json::Value(1)}),
            R"({"error":{"code":-32000,"message":"boom"},"id":"a","jsonrpc":"2.0"})");
  EXPECT_EQ(build_rpc_response(json::Value(7), AutomationReply{}), R"({"id":7,"jsonrpc":"2.0","result":null})");
  EXPECT_EQ(build_rpc_response(json::Value(1.5), AutomationReply{std::nullopt, json::Value({{"b", 1}, {"a", 2}})}),
            R"({"id":1.5,"jsonrpc":"2.0","result":{"a":2,"b":1}})");

  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Integers and floats differ even at equal value, member order is ignored, array order counts,
  // and a null member is not the same as an absent one. The retry test above shows the first rule
  // at work, where a=1.0 conflicts with a stored a=1.
  const Case cases[] = {{"1", "1.0", false},          {"1", "1", true},
                        {"-1", "-1", true},           {"1.5", "1.5", true},
                        {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
                        {R"({"a":[1]})", R"({"a":[1.0]})", false},
                        {"[1,2]", "[2,1]", false},     {R"({"a":null})", "{}", false},
                        {"\"1\"", "1", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(json_values_equal(json::Value::parse(c.a), json::Value::parse(c.b)), c.equal) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace quorvane::automation::test
