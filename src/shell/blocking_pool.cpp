#include "shell/blocking_pool.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace quorvane::shell {

namespace {

// Threads enough for several blocking commands at once; a task beyond them waits its turn.
constexpr std::size_t kBlockingThreads = 8;

asio::thread_pool& blocking_pool() {
  // Never destroyed: a task still reading a slow disk at exit must not hold the exit up.
  static auto* pool = new asio::thread_pool(kBlockingThreads);
  return *pool;
}

}  // namespace

void post_blocking(std::function<void()> task) {
  asio::post(blocking_pool(), std::move(task));
}

}  // namespace quorvane::shell
