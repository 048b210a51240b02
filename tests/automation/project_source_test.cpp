// The check of a project a client asks to load, on real files and with the project files'
// own archive check bound in as the program binds it: the path must be readable for the
// client, and the archive's references must stay within the client's folders.
#include <gtest/gtest.h>

#include "automation/access.h"
#include "automation/catalogue_methods.h"
#include "automation/enablement.h"
#include "automation/json_rpc.h"
#include "bridge_fixture.h"
#include "commands/automation/approvals.h"
#include "project/project_archive_fixtures.h"

namespace quorvane::automation::test {
namespace {

namespace fs = std::filesystem;
namespace ta = quorvane::testing::archive;
namespace archive = quorvane::commands::automation;

constexpr const char* kApprove = "FILE_ACCESS_DENIED: Approve this folder for this client in Settings > Integrations";

class ProjectSource : public ::testing::Test {
protected:
  void SetUp() override {
    for (const auto& d : {allowed, outside, allowed / "folder.qvane"}) fs::create_directories(d);
    auto answer = pair_mcp_client(*bridge.state, "Agent", true, {allowed.string()}, {});
    ASSERT_TRUE(answer) << answer.error();
    auto registry = bridge.state->client_store.lock();
    client = (**registry)->clients.front();
    installation = (**registry)->directory;
    bridge.state->methods.check_project_archive =
        bind_project_archive_check<archive::Client, archive::BridgeAccess>(
            [this](const fs::path& dir, const archive::Client& who, std::string_view path,
                   const archive::BridgeAccess& access) {
              return archive::approve_automation_project_load(approvals, dir, who, path, access);
            });
    bridge.state->methods.end_project_load = [this](const Client& who, std::string_view path) {
      archive::end_automation_project_load(approvals, who.id, path);
    };
  }
  static void write_archive(const fs::path& at, const std::string& primary = "") {
    ta::write_bytes(at, ta::make_zip({{.name = "manifest.json", .bytes = ta::bytes_of(ta::document("[]", "", primary)),
                                       .deflate = true}}));
  }

  Bridge bridge{catalogue_automation_methods()};
  fs::path base = fs::canonical(bridge.root());
  fs::path allowed = base / "allowed";
  fs::path outside = base / "outside";
  Client client;
  fs::path installation;
  archive::LoadApprovals approvals;
};

TEST_F(ProjectSource, ReadableArchivesWithReferencesInsideTheClientsFoldersPass) {
  write_archive(allowed / "p.qvane");
  write_archive(outside / "p.qvane");
  write_archive(allowed / "escape.qvane",
                R"({"type":"image","referenceType":"absolute","path":")" + (outside / "x.png").string() +
                    R"(","filename":"x.png","mimeType":"image/png","dimensions":{"width":2,"height":2}})");
  ta::write_bytes(outside / "x.png", ta::tiny_png());
  ta::write_bytes(allowed / "text.qvane", ta::bytes_of("plain text"));
  fs::create_symlink(outside / "p.qvane", allowed / "out-link.qvane");
  fs::create_symlink(allowed / "p.qvane", allowed / "in-link.qvane");

  struct Case {
    std::string path;
    std::string expected;  // "" for a pass
  };
  const std::vector<Case> cases = {
      {(allowed / "p.qvane").string(), ""},
      {(allowed / "in-link.qvane").string(), ""},            // judged by its target
      {(allowed / "out-link.qvane").string(), kApprove},     // its target lies outside
      {(outside / "p.qvane").string(), kApprove},
      {(allowed / "escape.qvane").string(), kApprove},       // a reference leads outside
      {(allowed / "absent.qvane").string(), "No such file or directory"},
      {"allowed/p.qvane", "FILE_ACCESS_DENIED: Use an absolute file path"},
  };
  std::size_t passes = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    McpClientRegistry registry{installation, {}, {client}};
    auto checked = check_mcp_project_source(bridge.state->methods, registry, client, c.path);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked) << checked.error();
      ++passes;
    } else {
      EXPECT_EQ(checked.error(), c.expected);
    }
  }
  EXPECT_EQ(approvals.pending(), passes);  // each passed look is bound to the load that follows

  // A folder and a file that is no archive: the archive reader's refusal.
  for (const auto& path : {allowed / "folder.qvane", allowed / "text.qvane"}) {
    McpClientRegistry registry{installation, {}, {client}};
    auto checked = check_mcp_project_source(bridge.state->methods, registry, client, path.string());
    ASSERT_FALSE(checked) << path;
    EXPECT_FALSE(checked.error().empty());
  }
  EXPECT_EQ(approvals.pending(), passes);
}

TEST_F(ProjectSource, LoadProjectCallsAreCheckedBeforeTheyAreForwarded) {
  write_archive(allowed / "p.qvane");
  write_archive(outside / "p.qvane");
  auto call = [&](const fs::path& path) {
    return authorize_automation_method(*bridge.state, client, "load_project", json::Value{{"path", path.string()}});
  };
  EXPECT_EQ(call(outside / "p.qvane").error(), kApprove);
  EXPECT_EQ(approvals.pending(), 0u);
  EXPECT_TRUE(call(allowed / "p.qvane"));
  EXPECT_EQ(approvals.pending(), 1u);

  // Without the project files' look no load is let through.
  bridge.state->methods.check_project_archive = nullptr;
  EXPECT_EQ(call(allowed / "p.qvane").error(), "Project archive check unavailable");
  EXPECT_TRUE(bridge.take_events().empty());
}

// The approval of a load lives as long as the request that asked for it: once the request
// ends, answered, failed before the page or out of time, a later load of the same path (the
// user's own) finds none.
TEST_F(ProjectSource, AnApprovalEndsWithItsRequest) {
  const fs::path project = allowed / "p.qvane";
  write_archive(project);
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"load_project","params":{"path":)" + json::Value(project.string()).dump() + "}}";
  ASSERT_TRUE(set_automation_control_enabled(bridge.state, true));
  const std::string instance = running(bridge).second;
  auto rpc = [&] { return handle_automation_rpc(body, *bridge.state, client, instance); };

  // The editor is not ready: the call fails before it is forwarded.
  set_mcp_editor_ready(*bridge.state, false);
  EXPECT_EQ(rpc().error(), std::string(kEditorNotReady));
  EXPECT_EQ(approvals.pending(), 0u);

  // The page answers without loading; while it holds the request the approval is pending.
  set_mcp_editor_ready(*bridge.state, true);
  std::atomic<int> pending_while_held{-1};
  {
    PageStandIn page(bridge, [&](AutomationControlState& state, const Event& e) {
      pending_while_held = static_cast<int>(approvals.pending());
      (void)automation_control_reply(state, e.payload["requestId"].get<std::string>(), std::nullopt,
                                     std::string("Project load failed"));
    });
    auto answered = rpc();
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(json::Value::parse(*answered)["error"]["message"], "Project load failed");
  }
  EXPECT_EQ(pending_while_held.load(), 1);
  EXPECT_EQ(approvals.pending(), 0u);

  // Nobody answers within the request's time.
  bridge.state->services.request_timeout = [](std::string_view, const json::Value&) {
    return std::chrono::milliseconds(50);
  };
  auto timed_out = rpc();
  ASSERT_TRUE(timed_out) << timed_out.error();
  EXPECT_EQ(json::Value::parse(*timed_out)["error"]["message"], std::string(kRequestTimeout));
  EXPECT_EQ(approvals.pending(), 0u);
  EXPECT_FALSE(archive::take_load_approval(approvals, project.string()));

  // Another client's approval of the same path is left alone by this client's end.
  approvals.record({.requested_path = project.string(), .client = {.id = "other"},
                    .expires = archive::ApprovalClock::now() + archive::kLoadApprovalLifetime});
  archive::end_automation_project_load(approvals, client.id, project.string());
  EXPECT_EQ(approvals.pending(), 1u);
}

}  // namespace
}  // namespace quorvane::automation::test
