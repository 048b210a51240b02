// Work handed to the GTK main thread runs there, whoever hands it over and whether or not a
// loop is running at that moment.
#include "host/gtk_main_call.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quorvane::host {
namespace {

struct Ran {
  std::atomic<bool> ran{false};
  std::atomic<bool> destroyed{false};
  std::thread::id on;
};

gboolean record(gpointer p) {
  auto* r = static_cast<Ran*>(p);
  r->on = std::this_thread::get_id();
  r->ran = true;
  return G_SOURCE_REMOVE;
}

void mark_destroyed(gpointer p) {
  static_cast<Ran*>(p)->destroyed = true;
}

// Iterates the default context until `done` answers true (bounded for a stuck loop).
template <class Done>
bool iterate_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// No loop holds the default context while the other thread hands the work over (this thread
// iterates it only afterwards): the work waits for the main thread instead of running on the
// thread that handed it over.
TEST(GtkMainCallTest, WorkFromAnotherThreadWaitsForTheMainThreadWhenNoLoopRuns) {
  Ran r;
  std::thread([&r] {
    invoke_on_main(g_main_context_default(), record, &r, mark_destroyed);
  }).join();
  EXPECT_FALSE(r.ran);
  EXPECT_FALSE(r.destroyed);
  ASSERT_TRUE(iterate_until([&] { return r.destroyed.load(); }));
  EXPECT_TRUE(r.ran);
  EXPECT_EQ(r.on, std::this_thread::get_id());
}

TEST(GtkMainCallTest, WorkOnTheMainThreadRunsAtOnce) {
  Ran r;
  invoke_on_main(g_main_context_default(), record, &r, mark_destroyed);
  EXPECT_TRUE(r.ran);
  EXPECT_TRUE(r.destroyed);
  EXPECT_EQ(r.on, std::this_thread::get_id());

  const auto here = call_on_main<std::thread::id>(
      [] { return std::expected<std::thread::id, std::string>(std::this_thread::get_id()); },
      std::chrono::seconds(1));
  ASSERT_TRUE(here);
  EXPECT_EQ(*here, std::this_thread::get_id());
}

// A caller on another thread gets the answer the main thread's loop computed.
TEST(GtkMainCallTest, ACallFromAnotherThreadIsAnsweredByTheMainLoop) {
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<bool> answered{false};
  std::expected<std::thread::id, std::string> answer = std::unexpected("none");
  std::thread caller([&] {
    answer = call_on_main<std::thread::id>(
        [] { return std::expected<std::thread::id, std::string>(std::this_thread::get_id()); },
        std::chrono::seconds(30));
    answered = true;
    g_main_context_wakeup(g_main_context_default());
  });
  const bool done = iterate_until([&] { return answered.load(); });
  caller.join();
  ASSERT_TRUE(done);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, main);
}

}  // namespace
}  // namespace quorvane::host
