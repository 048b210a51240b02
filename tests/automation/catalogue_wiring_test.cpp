// The bridge with the real tool catalogue: /rpc answers connection_status through it, refuses
// methods it does not list and passes the parameter check's own text on.
#include <gtest/gtest.h>

#include "automation/catalogue_methods.h"
#include "automation/http_transport.h"
#include "automation/json_rpc.h"
#include "bridge_fixture.h"
#include "mcp/catalogue.h"

namespace quorvane::automation::test {
namespace {

TEST(CatalogueWiring, RpcAnswersAndRefusesThroughTheCatalogue) {
  Bridge bridge(catalogue_automation_methods());
  auto client = pair(bridge, "Agent", /*edit=*/false);
  ASSERT_TRUE(set_automation_control_enabled(bridge.state, true));
  set_mcp_editor_ready(*bridge.state, true);
  auto [port, instance] = running(bridge);

  auto status = http_exchange(
      port, post("/rpc", call_headers(port, instance, client),
                 R"({"jsonrpc":"2.0","id":3,"method":"connection_status","params":{"operationId":"a"}})"));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(status->body["result"]["connected"], true);
  EXPECT_EQ(status->body["result"]["client"]["id"], client.id);

  struct Case {
    std::string method;
    std::string params;
  };
  const std::vector<Case> refused = {
      {"no_such_method", "{}"},
      {"quorvane_connection_status", "{}"},   // a tool name is not a method
      {"connection_status", "null"},          // absent params are null
      {"connection_status", R"({"operationId":""})"},
      {"connection_status", R"({"surplus":1})"},
      {"get_document", "[]"},
  };
  for (const auto& c : refused) {
    auto expected = mcp::validate_tool_params(c.method, json::Value::parse(c.params));
    ASSERT_FALSE(expected) << c.method << " " << c.params;
    auto answer = http_exchange(
        port, post("/rpc", call_headers(port, instance, client),
                   R"({"jsonrpc":"2.0","id":1,"method":")" + c.method + R"(","params":)" + c.params + "}"));
    ASSERT_TRUE(answer) << c.method;
    EXPECT_EQ(answer->status, 400) << c.method << " " << c.params;
    EXPECT_EQ(answer->body["error"], expected.error()) << c.method << " " << c.params;
  }
  EXPECT_TRUE(mcp::validate_tool_params("no_such_method", json::Value::object()).error().starts_with(
      "METHOD_NOT_FOUND: Unknown quorvane command no_such_method"));
  // An edit tool with valid params is refused to an inspect-only client by its scope.
  const mcp::ToolSpec* edit_tool = nullptr;
  for (const auto& tool : mcp::tool_catalogue()) {
    if (tool.is_edit() && mcp::validate_tool_params(tool.method, json::Value::object())) {
      edit_tool = &tool;
      break;
    }
  }
  ASSERT_NE(edit_tool, nullptr);
  auto denied = http_exchange(
      port, post("/rpc", call_headers(port, instance, client),
                 R"({"jsonrpc":"2.0","id":1,"method":")" + edit_tool->method + R"(","params":{}})"));
  ASSERT_TRUE(denied);
  EXPECT_EQ(denied->body["error"], "PERMISSION_DENIED: This client has inspection access only");
  EXPECT_TRUE(bridge.take_events().empty());
}

}  // namespace
}  // namespace quorvane::automation::test
