#pragma once
// The process's blocking pool: file reads, digests, probes, decodes and device calls of
// commands run on it, one task per command, so that the async runtime's workers never wait
// on a disk, a display server or a child process themselves.
//
// `run_blocking` hands one closure to the pool and waits for its result (on a thread of the
// pool it runs the closure in place). The closure's own
// failures are results (error texts) and come back unchanged. A failure of the task itself,
// an exception that escaped the closure or a task that the pool dropped without running it,
// is answered as the caller's prefix followed by its description (an empty prefix gives the
// description alone). `answer_from_blocking_pool` does the same for a deferred command
// without waiting: the task answers the call itself.

#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/dispatcher.h"

namespace quorvane::shell {

// Posts `task` to the process's blocking pool (started on first use). The pool starts a
// thread for a task when none is idle, up to `kMaxBlockingThreads`; a task beyond them waits
// its turn. A thread idle for a while ends. Tasks may wait on one another: a task that waits
// for one posted after it still sees it run while the bound is not reached.
void post_blocking(std::function<void()> task);

inline constexpr std::size_t kMaxBlockingThreads = 64;

// Threads the pool holds now (running a task or idle).
std::size_t blocking_pool_threads();

// Whether the calling thread is one of the pool's.
bool on_blocking_pool();

inline constexpr std::string_view kTaskCancelled = "task was cancelled";
inline constexpr std::string_view kTaskPanicked = "task panicked";

// Called on a thread of the pool, it runs `work` in place: a task that waited there for a
// task of its own would hold its thread meanwhile, and with every thread of the pool doing
// so no task would ever start again.
template <class T>
std::expected<T, std::string> run_blocking(std::string_view failure_prefix,
                                           std::function<std::expected<T, std::string>()> work) {
  if (on_blocking_pool()) {
    try {
      return work();
    } catch (const std::exception& e) {
      return std::unexpected(std::string(failure_prefix) + e.what());
    } catch (...) {
      return std::unexpected(std::string(failure_prefix) + std::string(kTaskPanicked));
    }
  }
  auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto result = promise->get_future();
  // A task destroyed unrun breaks the promise, which reads as a cancellation below.
  post_blocking([promise, work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  promise.reset();
  try {
    return result.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string(failure_prefix) + std::string(kTaskCancelled));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(failure_prefix) + e.what());
  } catch (...) {
    return std::unexpected(std::string(failure_prefix) + std::string(kTaskPanicked));
  }
}

// Runs `task` (giving a CommandResult) on the pool and answers the call with its result; a
// task that throws answers `failure_prefix` followed by the exception's text.
template <class Task>
void answer_from_blocking_pool(Resolver resolver, std::string failure_prefix, Task task) {
  post_blocking([resolver = std::move(resolver), prefix = std::move(failure_prefix),
                 task = std::move(task)]() mutable {
    try {
      resolver.resolve(task());
    } catch (const std::exception& e) {
      resolver.resolve(std::unexpected(prefix + e.what()));
    } catch (...) {
      resolver.resolve(std::unexpected(prefix + std::string(kTaskPanicked)));
    }
  });
}

// The same for a command that answers a failure of the task with its description alone.
template <class Task>
void answer_from_blocking_pool(Resolver resolver, Task task) {
  answer_from_blocking_pool(std::move(resolver), std::string(), std::move(task));
}

}  // namespace quorvane::shell
