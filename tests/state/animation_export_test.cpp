// The export session: replacement, take, snapshot, the cancel flag and the kill slot.
#include "state/animation_export.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvane::state {
namespace {

TEST(AnimationExportState, BeginTakeAndSnapshot) {
  AnimationExportState state;
  EXPECT_FALSE(state.take());
  EXPECT_FALSE(state.snapshot());
  EXPECT_FALSE(state.raise_cancel());
  auto first = state.begin("a", "/tmp/one", 10);
  auto second = state.begin("b", "/tmp/two", 20);
  auto snap = state.snapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->project_id, "b");
  EXPECT_EQ(snap->frames_dir, "/tmp/two");
  EXPECT_EQ(snap->total_frames, 20u);
  // The replaced session's flag no longer reaches the installed one.
  first.cancel->store(true);
  EXPECT_FALSE(second.cancel->load());
  ASSERT_TRUE(state.raise_cancel());
  EXPECT_TRUE(second.cancel->load());
  // The snapshot is a copy; a take hands the folder back once.
  EXPECT_EQ(state.take(), std::filesystem::path("/tmp/two"));
  EXPECT_EQ(snap->frames_dir, "/tmp/two");
  EXPECT_FALSE(state.take());
}

TEST(AnimationExportState, OneRunAtATime) {
  AnimationExportState state;
  ASSERT_TRUE(state.try_start_run());
  EXPECT_FALSE(state.try_start_run());
  { ExportRunGuard guard(state); }
  EXPECT_TRUE(state.try_start_run());
}

TEST(FfmpegPidSlot, KillsTheStoredChildOnlyWhileItIsStored) {
  FfmpegPidSlot slot;
  EXPECT_FALSE(slot.kill_child());
  pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  slot.fill(child);
  EXPECT_EQ(slot.pid(), child);
  EXPECT_EQ(slot.kill_child(), child);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // Reaped but still stored: the pidfd can reach no other process.
  EXPECT_EQ(slot.kill_child(), child);
  slot.clear();
  EXPECT_FALSE(slot.pid());
  EXPECT_FALSE(slot.kill_child());
}

}  // namespace
}  // namespace quorvane::state
