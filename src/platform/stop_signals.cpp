#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quorvane::platform {
namespace {

// The waiting thread's id (0 while none waits) and a signal that arrived for the next wait.
// Both lock-free, so the handler may use them.
std::atomic<pid_t> waiting_thread{0};
std::atomic<int> kept_signal{0};
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Runs on a thread that does not block the signals. Keeps the signal first and only then
// looks for a waiter: a waiter that registers after this look finds the kept signal, and one
// registered before it is sent the signal, so none is lost between the two.
void forward_stop_signal(int signal) {
  const int saved_errno = errno;
  kept_signal.store(signal);
  const pid_t waiter = waiting_thread.load();
  if (waiter != 0 && waiter != static_cast<pid_t>(syscall(SYS_gettid))) {
    // Directed at the waiter, which blocks the signal: it stays pending there for sigwait.
    syscall(SYS_tgkill, getpid(), waiter, signal);
  }
  errno = saved_errno;
}

}  // namespace

void block_stop_signals() {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action = {};
  action.sa_handler = forward_stop_signal;
  action.sa_mask = set;  // one forward at a time
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int wait_for_stop_signal() {
  const sigset_t set = stop_set();
  waiting_thread.store(static_cast<pid_t>(syscall(SYS_gettid)));
  int signal = kept_signal.exchange(0);
  while (signal == 0 && sigwait(&set, &signal) != 0) signal = 0;
  waiting_thread.store(0);
  // A forwarded signal is both kept and sent: the kept copy of the one just taken goes. One
  // forwarded while this wait ended stays pending on this thread for its next wait.
  kept_signal.store(0);
  return signal;
}

}  // namespace quorvane::platform
