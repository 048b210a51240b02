#pragma once
// The in-process crash handler and the start of its companion.
//
// install_crash_handler starts the companion (this executable with exactly the arguments
// "--crash-reporter-server" and a connection name), connects to it over a Unix socket in a
// private folder, lets it trace this process, and installs a signal handler for the fatal
// signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) on an alternate
// stack. On a crash the handler sends the companion the signal and the interrupted
// registers, waits until the companion has dumped the process, then lets the signal end it.
//
// The alternate stack belongs to the installing thread; threads that should survive a stack
// overflow long enough to be dumped call ensure_thread_alt_stack() once when they start.
//
// Crash-report tags set on the client are forwarded to the companion, which puts them on
// the crash event. The client must outlive the handler guard.
//
// Failure to start or reach the companion leaves the process without a crash handler and
// is not reported (start-up goes on).

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

#include "crash/client.h"
#include "platform/folders.h"
#include "platform/process.h"

namespace quorvane::crash {

inline constexpr std::string_view kCompanionFlag = "--crash-reporter-server";

struct HandlerOptions {
  // The executable to start as companion; empty: this process's own executable.
  std::filesystem::path executable;
  platform::EnvLookup env = platform::process_env();
  std::chrono::milliseconds connect_timeout{5000};
  // How long the handler waits for the companion to finish the dump.
  std::chrono::milliseconds dump_timeout{10000};
};

class HandlerGuard {
public:
  HandlerGuard() = default;
  HandlerGuard(HandlerGuard&& other) noexcept;
  HandlerGuard& operator=(HandlerGuard&& other) noexcept;
  // Removes the handler, closes the connection and lets the companion end.
  ~HandlerGuard();
  bool installed() const { return fd_ >= 0; }
  pid_t companion_pid() const { return companion_.pid(); }

private:
  friend std::expected<HandlerGuard, std::string> start_crash_handler(Client*,
                                                                      const HandlerOptions&);
  void release();
  platform::Child companion_;
  int fd_ = -1;
  Client* client_ = nullptr;
};

// The companion started, connected and the handler installed, or why not.
std::expected<HandlerGuard, std::string> start_crash_handler(Client* client,
                                                             const HandlerOptions& options = {});
// start_crash_handler with the failure dropped (an empty guard).
HandlerGuard install_crash_handler(Client* client, const HandlerOptions& options = {});

// Gives the calling thread an alternate signal stack when it has none.
void ensure_thread_alt_stack();

}  // namespace quorvane::crash
