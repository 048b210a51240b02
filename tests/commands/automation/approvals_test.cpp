// Approvals bind a passed archive check to the load that follows: load_project walks the
// bytes it read again, whatever was swapped in after the check.
#include "commands/automation/approvals.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/automation/automation_fixtures.h"
#include "commands/project/load_project.h"
#include "commands/project/project_fixtures.h"

namespace quorvane::commands::automation {
namespace {

using namespace testing;
using project::testing::ProjectFixture;

class AutomationLoad : public ::testing::Test {
protected:
  void TearDown() override {
    EXPECT_EQ(load_approvals().pending(), 0u) << "an approval was left pending";
  }

  std::vector<uint8_t> document_archive(const std::string& items) const {
    return folders.archive(ta::document(items));
  }
  std::vector<uint8_t> good() const { return document_archive("[]"); }
  std::vector<uint8_t> planted() const {
    return document_archive("[" + ta::effect("e1", R"({"outputPath":"{O}/x.png"})") + "]");
  }
  std::expected<void, std::string> approve(const fs::path& path) {
    return approve_automation_project_load(load_approvals(), folders.data, folders.client,
                                           path.string(), folders.access);
  }

  ClientFolders folders;
  ProjectFixture f;
};

TEST_F(AutomationLoad, AnArchiveSwappedAfterTheCheckIsRefusedAndNothingChanges) {
  ta::write_bytes(folders.project, good());
  ASSERT_TRUE(approve(folders.project));
  ta::write_bytes(folders.project, planted());
  f.add_asset("asset-held-before");

  auto loaded = project::load_project(f.states, folders.project.string());
  EXPECT_EQ(loaded ? std::string() : loaded.error(), kApprove);
  EXPECT_FALSE(state::current_project(f.projects).value().has_value());
  EXPECT_EQ(f.asset_count(), 1u);
  EXPECT_EQ(*f.sessions_ended, 0);
  EXPECT_EQ(load_approvals().pending(), 0u);  // the approval served its one load

  // The user's own load of the same file is not checked.
  ASSERT_TRUE(project::load_project(f.states, folders.project.string()));
  EXPECT_TRUE(state::current_project(f.projects).value().has_value());
}

TEST_F(AutomationLoad, AnApprovedArchiveLoadsOnce) {
  ta::write_bytes(folders.project, good());
  ASSERT_TRUE(approve(folders.project));
  EXPECT_EQ(load_approvals().pending(), 1u);
  auto loaded = project::load_project(f.states, folders.project.string());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(load_approvals().pending(), 0u);
}

TEST_F(AutomationLoad, AFailedCheckRecordsNothing) {
  ta::write_bytes(folders.project, planted());
  EXPECT_EQ(approve(folders.project).error(), kApprove);
  EXPECT_EQ(load_approvals().pending(), 0u);
}

TEST_F(AutomationLoad, TheApprovalFollowsThePathThroughLinks) {
  // Approved through a link, loaded by the real path: the canonical path finds it.
  ta::write_bytes(folders.project, good());
  const fs::path alias = folders.allowed / "alias.qvane";
  fs::create_symlink(folders.project, alias);
  ASSERT_TRUE(approve(alias));
  ta::write_bytes(folders.project, planted());
  EXPECT_EQ(project::load_project(f.states, folders.project.string()).error(), kApprove);

  // Approved by its path, then that path becomes a link to another archive: the path as
  // named still finds it.
  ta::write_bytes(folders.project, good());
  ASSERT_TRUE(approve(folders.project));
  const fs::path planted_file = folders.allowed / "planted.qvane";
  ta::write_bytes(planted_file, planted());
  fs::remove(folders.project);
  fs::create_symlink(planted_file, folders.project);
  EXPECT_EQ(project::load_project(f.states, folders.project.string()).error(), kApprove);
}

TEST(LoadApprovals, ExpireAndServeInTheOrderRecorded) {
  LoadApprovals approvals;
  const auto t0 = ApprovalClock::now();
  approvals.record({.canonical_path = "/p/a.qvane",
                    .requested_path = "/p/a.qvane",
                    .client = {.id = "first"},
                    .expires = t0 + kLoadApprovalLifetime},
                   t0);
  approvals.record({.canonical_path = "/p/real.qvane",
                    .requested_path = "/p/a.qvane",
                    .client = {.id = "second"},
                    .expires = t0 + kLoadApprovalLifetime},
                   t0);
  const std::vector<std::string> keys{"/p/a.qvane"};
  EXPECT_EQ(approvals.take(keys, t0)->client.id, "first");
  EXPECT_FALSE(approvals.take(std::vector<std::string>{"/p/other.qvane"}, t0));
  // Still pending, but past its lifetime: gone.
  EXPECT_FALSE(approvals.take(keys, t0 + kLoadApprovalLifetime));
  EXPECT_EQ(approvals.pending(t0), 0u);
}

}  // namespace
}  // namespace quorvane::commands::automation
