// Forwarding with the real catalogue: background jobs, the capture preview and cancellation
// by revoke.
#include <future>

#include <gtest/gtest.h>

#include "automation/catalogue_methods.h"
#include "automation/http_transport.h"
#include "base/base64.h"
#include "bridge_fixture.h"
#include "image/image_decode.h"
#include "image/image_export_codec.h"
#include "mcp/catalogue.h"

namespace quorvane::automation::test {
namespace {

class Forwarding : public ::testing::Test {
protected:
  void SetUp() override {
    client = pair(bridge, "Agent");
    ASSERT_TRUE(set_automation_control_enabled(bridge.state, true));
    set_mcp_editor_ready(*bridge.state, true);
    instance = running(bridge).second;
  }
  Client record_of(const Paired& p) { return *authenticate_automation_client(*bridge.state, p.id, p.token); }
  // Starts forwarding `method` for `who`; the announced request id comes back with the future.
  std::pair<std::future<std::expected<AutomationReply, std::string>>, std::string> start(
      const Paired& who, const std::string& method, const json::Value& params) {
    auto record = record_of(who);
    auto future = std::async(std::launch::async, [this, record, method, params] {
      return forward_automation_request(*bridge.state, record, instance, method, params);
    });
    auto e = bridge.next_event("quorvane:automation-request");
    if (!e) throw std::runtime_error("no request announced");
    return {std::move(future), e->payload["requestId"].get<std::string>()};
  }
  std::filesystem::path write_png(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4, 200);
    auto png = image::encode_export_image(pixels, w, h, image::ExportFormat::png, std::nullopt, 0);
    auto path = bridge.root() / ("shot-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
    return path;
  }

  Bridge bridge{catalogue_automation_methods()};
  Paired client;
  std::string instance;
};

TEST_F(Forwarding, CapturePreviewIsScaledIntoTheBox) {
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  };
  for (Case c : {Case{100, 50, 1024, 512}, Case{4000, 3000, 1024, 768}}) {
    auto path = write_png(c.w, c.h);
    auto [future, id] = start(client, "capture_preview_image", json::Value::object());
    json::Value result = {{"path", path.string()}, {"width", c.w}};
    ASSERT_TRUE(automation_control_reply(*bridge.state, id, result, std::nullopt));
    auto reply = future.get();
    ASSERT_TRUE(reply && !reply->error);
    const auto& out = *reply->result;
    EXPECT_EQ(out["path"], path.string());
    EXPECT_EQ(out["width"], c.w);
    EXPECT_EQ(out["_mcpImage"]["type"], "image");
    EXPECT_EQ(out["_mcpImage"]["mimeType"], "image/png");
    auto png = base::decode_base64_strict(out["_mcpImage"]["data"].get<std::string>());
    ASSERT_TRUE(png);
    auto size = image::read_image_dimensions(*png, image::ImageFormat::Png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->first, c.want_w);
    EXPECT_EQ(size->second, c.want_h);
  }
}

TEST_F(Forwarding, CaptureWithoutImageIsDeliveredOrFails) {
  // No "path" string: delivered unchanged.
  auto [plain, plain_id] = start(client, "capture_animation_frame", json::Value::object());
  json::Value result = {{"path", 5}};
  ASSERT_TRUE(automation_control_reply(*bridge.state, plain_id, result, std::nullopt));
  EXPECT_EQ(*plain.get()->result, result);

  // A file that is not an image: the reply command fails and the caller ends at once with the
  // time-out reply, since nothing else holds the channel open.
  auto bad = bridge.root() / "bad.png";
  std::ofstream(bad) << "not an image";
  for (auto path : {bad, bridge.root() / "missing.png", bridge.root() / "noext"}) {
    auto [future, id] = start(client, "capture_preview_image", json::Value::object());
    auto sent = automation_control_reply(*bridge.state, id, json::Value{{"path", path.string()}}, std::nullopt);
    EXPECT_FALSE(sent) << path;
    EXPECT_EQ(future.get()->error, std::string(kRequestTimeout)) << path;
  }
}

TEST_F(Forwarding, BackgroundJobsOutliveTheirReply) {
  json::Value params = {{"input", {{"operation", "image_generate"}, {"modelId", "m"}, {"prompt", "p"}}}, {"maxCredits", 1}};
  ASSERT_TRUE(mcp::validate_tool_params("generate_creative_asset", params));
  auto [future, id] = start(client, "generate_creative_asset", params);
  ASSERT_TRUE(retain_mcp_job(*bridge.state, id, "job-1"));
  ASSERT_TRUE(automation_control_reply(*bridge.state, id, json::Value{{"ok", true}}, std::nullopt));
  EXPECT_EQ((*future.get()->result)["ok"], true);
  EXPECT_TRUE(begin_automation_request(*bridge.state, "job-1"));
  EXPECT_EQ(retain_mcp_job(*bridge.state, id, "job-2").error(), "Request no longer pending");
  EXPECT_TRUE(finish_mcp_job(*bridge.state, "job-1"));
  EXPECT_EQ(begin_automation_request(*bridge.state, "job-1").error(),
            "CONTROL_STOPPED: Request is no longer pending");
  EXPECT_TRUE(finish_mcp_job(*bridge.state, "never-started"));

  // Not a background method: refused, and the request stays pending for its reply.
  auto [other, other_id] = start(client, "capture_preview_image", json::Value::object());
  EXPECT_EQ(retain_mcp_job(*bridge.state, other_id, "job-3").error(), "This command is not a background job");
  EXPECT_TRUE(begin_automation_request(*bridge.state, other_id));
  ASSERT_TRUE(automation_control_reply(*bridge.state, other_id, json::Value{{"ok", 1}}, std::nullopt));
  EXPECT_TRUE(other.get()->result);
}

TEST_F(Forwarding, RevokeCancelsOnlyThatClientsWork) {
  auto second = pair(bridge, "Second");
  json::Value params = {{"input", {{"operation", "image_generate"}, {"modelId", "m"}, {"prompt", "p"}}}, {"maxCredits", 1}};
  ASSERT_TRUE(mcp::validate_tool_params("generate_creative_asset", params));
  auto [mine, mine_id] = start(client, "generate_creative_asset", params);
  ASSERT_TRUE(retain_mcp_job(*bridge.state, mine_id, "job-a"));
  ASSERT_TRUE(automation_control_reply(*bridge.state, mine_id, json::Value{{"ok", 1}}, std::nullopt));
  (void)mine.get();
  auto [theirs, theirs_id] = start(second, "generate_creative_asset", params);
  ASSERT_TRUE(retain_mcp_job(*bridge.state, theirs_id, "job-b"));

  ASSERT_TRUE(revoke_mcp_client(*bridge.state, client.id));
  EXPECT_EQ(begin_automation_request(*bridge.state, "job-a").error(),
            "CONTROL_STOPPED: Request is no longer pending");
  EXPECT_TRUE(begin_automation_request(*bridge.state, "job-b"));
  EXPECT_TRUE(begin_automation_request(*bridge.state, theirs_id));
  ASSERT_TRUE(automation_control_reply(*bridge.state, theirs_id, json::Value{{"ok", 2}}, std::nullopt));
  EXPECT_EQ((*theirs.get()->result)["ok"], 2);
}

}  // namespace
}  // namespace quorvane::automation::test
