/*
 * Drives the create, read, mark and close commands of a project through a fixture and checks both
 * their answers and the state they share: current document, path, dirty flag, asset store and the
 * count of ended sessions. Create and close end a session and then update the project state, so
 * the failure tests poison one lock of the manager at a time and check which steps had already
 * taken effect when the error came back.
 */
#include "commands/project/project_commands.h"

#include <gtest/gtest.h>

#include "assets/asset_fixtures.h"
#include "commands/project/project_fixtures.h"

namespace quorvane::commands::project {
namespace {

using testing::kPoisoned;
using testing::poison;
using testing::ProjectFixture;
using namespace std::chrono;

TEST(CreateNewProject, AnswersTheNewDocumentInItsWrittenForm) {
  ProjectFixture f;
  const auto at = sys_days{2026y / 12 / 19} + 13h + 12min + 1s + 120ms;
  auto doc = create_new_project(f.states, "", at);
  // The streamed message is evaluated only when the check fails, so error() is not read from a
  // result that holds a document.
  ASSERT_TRUE(doc) << doc.error();
  // "project-" has eight characters, so substr(8) leaves the UUID. The prefix test comes first and
  // stops the && before substr could throw on a shorter id.
  EXPECT_TRUE(doc->id.starts_with("project-") && testing::is_uuid_v4(doc->id.substr(8))) << doc->id;
  const std::string text = project_answer_text(*doc).value();
  // Comparing the whole text pins member order and the absence of unset optional members. 120ms
  // appears as .120, with its trailing zero kept.
  EXPECT_EQ(text, "{\"version\":\"1.0.0\",\"id\":\"" + doc->id +
                      "\",\"name\":\"\",\"createdAt\":\"2026-12-19T13:12:01.120+00:00\","
                      "\"updatedAt\":\"2026-12-19T13:12:01.120+00:00\",\"media\":{\"primary\":{"
                      "\"type\":\"image\",\"referenceType\":\"filepath\",\"filename\":\"untitled\","
                      "\"mimeType\":\"image/png\",\"dimensions\":{\"width\":0,\"height\":0}}},"
                      "\"canvas\":{},\"items\":[],\"animation\":{\"enabled\":false,"
                      "\"previewMode\":\"still\"}}");
  EXPECT_EQ(*f.sessions_ended, 1);
  EXPECT_EQ(get_current_project(f.states).value(), *doc);
  EXPECT_EQ(state::current_project_path(f.projects).value(), std::nullopt);
  EXPECT_FALSE(is_project_dirty(f.states).value());
  // A second project gets an id of its own; the name is kept as given.
  auto second = create_new_project(f.states, "  Show ");
  ASSERT_TRUE(second);
  EXPECT_NE(second->id, doc->id);
  EXPECT_EQ(second->name, "  Show ");
  // No time is passed here, so the command takes its own; two differing clock readings for the two
  // stamps would fail this.
  EXPECT_EQ(second->createdAt, second->updatedAt);
}

TEST(CreateNewProject, TimesHaveTheFewestFractionDigitsOfThreeSixOrNine) {
  const auto second = sys_days{2026y / 1 / 2} + 3h + 4min + 5s;
  const struct {
    nanoseconds fraction;
    const char* text;
  } cases[] = {
      {0ns, "2026-01-02T03:04:05+00:00"},
      {500ms, "2026-01-02T03:04:05.500+00:00"},
      {123456us, "2026-01-02T03:04:05.123456+00:00"},
      {1ns, "2026-01-02T03:04:05.000000001+00:00"},
  };
  for (const auto& c : cases) {
    // The sum is in nanoseconds and is cast to the system clock's tick. The 1ns case needs a clock
    // that fine, as a coarser tick would cut it to zero.
    const auto doc =
        new_project_document("x", time_point_cast<system_clock::duration>(second + c.fraction));
    EXPECT_EQ(doc.createdAt, c.text);
    EXPECT_EQ(doc.updatedAt, c.text);
  }
}

TEST(ProjectDirtyFlag, FollowsCreateMarkAndClose) {
  ProjectFixture f;
  EXPECT_EQ(get_current_project(f.states).value(), std::nullopt);
  ASSERT_TRUE(create_new_project(f.states, "a"));
  EXPECT_FALSE(is_project_dirty(f.states).value());
  ASSERT_TRUE(mark_project_dirty(f.states));
  // A second mark on a flag that is already set must succeed too and leave it set.
  ASSERT_TRUE(mark_project_dirty(f.states));
  EXPECT_TRUE(is_project_dirty(f.states).value());
  ASSERT_TRUE(close_current_project(f.states, std::nullopt));
  EXPECT_FALSE(is_project_dirty(f.states).value());
  EXPECT_EQ(get_current_project(f.states).value(), std::nullopt);
}

TEST(CloseCurrentProject, KeepsOnlyTheStagedAssetOrEmptiesTheStore) {
  auto log = quorvane::assets::testing::LogCapture::install();
  ProjectFixture f;
  f.add_asset("asset-a");
  f.add_asset("asset-b");
  ASSERT_TRUE(create_new_project(f.states, "a"));
  ASSERT_TRUE(close_current_project(f.states, std::string("asset-b")));
  EXPECT_EQ(f.asset_count(), 1u);
  EXPECT_TRUE(quorvane::assets::asset_store_peek(f.states.assets, "asset-b"));
  EXPECT_TRUE(log->events("asset store cleared").empty());
  // One session was ended by the create and one by the close.
  EXPECT_EQ(*f.sessions_ended, 2);

  // No project open, no staged id: succeeds and empties the store.
  ASSERT_TRUE(close_current_project(f.states, std::nullopt));
  EXPECT_EQ(f.asset_count(), 0u);
  EXPECT_EQ(log->events("asset store cleared").size(), 1u);
  // An empty store is left alone: only the close is logged.
  ASSERT_TRUE(close_current_project(f.states, std::nullopt));
  EXPECT_EQ(log->events("asset store cleared").size(), 1u);
  // Three closes succeeded, two of them with no project open.
  EXPECT_EQ(log->events("close_current_project: ok").size(), 3u);
}

TEST(CloseCurrentProject, AStagedIdTheStoreLacksChangesNothing) {
  ProjectFixture f;
  f.add_asset("asset-a");
  ASSERT_TRUE(create_new_project(f.states, "open"));
  // Ids match exactly: another case or a trailing blank is a different id, and an empty string
  // counts as a given id, unlike std::nullopt, so it is looked up and refused.
  for (const char* id : {"asset-A", "", "asset-a "}) {
    EXPECT_EQ(close_current_project(f.states, std::string(id)).error(),
              "Staged image asset is missing");
  }
  EXPECT_EQ(get_current_project(f.states).value()->name, "open");
  EXPECT_EQ(f.asset_count(), 1u);
  EXPECT_EQ(*f.sessions_ended, 1);  // only the create ended a session
}

// A poisoned lock stays poisoned, so each block builds its own fixture.
TEST(ProjectCommands, PoisonedLocksAnswerTheirTexts) {
  {
    ProjectFixture f;
    poison([&] { return f.projects.lock_project(); });
    const std::string text = std::string("Failed to lock project: ") + kPoisoned;
    EXPECT_EQ(get_current_project(f.states).error(), text);
    EXPECT_EQ(create_new_project(f.states, "x").error(), text);
    EXPECT_EQ(*f.sessions_ended, 1);  // the session ended before the lock failed
    f.add_asset("asset-a");
    EXPECT_EQ(close_current_project(f.states, std::nullopt).error(), text);
    EXPECT_EQ(f.asset_count(), 1u);  // the store is not touched
    // The dirty flag has a lock of its own and still answers while the project lock is poisoned.
    EXPECT_FALSE(is_project_dirty(f.states).value());
  }
  {
    ProjectFixture f;
    ASSERT_TRUE(create_new_project(f.states, "kept"));
    poison([&] { return f.projects.lock_path(); });
    EXPECT_EQ(create_new_project(f.states, "new").error(),
              std::string("Failed to lock project path: ") + kPoisoned);
    // The path lock failed, so the new document must not have replaced the old one; otherwise
    // document and path would belong to different projects.
    EXPECT_EQ(get_current_project(f.states).value()->name, "kept");
  }
  {
    ProjectFixture f;
    poison([&] { return f.projects.lock_dirty(); });
    const std::string text = std::string("Failed to lock dirty flag: ") + kPoisoned;
    EXPECT_EQ(is_project_dirty(f.states).error(), text);
    EXPECT_EQ(mark_project_dirty(f.states).error(), text);
    EXPECT_EQ(create_new_project(f.states, "x").error(), text);
    // A failing flag lock likewise leaves no half-created project behind.
    EXPECT_EQ(get_current_project(f.states).value(), std::nullopt);
  }
}

}  // namespace
}  // namespace quorvane::commands::project
