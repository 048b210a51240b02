/*
 * Tests a registry that holds one shared object per type, and the starting values of two state
 * objects. Objects are registered first and then looked up by type, also from several threads at
 * once. A second registration of the same type must fail without disturbing the first.
 */
#include "state/registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "state/app_exit_guard.h"
#include "state/webview_health.h"

namespace quorvane::state {
namespace {

struct Counter {
  int value = 0;
};
struct Shared {
  int n = 7;
};

TEST(StateRegistry, OneInstancePerTypeReachedFromAnyThread) {
  StateRegistry reg;
  auto counter = std::make_shared<Counter>();
  ASSERT_TRUE(reg.manage(counter).has_value());
  ASSERT_TRUE(reg.manage(std::make_shared<AppExitGuard>()).has_value());
  // A handle type is its own type: the shared handle, not the object, is managed.
  ASSERT_TRUE(reg.manage(std::make_shared<std::shared_ptr<Shared>>(std::make_shared<Shared>()))
                  .has_value());

  EXPECT_EQ(reg.try_get<Counter>(), counter);
  // Looking up a type that was never registered gives null, not an error.
  EXPECT_EQ(reg.try_get<WebviewHealth>(), nullptr);
  EXPECT_FALSE(reg.contains<Shared>());
  EXPECT_EQ((*reg.try_get<std::shared_ptr<Shared>>())->n, 7);

  // These threads only read; registration is finished before they start.
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) EXPECT_EQ(reg.try_get<Counter>().get(), counter.get());
    });
  }
  for (auto& t : threads) t.join();

  // The comparison covers the exact spelling of the type names, namespaces included, as well as
  // their order and number.
  EXPECT_EQ(reg.registered_types(),
            (std::vector<std::string>{
                "quorvane::state::(anonymous namespace)::Counter", "quorvane::state::AppExitGuard",
                "std::shared_ptr<quorvane::state::(anonymous namespace)::Shared>"}));
}

TEST(StateRegistry, SecondRegistrationOfATypeIsRefused) {
  StateRegistry reg;
  auto first = std::make_shared<AppExitGuard>();
  ASSERT_TRUE(reg.manage(first).has_value());
  // A new object of the same type is enough to be refused; the type decides, not the pointer. The
  // checks below make sure the first object is still the one returned.
  auto again = reg.manage(std::make_shared<AppExitGuard>());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "state for type quorvane::state::AppExitGuard is already managed");
  EXPECT_EQ(reg.try_get<AppExitGuard>(), first);
  EXPECT_EQ(reg.size(), 1u);
}

// Covers the values before anything has run: no flag set, the exit phase idle and both nonces
// equal at 0.
TEST(ShellStateObjects, StartZeroed) {
  AppExitGuard g;
  EXPECT_FALSE(g.ready.load());
  EXPECT_FALSE(g.approved.load());
  EXPECT_EQ(g.phase.load(), AppExitPhase::Idle);
  WebviewHealth h;
  EXPECT_EQ(h.next_nonce.load(), 0u);
  EXPECT_EQ(h.acknowledged_nonce.load(), 0u);
  EXPECT_FALSE(h.enabled.load());
  EXPECT_FALSE(h.probe_in_flight.load());
}

}  // namespace
}  // namespace quorvane::state
