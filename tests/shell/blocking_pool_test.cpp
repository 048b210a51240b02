// The blocking pool's task wrapper: results pass through, a failed task gets the prefix.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <future>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/blocking_pool.h"

namespace quorvane::shell {
namespace {

TEST(RunBlocking, ResultsPassThroughAndFailedTasksGetThePrefix) {
  const auto caller = std::this_thread::get_id();
  auto ok = run_blocking<std::string>("Cannot read replacement image: ", [caller] {
    return std::expected<std::string, std::string>(
        std::this_thread::get_id() == caller ? "same thread" : "pool thread");
  });
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, "pool thread");
  auto failed = run_blocking<int>("Cannot read replacement image: ", [] {
    return std::expected<int, std::string>(std::unexpected("The media file is empty"));
  });
  EXPECT_EQ(failed.error(), "The media file is empty");
  auto thrown = run_blocking<int>("Cannot inspect project media: ",
                                  []() -> std::expected<int, std::string> {
                                    throw std::runtime_error("out of memory");
                                  });
  EXPECT_EQ(thrown.error(), "Cannot inspect project media: out of memory");
}

// On a thread of the pool the work runs in place, its failures mapped as on any other thread:
// with every thread of the pool inside a task that waits for a step of its own, the steps
// still run (handed to the pool again, they would wait for a thread that never comes).
TEST(RunBlocking, OnAThreadOfThePoolTheWorkRunsInPlace) {
  constexpr auto kTasks = static_cast<std::ptrdiff_t>(kMaxBlockingThreads);
  std::latch all_started(kTasks);
  std::latch done(kTasks);
  std::atomic<int> in_place{0};
  std::atomic<int> prefixed{0};
  for (std::ptrdiff_t i = 0; i < kTasks; ++i) {
    post_blocking([&] {
      all_started.arrive_and_wait();  // every thread of the pool is taken
      const auto own = std::this_thread::get_id();
      auto step = run_blocking<bool>("", [own] {
        return std::expected<bool, std::string>(std::this_thread::get_id() == own);
      });
      if (step && *step) ++in_place;
      auto thrown = run_blocking<int>("waveform step failed: ",
                                      []() -> std::expected<int, std::string> {
                                        throw std::runtime_error("disk gone");
                                      });
      if (!thrown && thrown.error() == "waveform step failed: disk gone") ++prefixed;
      done.count_down();
    });
  }
  done.wait();
  EXPECT_EQ(in_place.load(), kTasks);
  EXPECT_EQ(prefixed.load(), kTasks);
  EXPECT_FALSE(on_blocking_pool());
}

// A deferred command answered by its task: with a prefix, or with the failure's description
// alone.
TEST(AnswerFromBlockingPool, FailedTasksAreAnsweredWithOrWithoutPrefix) {
  struct Case {
    const char* name;
    bool prefixed;
    std::function<CommandResult()> task;
    std::string expected_error;
  };
  const Case cases[] = {
      {"prefixed", true, []() -> CommandResult { throw std::runtime_error("boom"); },
       "desktop capture task failed: boom"},
      {"description alone", false, []() -> CommandResult { throw std::runtime_error("boom"); },
       "boom"},
      {"description alone, not a standard exception", false,
       []() -> CommandResult { throw 7; }, "task panicked"},
      {"the work's own error", false,
       []() -> CommandResult { return std::unexpected("Choose a screen or window source."); },
       "Choose a screen or window source."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<CommandResult> answered;
    Resolver resolver([&answered](CommandResult r) { answered.set_value(std::move(r)); });
    if (c.prefixed) {
      answer_from_blocking_pool(resolver, "desktop capture task failed: ", c.task);
    } else {
      answer_from_blocking_pool(resolver, c.task);
    }
    auto result = answered.get_future().get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected_error);
  }
}

}  // namespace
}  // namespace quorvane::shell
