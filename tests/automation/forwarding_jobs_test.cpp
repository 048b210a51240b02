// Forwarding with the real catalogue: the time limits, the replies the caller receives,
// background jobs, the capture preview and cancellation by revoke.
#include <future>
#include <regex>

#include <gtest/gtest.h>

#include "automation/access.h"
#include "automation/catalogue_methods.h"
#include "automation/http_transport.h"
#include "base/base64.h"
#include "bridge_fixture.h"
#include "image/image_decode.h"
#include "image/image_export_codec.h"
#include "mcp/catalogue.h"

namespace quorvane::automation::test {
namespace {

// Requests are forwarded to a simulated page, with each test playing the page's part. The fixture
// pairs a client, switches control on and marks the editor ready; start() then runs the blocking
// forward call on another thread and returns once its request has been announced. A test answers
// with automation_control_reply under the announced id, retains or finishes jobs, or revokes the
// client, and reads what the caller got from the future. Answer before calling get(), or it waits
// for the request's time limit; a future dropped unanswered waits as well, in its destructor.
class Forwarding : public ::testing::Test {
protected:
  void SetUp() override {
    client = pair(bridge, "Agent");
    ASSERT_TRUE(set_automation_control_enabled(bridge.state, true));
    set_mcp_editor_ready(*bridge.state, true);
    // Read after switching on, because the forward call needs the id of the running instance.
    instance = running(bridge).second;
  }
  // The result is dereferenced unchecked, so the client must still be paired; do not use this
  // after revoking it.
  Client record_of(const Paired& p) { return *authenticate_automation_client(*bridge.state, p.id, p.token); }
  // Starts forwarding `method` for `who`; the announced request id comes back with the future.
  std::pair<std::future<std::expected<AutomationReply, std::string>>, std::string> start(
      const Paired& who, const std::string& method, const json::Value& params) {
    auto record = record_of(who);
    // Everything is captured by value because callers pass temporaries that end when start()
    // returns, while this thread may still be using them. launch::async is required: a deferred
    // call would not run before get(), and no announcement would come.
    auto future = std::async(std::launch::async, [this, record, method, params] {
      return forward_automation_request(*bridge.state, record, instance, method, params);
    });
    auto e = bridge.next_event("quorvane:automation-request");
    // Throws because ASSERT cannot be used in a function that returns a value.
    if (!e) throw std::runtime_error("no request announced");
    announced = e->payload;
    announced_text = e->text;
    return {std::move(future), e->payload["requestId"].get<std::string>()};
  }
  std::filesystem::path write_png(std::uint32_t w, std::uint32_t h) {
    // Four bytes per pixel, all set to 200. Widening w first makes the whole product a size_t
    // calculation.
    std::vector<std::uint8_t> pixels(std::size_t{w} * h * 4, 200);
    auto png = image::encode_export_image(pixels, w, h, image::ExportFormat::png, std::nullopt, 0);
    auto path = bridge.root() / ("shot-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is handed out.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                static_cast<std::streamsize>(png->size()));
    return path;
  }

  // Uses the real catalogue, so the methods' own time limits and background-job rules apply.
  Bridge bridge{catalogue_automation_methods()};
  Paired client;
  std::string instance;
  json::Value announced;  // the payload of the last request announced
  std::string announced_text;  // and its text
};

TEST_F(Forwarding, CapturePreviewIsScaledIntoTheBox) {
  struct Case {
    std::uint32_t w, h, want_w, want_h;
  };
  // Both pictures end 1024 wide with their proportions kept, so small ones are enlarged too:
  // 100x50 times 10.24 is 1024x512, and 4000x3000 times 0.256 is 1024x768.
  for (Case c : {Case{100, 50, 1024, 512}, Case{4000, 3000, 1024, 768}}) {
    auto path = write_png(c.w, c.h);
    auto [future, id] = start(client, "capture_preview_image", json::Value::object());
    json::Value result = {{"path", path.string()}, {"width", c.w}};
    ASSERT_TRUE(automation_control_reply(*bridge.state, id, result, std::nullopt));
    auto reply = future.get();
    ASSERT_TRUE(reply && !reply->error);
    const auto& out = *reply->result;
    EXPECT_EQ(out["path"], path.string());
    // The page's own members survive beside the added _mcpImage, so width remains that of the
    // source picture and not of the preview.
    EXPECT_EQ(out["width"], c.w);
    EXPECT_EQ(out["_mcpImage"]["type"], "image");
    EXPECT_EQ(out["_mcpImage"]["mimeType"], "image/png");
    auto png = base::decode_base64_strict(out["_mcpImage"]["data"].get<std::string>());
    ASSERT_TRUE(png);
    // The size is read from the decoded PNG itself, which shows that the image data was really
    // scaled.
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
  // Three ways to fail: a .png file holding text, a .png path with no file, and a path with
  // neither file nor extension.
  for (auto path : {bad, bridge.root() / "missing.png", bridge.root() / "noext"}) {
    auto [future, id] = start(client, "capture_preview_image", json::Value::object());
    auto sent = automation_control_reply(*bridge.state, id, json::Value{{"path", path.string()}}, std::nullopt);
    EXPECT_FALSE(sent) << path;
    EXPECT_EQ(future.get()->error, std::string(kRequestTimeout)) << path;
  }
}

TEST_F(Forwarding, BackgroundJobsOutliveTheirReply) {
  json::Value params = {{"input", {{"operation", "image_generate"}, {"modelId", "m"}, {"prompt", "p"}}}, {"maxCredits", 1}};
  // Checks the sample parameters against the catalogue first, so a schema change shows up here and
  // not as a puzzling failure further on.
  ASSERT_TRUE(mcp::validate_tool_params("generate_creative_asset", params));
  auto [future, id] = start(client, "generate_creative_asset", params);
  // The job has to be retained while the request is still pending; the attempt with job-2 after
  // the reply is refused.
  ASSERT_TRUE(retain_mcp_job(*bridge.state, id, "job-1"));
  ASSERT_TRUE(automation_control_reply(*bridge.state, id, json::Value{{"ok", true}}, std::nullopt));
  EXPECT_EQ((*future.get()->result)["ok"], true);
  // The reply ended the request id, but the job id still passes the check that work may begin.
  EXPECT_TRUE(begin_automation_request(*bridge.state, "job-1"));
  EXPECT_EQ(retain_mcp_job(*bridge.state, id, "job-2").error(), "Request no longer pending");
  EXPECT_TRUE(finish_mcp_job(*bridge.state, "job-1"));
  EXPECT_EQ(begin_automation_request(*bridge.state, "job-1").error(),
            "CONTROL_STOPPED: Request is no longer pending");
  // Finishing an unknown job succeeds, so a caller need not know whether the job was ever
  // retained.
  EXPECT_TRUE(finish_mcp_job(*bridge.state, "never-started"));

  // Not a background method: refused, and the request stays pending for its reply.
  auto [other, other_id] = start(client, "capture_preview_image", json::Value::object());
  EXPECT_EQ(retain_mcp_job(*bridge.state, other_id, "job-3").error(), "This command is not a background job");
  // The refused retain did not use up the request: it can still begin and be answered.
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
  // Answering first leaves the first client with a retained job and no pending request, so the
  // revoke below is tested on the job alone.
  ASSERT_TRUE(automation_control_reply(*bridge.state, mine_id, json::Value{{"ok", 1}}, std::nullopt));
  (void)mine.get();
  auto [theirs, theirs_id] = start(second, "generate_creative_asset", params);
  // The second client keeps both an open request and a job, and both must survive the other
  // client's revoke.
  ASSERT_TRUE(retain_mcp_job(*bridge.state, theirs_id, "job-b"));

  ASSERT_TRUE(revoke_mcp_client(*bridge.state, client.id));
  EXPECT_EQ(begin_automation_request(*bridge.state, "job-a").error(),
            "CONTROL_STOPPED: Request is no longer pending");
  EXPECT_TRUE(begin_automation_request(*bridge.state, "job-b"));
  EXPECT_TRUE(begin_automation_request(*bridge.state, theirs_id));
  ASSERT_TRUE(automation_control_reply(*bridge.state, theirs_id, json::Value{{"ok", 2}}, std::nullopt));
  EXPECT_EQ((*theirs.get()->result)["ok"], 2);
}

TEST(ForwardingLimits, PerMethodTimeLimits) {
  struct Case {
    const char* method;
    const char* params;
    long long seconds;
  };
  // For the probe, durationMs is held between 1000 and 15000 and 4000 is added: 500 gives 5 s,
  // 20000 gives 19 s, and -3 is raised like 500. A fractional number such as 1000.0 counts, but a
  // string, a missing member or null parameters give 9 s. Other methods have fixed limits, so the
  // benchmark stays at 120 s despite its durationMs.
  const Case cases[] = {
      {"run_ui_perf_probe", R"({"durationMs":500})", 5},    // raised to 1 s, plus 4 s
      {"run_ui_perf_probe", R"({"durationMs":20000})", 19}, // lowered to 15 s, plus 4 s
      {"run_ui_perf_probe", R"({"durationMs":1000.0})", 5},
      {"run_ui_perf_probe", R"({"durationMs":-3})", 5},
      {"run_ui_perf_probe", "{}", 9},
      {"run_ui_perf_probe", R"({"durationMs":"500"})", 9},
      {"run_ui_perf_probe", "null", 9},
      {"configure_render_benchmark", R"({"durationMs":500})", 120},
      {"set_window_probe_mode", "{}", 15},
      {"get_project_snapshot", "{}", 45},
  };
  for (const auto& c : cases) {
    // Confirms that the method is in the catalogue, so a renamed one fails here instead of being
    // compared with a limit for an unknown name.
    ASSERT_NE(mcp::find_tool_by_method(c.method), nullptr) << c.method;
    EXPECT_EQ(automation_request_timeout(c.method, json::Value::parse(c.params)), std::chrono::seconds(c.seconds))
        << c.method << " " << c.params;
  }
}

TEST_F(Forwarding, TheAnnouncedExpiryAndDeadlineFollowTheLimit) {
  using namespace std::chrono;
  auto unix_ms = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
  // The exact moment of the request is unknown, so both clocks are read before and after it. With
  // a limit of 1000 + 4000 ms, the expiry must lie between the two readings plus 5000. The page
  // gets wall-clock time, while the deadline uses the steady clock, which clock changes do not
  // move.
  const auto before_unix = unix_ms();
  const auto before = steady_clock::now();
  auto [future, id] = start(client, "run_ui_perf_probe", json::Value{{"durationMs", 1000}});
  const auto after = steady_clock::now();
  const auto after_unix = unix_ms();
  const auto expires = announced["expiresAtUnixMs"].get<long long>();
  EXPECT_GE(expires, before_unix + 5000);
  EXPECT_LE(expires, after_unix + 5000);
  {
    // The guard lives in its own block so that the pending map is released before the reply below
    // needs it.
    auto pending = bridge.state->pending.lock();
    const auto deadline = (*pending)->at(id).deadline;
    EXPECT_GE(deadline, before + seconds(5));
    EXPECT_LE(deadline, after + seconds(5));
  }
  ASSERT_TRUE(automation_control_reply(*bridge.state, id, json::Value{{"ok", 1}}, std::nullopt));
  EXPECT_EQ((*future.get()->result)["ok"], 1);
}

// The page reads the announcement's members in this order, with the params as the caller
// sent them (keys sorted, text escaped, numbers unchanged).
TEST_F(Forwarding, TheAnnouncementCarriesItsMembersInOrder) {
  // The members are deliberately out of order here, so the sorted output below shows that sorting
  // takes place.
  const auto params = json::Value::parse(
      R"({"maxCredits":1,"input":{"prompt":"a \"b\" \u00e9\n","operation":"image_generate","modelId":"m"}})");
  ASSERT_TRUE(mcp::validate_tool_params("generate_creative_asset", params));
  auto [future, id] = start(client, "generate_creative_asset", params);
  EXPECT_EQ(announced_text,
            R"({"requestId":")" + id + R"(","clientId":")" + client.id +
                R"(","method":"generate_creative_asset","params":{"input":{"modelId":"m","operation":"image_generate","prompt":"a \"b\" )"
                "\xc3\xa9"
                R"(\n"},"maxCredits":1},"expiresAtUnixMs":)" +
                std::to_string(announced["expiresAtUnixMs"].get<std::uint64_t>()) + "}");
  ASSERT_TRUE(automation_control_reply(*bridge.state, id, json::Value{{"ok", 1}}, std::nullopt));
  EXPECT_EQ((*future.get()->result)["ok"], 1);
}

TEST_F(Forwarding, WhatTheCallerReceivesForEachReply) {
  // Error and result together: only the error arrives.
  auto [both, both_id] = start(client, "get_project_snapshot", json::Value::object());
  // The reply command itself succeeds even when it carries an error; the error is meant for the
  // caller.
  ASSERT_TRUE(automation_control_reply(*bridge.state, both_id, json::Value{{"ok", 1}}, std::string("E_BROKEN: no")));
  auto both_reply = both.get();
  EXPECT_EQ(both_reply->error, "E_BROKEN: no");
  EXPECT_FALSE(both_reply->result);

  // A reply once the deadline has passed: the command succeeds, the caller is told nothing
  // was started.
  auto [late, late_id] = start(client, "get_project_snapshot", json::Value::object());
  (*bridge.state->pending.lock())->at(late_id).deadline = std::chrono::steady_clock::now() - std::chrono::milliseconds(1);
  // The entry is still pending, so the command finds it, but its deadline was moved 1 ms into the
  // past and the result is withheld.
  EXPECT_TRUE(automation_control_reply(*bridge.state, late_id, json::Value{{"ok", 1}}, std::nullopt));
  auto late_reply = late.get();
  EXPECT_EQ(late_reply->error, "REQUEST_EXPIRED: No action was started");
  EXPECT_FALSE(late_reply->result);

  // A reply after the waiting call gave up: the caller already has the time-out reply.
  bridge.state->services.request_timeout = [](std::string_view, const json::Value&) {
    // Shortens the limit for the request below, so the test gives up after 50 ms instead of the
    // method's usual time.
    return std::chrono::milliseconds(50);
  };
  auto [gone, gone_id] = start(client, "get_project_snapshot", json::Value::object());
  // Waiting for the time-out first ensures that the request has ended before the reply is tried.
  EXPECT_EQ(gone.get()->error, std::string(kRequestTimeout));
  EXPECT_EQ(automation_control_reply(*bridge.state, gone_id, json::Value{{"ok", 1}}, std::nullopt).error(),
            "MCP request " + gone_id + " is no longer pending");
}

TEST_F(Forwarding, ExportPathsForARequestAndItsJob) {
  // Resolves symbolic links in the temporary folder, so the approved folder and the expected paths
  // are spelled the same way.
  const auto base = std::filesystem::canonical(bridge.root());
  std::filesystem::create_directories(base / "renders");
  std::filesystem::create_directories(base / "elsewhere");
  std::ofstream(base / "renders" / "taken.mp4") << "x";
  // Approves "renders" for this client but not "elsewhere", which sets up the access-denied case
  // below.
  auto writer = pair(bridge, "Writer", true, {}, {(base / "renders").string()});
  json::Value params = {{"input", {{"operation", "image_generate"}, {"modelId", "m"}, {"prompt", "p"}}}, {"maxCredits", 1}};
  auto [future, id] = start(writer, "generate_creative_asset", params);
  ASSERT_TRUE(retain_mcp_job(*bridge.state, id, "job-e"));
  auto installation = with_client_store(*bridge.state, [](McpClientRegistry& r) -> std::expected<std::filesystem::path, std::string> {
    return r.directory;
  });
  // Exports without a given path are expected in this client's own artifact folder.
  const auto artifacts = *mcp_artifacts_dir(*installation, writer.id);

  struct Case {
    std::optional<std::string> path, basename;
    std::string extension;
    std::string expected;  // the path, or for a new artifact the pattern of its file name
  };
  // Matches a random (version 4) UUID: the third group starts with 4 and the fourth with 8, 9, a
  // or b.
  const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}";
  // "  My Shot! " with ".PNG" becomes My-Shot-<uuid>.png: outer spaces and the "!" go, the inner
  // space becomes a hyphen, and the extension loses its dot and is lowercased. "#!" leaves no
  // usable character, so the name falls back to quorvane-export; with no name at all it is
  // quorvane. The extension "m p-4" is reduced to mp4.
  const std::vector<Case> made = {
      {std::nullopt, std::string("  My Shot! "), ".PNG", "My-Shot-" + uuid + "\\.png"},
      {std::nullopt, std::string("#!"), "mp4", "quorvane-export-" + uuid + "\\.mp4"},
      {std::nullopt, std::nullopt, "m p-4", "quorvane-" + uuid + "\\.mp4"},
  };
  for (const auto& c : made) {
    auto out = resolve_automation_export_path(*bridge.state, id, c.path, c.basename, c.extension);
    ASSERT_TRUE(out) << out.error();
    const std::filesystem::path p(*out);
    EXPECT_EQ(p.parent_path(), artifacts);
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(c.expected))) << *out;
  }
  // A given path is checked and returned as it stands, even with an empty extension. Without a
  // path the extension is needed, and "..." is refused because nothing remains of it after
  // cleaning.
  const std::vector<Case> checked = {
      {(base / "renders" / "new.mp4").string(), std::nullopt, "", (base / "renders" / "new.mp4").string()},
      {(base / "renders" / "taken.mp4").string(), std::nullopt, "mp4",
       "FILE_EXISTS: MCP does not overwrite existing files; choose a new filename"},
      {(base / "elsewhere" / "new.mp4").string(), std::nullopt, "mp4",
       "FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations"},
      {std::string("renders/new.mp4"), std::nullopt, "mp4", "FILE_ACCESS_DENIED: Use an absolute file path"},
      {std::nullopt, std::nullopt, "...", "automation export extension must be non-empty"},
  };
  for (const auto& c : checked) {
    auto out = resolve_automation_export_path(*bridge.state, id, c.path, c.basename, c.extension);
    // Each case expects either a path or an error text, so one comparison covers both outcomes.
    EXPECT_EQ(out ? *out : out.error(), c.expected);
  }

  // After the reply the job id still serves, until the job is finished.
  ASSERT_TRUE(automation_control_reply(*bridge.state, id, json::Value{{"ok", 1}}, std::nullopt));
  (void)future.get();
  EXPECT_TRUE(resolve_automation_export_path(*bridge.state, "job-e", std::nullopt, std::nullopt, "png"));
  // The request id stops working with its reply, although its job continues under job-e.
  EXPECT_EQ(resolve_automation_export_path(*bridge.state, id, std::nullopt, std::nullopt, "png").error(),
            "CONTROL_STOPPED: Request is no longer pending");
  // Finishing the job withdraws the last id through which this work could obtain an export path.
  ASSERT_TRUE(finish_mcp_job(*bridge.state, "job-e"));
  EXPECT_EQ(resolve_automation_export_path(*bridge.state, "job-e", std::nullopt, std::nullopt, "png").error(),
            "CONTROL_STOPPED: Request is no longer pending");
}

}  // namespace
}  // namespace quorvane::automation::test
