/*
 * Checks when a guard's release poisons the lock, how later lockers learn of it and recover, and
 * that the lock excludes other threads.
 */
#include "base/poisonable.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

using quorvane::base::Poisonable;

TEST(Poisonable, HolderLeavingByExceptionPoisonsLaterLockers) {
  Poisonable<int> state(std::in_place, 1);
  try {
    auto g = state.lock();
    ASSERT_TRUE(g.has_value());
    **g = 2;
    // Unwinding destroys the guard before the handler runs, so the lock is already released and
    // poisoned when the checks below take it again.
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.is_poisoned());
  auto again = state.lock("LastRenderState poisoned");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "LastRenderState poisoned");
  EXPECT_EQ(state.lock().error(), "poisoned lock: another task failed inside");
  // Recovery paths still reach the value, and clearing the mark restores normal use.
  EXPECT_EQ(*state.lock_ignoring_poison(), 2);
  state.clear_poison();
  EXPECT_TRUE(state.lock().has_value());
}

TEST(Poisonable, ExceptionCaughtInsideTheScopeDoesNotPoison) {
  Poisonable<int> state;
  {
    auto g = state.lock();
    try {
      throw std::runtime_error("handled");
    } catch (...) {
    }
  }
  EXPECT_FALSE(state.is_poisoned());
  // A guard taken while another exception is already unwinding poisons only on a new one.
  try {
    struct Unwinder {
      Poisonable<int>* s;
      // Runs while "outer" unwinds, so an exception is in flight both when the guard is taken and
      // when it is released. Merely testing for one in flight would poison here.
      ~Unwinder() { auto g = s->lock(); }
    } u{&state};
    throw std::runtime_error("outer");
  } catch (...) {
  }
  EXPECT_FALSE(state.is_poisoned());
}

TEST(Poisonable, SerialisesConcurrentHolders) {
  Poisonable<long> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // The temporary guard lives to the end of the full expression, so the whole increment
      // happens under the lock.
      for (int i = 0; i < 10000; ++i) ++**counter.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(**counter.lock(), 80000);
}
