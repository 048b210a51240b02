// The blocking pool grows with its work: tasks that wait on a later task still finish, and
// tasks beyond the thread bound queue until a thread is free.
#include <gtest/gtest.h>

#include <cstddef>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "shell/blocking_pool.h"

namespace quorvane::shell {
namespace {

TEST(BlockingPoolGrowth, FortyWaitersAreReleasedByTheFortyFirstTask) {
  constexpr std::ptrdiff_t kWaiters = 40;
  std::latch release(1);
  std::latch done(kWaiters + 1);
  std::mutex threads_mutex;
  std::set<std::thread::id> threads;
  for (std::ptrdiff_t i = 0; i < kWaiters; ++i) {
    post_blocking([&] {
      {
        std::lock_guard lock(threads_mutex);
        threads.insert(std::this_thread::get_id());
      }
      release.wait();
      done.count_down();
    });
  }
  post_blocking([&] {
    release.count_down();
    done.count_down();
  });
  done.wait();  // a pool of a few fixed threads never gets here
  std::lock_guard lock(threads_mutex);
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kWaiters));
}

TEST(BlockingPoolGrowth, TasksBeyondTheBoundQueueAndRunWhenThreadsFree) {
  constexpr std::size_t kTasks = kMaxBlockingThreads + 36;
  std::latch release(1);
  std::latch started_all_threads(kMaxBlockingThreads);
  std::latch done(static_cast<std::ptrdiff_t>(kTasks));
  for (std::size_t i = 0; i < kTasks; ++i) {
    post_blocking([&, i] {
      if (i < kMaxBlockingThreads) {
        started_all_threads.count_down();
        release.wait();
      }
      done.count_down();
    });
  }
  // Every thread of the bound is busy, and no task beyond them got a thread of its own.
  started_all_threads.wait();
  EXPECT_EQ(blocking_pool_threads(), kMaxBlockingThreads);
  release.count_down();
  done.wait();
  EXPECT_LE(blocking_pool_threads(), kMaxBlockingThreads);
}

}  // namespace
}  // namespace quorvane::shell
