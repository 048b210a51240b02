#include "platform/stop_signals.h"

#include <csignal>
#include <future>
#include <pthread.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace quorvane::platform;

namespace {

void send_to_thread(pid_t thread, int signal) {
  ASSERT_EQ(syscall(SYS_tgkill, getpid(), thread, signal), 0);
}

}  // namespace

// One test: the handler and the mask are the process's own, as in the programs that use them.
TEST(StopSignals, ReachTheWaiterFromAThreadThatDoesNotBlockThem) {
  block_stop_signals();

  // A thread of a library that unblocks the signals, as one started before main has them.
  std::promise<pid_t> library_tid;
  std::promise<void> library_done;
  std::thread library([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    library_tid.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    library_done.get_future().wait();
  });
  const pid_t library_thread = library_tid.get_future().get();

  // Delivered there before any thread waits: the default action would end the process; the
  // signal is kept for the first wait instead.
  send_to_thread(library_thread, SIGTERM);
  EXPECT_EQ(wait_for_stop_signal(), SIGTERM);

  // Delivered there while a thread waits (started here, so it inherits the blocked mask).
  auto waiter = std::async(std::launch::async, [] { return wait_for_stop_signal(); });
  send_to_thread(library_thread, SIGINT);
  EXPECT_EQ(waiter.get(), SIGINT);

  // Sent to the process: whichever thread takes it, the waiter returns it.
  waiter = std::async(std::launch::async, [] { return wait_for_stop_signal(); });
  ASSERT_EQ(kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(waiter.get(), SIGTERM);

  library_done.set_value();
  library.join();
}
