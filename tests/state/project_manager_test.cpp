/*
 * Tests the project manager's three values, the project, its path and its dirty flag, as free
 * functions read and change them. The first tests follow the values through opening, marking,
 * saving and closing. The parameterized test then poisons one lock at a time and checks that
 * replacing or closing the project reports that lock and leaves the old values in place.
 */
#include "state/project_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace quorvane::state {
namespace {

project::QuorvaneProject named(std::string name) {
  project::QuorvaneProject p;
  p.version = "1.0.0";
  p.name = std::move(name);
  return p;
}

// A holder that leaves by exception poisons the lock for good.
template <typename Lock>
void poison(Lock&& lock) {
  try {
    auto guard = lock();
    // In a function returning void, a failed ASSERT leaves only this function; the calling test
    // goes on.
    ASSERT_TRUE(guard.has_value());
    // The guard is still alive here, so it is released during unwinding, which is what marks the
    // lock. The catch below keeps the exception from ending the test.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(ProjectManager, StartsWithoutProjectPathOrDirtyFlag) {
  ProjectManager m;
  EXPECT_EQ(current_project(m).value(), std::nullopt);
  EXPECT_EQ(current_project_path(m).value(), std::nullopt);
  EXPECT_FALSE(project_dirty_flag(m).value());
}

TEST(ProjectManager, SetCurrentProjectReplacesAllThreeAndClearsTheFlag) {
  ProjectManager m;
  ASSERT_TRUE(set_current_project(m, named("a"), "/p/a.qvane"));
  ASSERT_TRUE(set_project_dirty_flag(m));
  // Marking an already dirty project must succeed too.
  ASSERT_TRUE(set_project_dirty_flag(m));
  EXPECT_TRUE(project_dirty_flag(m).value());
  ASSERT_TRUE(set_current_project(m, named("b"), std::nullopt));
  EXPECT_EQ(current_project(m).value()->name, "b");
  EXPECT_EQ(current_project_path(m).value(), std::nullopt);
  EXPECT_FALSE(project_dirty_flag(m).value());
  ASSERT_TRUE(clear_project_dirty_flag(m));  // on a clean project
  EXPECT_FALSE(project_dirty_flag(m).value());
  ASSERT_TRUE(close_project(m));
  EXPECT_EQ(current_project(m).value(), std::nullopt);
}

// A save's end clears the flag only while no change was marked since the save read the count.
TEST(ProjectManager, ASavedProjectStaysDirtyAfterAChangeMarkedSinceTheSaveBegan) {
  for (const bool marked_since : {false, true}) {
    ProjectManager m;
    ASSERT_TRUE(set_current_project(m, named("a"), std::nullopt));
    ASSERT_TRUE(set_project_dirty_flag(m));
    // Both counts are read before the optional change, as a save would read them when it begins.
    const uint64_t replacements = project_replacements(m).value();
    const uint64_t marks = project_dirty_marks(m).value();
    // This mark makes the count read above out of date, so neither the end of the save nor the
    // later clear with that count may reset the flag. The path is still updated in both rounds.
    if (marked_since) ASSERT_TRUE(set_project_dirty_flag(m));
    EXPECT_TRUE(set_saved_project(m, replacements, marks, named("a"), "/p/a.qvane").value());
    EXPECT_EQ(current_project_path(m).value(), "/p/a.qvane");
    EXPECT_EQ(project_dirty_flag(m).value(), marked_since) << marked_since;
    ASSERT_TRUE(clear_project_dirty_flag(m, marks));
    EXPECT_EQ(project_dirty_flag(m).value(), marked_since) << marked_since;
  }
}

// The lock name has two uses: it becomes the suffix of the test's name, and the test body compares
// it with "dirty" to choose its last checks.
struct PoisonCase {
  const char* lock;
  std::function<void(ProjectManager&)> poison;
  std::string text;
};

class PoisonedLock : public ::testing::TestWithParam<PoisonCase> {};

TEST_P(PoisonedLock, ReplacingOrClosingFailsAndChangesNothing) {
  const PoisonCase& c = GetParam();
  ProjectManager m;
  ASSERT_TRUE(set_current_project(m, named("old"), "/p/old.qvane"));
  c.poison(m);
  // A replacement touches all three values, so it has to fail whichever lock is poisoned. With
  // only the path lock poisoned, for example, the project must still be "old" and not "new", which
  // rules out a half-done replacement.
  EXPECT_EQ(set_current_project(m, named("new"), "/p/new.qvane").error(), c.text);
  EXPECT_EQ(close_project(m).error(), c.text);
  // The values behind the locks that still work are the old ones.
  if (auto p = current_project(m)) {
    ASSERT_TRUE(p->has_value());
    EXPECT_EQ((*p)->name, "old");
  }
  if (auto p = current_project_path(m)) {
    ASSERT_TRUE(p->has_value());
    EXPECT_EQ(**p, "/p/old.qvane");
  }
  // With the dirty lock poisoned, setting, clearing and reading the flag all report the same text
  // as the replacement did.
  if (std::string(c.lock) == "dirty") {
    EXPECT_EQ(set_project_dirty_flag(m).error(), c.text);
    EXPECT_EQ(clear_project_dirty_flag(m).error(), c.text);
    EXPECT_EQ(project_dirty_flag(m).error(), c.text);
  } else {
    // The flag has a lock of its own.
    EXPECT_TRUE(set_project_dirty_flag(m));
    EXPECT_TRUE(project_dirty_flag(m).value());
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachLock, PoisonedLock,
    ::testing::Values(
        PoisonCase{"project", [](ProjectManager& m) { poison([&] { return m.lock_project(); }); },
                   "Failed to lock project: poisoned lock: another task failed inside"},
        PoisonCase{"path", [](ProjectManager& m) { poison([&] { return m.lock_path(); }); },
                   "Failed to lock project path: poisoned lock: another task failed inside"},
        PoisonCase{"dirty", [](ProjectManager& m) { poison([&] { return m.lock_dirty(); }); },
                   "Failed to lock dirty flag: poisoned lock: another task failed inside"}),
    [](const auto& info) { return std::string(info.param.lock); });

}  // namespace
}  // namespace quorvane::state
