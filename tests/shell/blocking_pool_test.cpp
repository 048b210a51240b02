// The blocking pool's task wrapper: results pass through, a failed task gets the prefix.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvane::shell
